#pragma once
// The LV2 plug-in's identity. Hosts store these in their sessions: they never
// change.
namespace kelvane::lv2 {

inline constexpr const char* pluginUri = "https://kelvane.dev/plugins/kelvane";
inline constexpr const char* uiUri = "https://kelvane.dev/plugins/kelvane#ui";
// The key of the saved state: the same bytes the VST3 saves.
inline constexpr const char* stateKey = "https://kelvane.dev/plugins/kelvane#state";

// The shared library inside the bundle folder "Kelvane.lv2".
inline constexpr const char* binaryName = "Kelvane.so";

} // namespace kelvane::lv2

#pragma once
// What the waveform view says instead of (or under) a picture.

namespace kelvane::messages {

// No engine for the host's sample rate, or the engine reported an error.
inline constexpr const char* unavailable = "Waveform unavailable at this sample rate";

// No frame has arrived yet.
inline constexpr const char* waiting = "Waiting for audio";

// Multi-track stacking is on but this is the only instance.
inline constexpr const char* multiTrackAlone = "Multi-track: add Kelvane to other tracks to stack them here";

} // namespace kelvane::messages

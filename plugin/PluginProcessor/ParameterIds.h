#pragma once
// The host parameters: IDs (the host's parameter order), display names and
// choice texts.
#include <array>

namespace kelvane::ids {

inline constexpr const char* engine = "engine";
inline constexpr const char* freeze = "freeze";
inline constexpr const char* waveformStyle = "waveformStyle";
inline constexpr const char* zoom = "zoom";
inline constexpr const char* transportSync = "transportSync";
inline constexpr const char* waveformStyleV2 = "waveformStyleV2";
inline constexpr const char* brightnessSync = "brightnessSync";
inline constexpr const char* stemMode = "stemMode";

inline constexpr std::array<const char*, 8> all{engine,        freeze,          waveformStyle,  zoom,
                                                transportSync, waveformStyleV2, brightnessSync, stemMode};

} // namespace kelvane::ids

namespace kelvane::choices {

inline constexpr std::array<const char*, 3> engine{"VIR OG ZORUVER", "VIR DJ V1", "VIR DJ V2"};
inline constexpr std::array<const char*, 8> waveformStyle{
    "Use legacy engine", "TRKTR Ultraviolet", "TRKTR Infrared", "TRKTR X-Ray",
    "TRKTR Spectrum",    "RKRDBX BLUE",       "RKRDBX RGB",     "RKRDBX 3BAND"};
inline constexpr std::array<const char*, 5> zoom{"1x", "2x", "4x", "8x", "16x"};
inline constexpr std::array<const char*, 4> waveformStyleV2{"Use previous selectors", "CUSTOM V1", "SPECTRAL 6-BAND",
                                                            "djay Spectral Density"};

} // namespace kelvane::choices

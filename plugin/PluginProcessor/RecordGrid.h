#pragma once
// The engine's analysis grid as the plug-in lays it out: records of
// floor(rate x 117 / 1000) frames, 28 analysis rows each.
#include <cmath>
#include <cstdint>

namespace kelvane {

inline constexpr int kRowsPerRecord = 28;

// Frames per record at `sampleRate`.
inline std::uint64_t recordFrames(double sampleRate) noexcept {
    return static_cast<std::uint64_t>(std::floor(sampleRate * 117.0 / 1000.0));
}

} // namespace kelvane

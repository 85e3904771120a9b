#pragma once
// The engine's analysis grid as the plug-in lays it out: records of
// floor(rate x 117 / 1000) frames, 28 analysis rows each (engine/time_units.h).
#include <cmath>
#include <cstdint>

#include "engine/time_units.h"

namespace kelvane {

inline constexpr int kRowsPerRecord = static_cast<int>(kv::kRowsPerRecord);

// Frames per record at `sampleRate`.
inline std::uint64_t recordFrames(double sampleRate) noexcept {
    return static_cast<std::uint64_t>(std::floor(sampleRate * static_cast<double>(kv::kRecordMillis) / 1000.0));
}

} // namespace kelvane

#pragma once
// What one kv_render accepts (engine/kv.h states them for callers).
#include <cstdint>

namespace kv {

constexpr std::uint32_t kMaxRenderWidth = 8192;
constexpr std::uint32_t kMinRenderHeight = 63;
constexpr std::uint32_t kMaxRenderHeight = 2048;
constexpr std::uint64_t kMaxRenderPixels = 8388608;  // width x height
constexpr double kMinDisplayScale = 63.0;
constexpr double kMaxDisplayScale = 2048.0;

}  // namespace kv

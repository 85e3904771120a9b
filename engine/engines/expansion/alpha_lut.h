#pragma once
// Brightness of two intensities added in linear light (gamma 2.2): entry
// [a * 256 + v] is (a^2.2 + v^2.2)^(1/2.2), at most 255, truncated.
#include <array>
#include <cstdint>

namespace kv::expansion {

using AlphaLut = std::array<std::uint8_t, 65536>;

// Built once per process on first use (safe under concurrent first use),
// read-only afterwards.
const AlphaLut& alpha_lut();

}  // namespace kv::expansion

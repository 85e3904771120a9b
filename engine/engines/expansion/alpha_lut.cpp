/*
 * Builds once, and shares, a 65536-entry table that combines two 8-bit intensities as a sum in
 * gamma-2.2 light, truncated to a byte.
 */
#include "engine/engines/expansion/alpha_lut.h"

#include <algorithm>
#include <cmath>

namespace kv::expansion {
namespace {

constexpr double kGamma = 2.2;

AlphaLut build_alpha_lut() {
    AlphaLut lut{};
    for (int a = 0; a < 256; ++a) {
        for (int v = 0; v < 256; ++v) {
            const double sum = std::pow(static_cast<double>(a), kGamma) + std::pow(static_cast<double>(v), kGamma);
            // Two full intensities give 255 * 2^(1/2.2) ≈ 349, so the cap applies.
            const double brightness = std::min(255.0, std::pow(sum, 1.0 / kGamma));
            lut[static_cast<std::size_t>(a) * 256 + static_cast<std::size_t>(v)] =
                static_cast<std::uint8_t>(std::trunc(brightness));
        }
    }
    return lut;
}

}  // namespace

const AlphaLut& alpha_lut() {
    static const AlphaLut lut = build_alpha_lut();
    return lut;
}

}  // namespace kv::expansion

#pragma once
// Pixel helpers of the expansion renders (RGBA, row-major, top row first).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv {

using Rgb = std::array<std::uint8_t, 3>;

// A colour with channels in 0..1.
struct Tint {
    double red;
    double green;
    double blue;
};

// Nearest integer, halves away from zero, clamped to 0..255.
inline std::uint8_t to_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// width x height opaque black pixels.
inline void clear_to_black(std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    image.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        image[4 * i + 0] = 0;
        image[4 * i + 1] = 0;
        image[4 * i + 2] = 0;
        image[4 * i + 3] = 255;
    }
}

}  // namespace kv

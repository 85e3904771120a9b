#pragma once
// Pixel helpers of the expansion renders (RGBA, row-major, top row first).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv::expansion {

using RgbBytes = std::array<std::uint8_t, 3>;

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
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    image.resize(bytes);
    if (bytes == 0) return;
    static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
    std::memcpy(image.data(), kBlack, 4);
    // Doubling copies: the filled prefix is copied onto what follows it.
    for (std::size_t filled = 4; filled < bytes; filled *= 2) {
        std::memcpy(image.data() + filled, image.data(), std::min(filled, bytes - filled));
    }
}

}  // namespace kv::expansion

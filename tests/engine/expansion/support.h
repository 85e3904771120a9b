/*
 * Feeds interleaved stereo frames into a kv::Expansion and builds reference values to compare
 * against: a frame's mono mix in double, a value rounded to a byte, and a row-major RGBA image
 * that starts opaque black.
 */
#pragma once
// Helpers for the expansion tests: feeding an Expansion directly and
// straightforward reference formulas.
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/expansion.h"

namespace kvtest {

// Pushes frames from `from` up to `to`, excluding `to`; `to` is clamped to the whole-frame count,
// so the default covers every frame and an odd trailing sample is ignored.
inline void push_stereo(kv::Expansion& e, const std::vector<float>& stereo, std::size_t from = 0,
                        std::size_t to = static_cast<std::size_t>(-1)) {
    const std::size_t frames = stereo.size() / 2;
    if (to > frames) to = frames;
    for (std::size_t i = from; i < to; ++i) e.push(stereo[2 * i], stereo[2 * i + 1]);
}

inline double mono(const std::vector<float>& stereo, std::size_t i) {
    return (static_cast<double>(stereo[2 * i]) + static_cast<double>(stereo[2 * i + 1])) / 2.0;
}

// Round half away from zero, clamped to a byte.
inline int byte_of(double v) {
    // For example, 2.5 gives 3, -2.5 gives -3 and is then clamped to 0, and 255.6 gives 256 and is
    // then clamped to 255.
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

struct Pixels {
    std::uint32_t width, height;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
    }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &bytes[(static_cast<std::size_t>(y) * width + x) * 4]; }
    static Pixels black(std::uint32_t w, std::uint32_t h) {
        Pixels p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)};
        for (std::size_t i = 3; i < p.bytes.size(); i += 4) p.bytes[i] = 255;
        return p;
    }
};

}  // namespace kvtest

#pragma once
// Test signals and small helpers around the flat interface.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kv.h"

namespace kvtest {

// An engine handle destroyed with its owner.
struct Destroy {
    void operator()(KvProcessor* p) const { kv_destroy(p); }
};
using Handle = std::unique_ptr<KvProcessor, Destroy>;

// Interleaved stereo: a decaying kick-like tone, a mid tone and a little
// deterministic noise, so every analysis sees varied content.
inline std::vector<float> music_like(std::uint32_t rate, std::size_t frames, std::size_t offset = 0) {
    std::vector<float> out(frames * 2);
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(offset);
    const double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i + offset) / rate;
        const double beat = std::fmod(t, 0.5);
        const double kick = std::exp(-beat * 18.0) * std::sin(2 * pi * 55.0 * beat * (1.0 + 2.0 * std::exp(-beat * 30)));
        const double mid = 0.25 * std::sin(2 * pi * 660.0 * t) * (0.5 + 0.5 * std::sin(2 * pi * 0.7 * t));
        noise = noise * 1664525u + 1013904223u;
        const double hiss = ((noise >> 9) / 8388608.0 - 1.0) * 0.08 * std::exp(-std::fmod(t, 0.25) * 25.0);
        out[2 * i] = static_cast<float>(0.6 * kick + mid + hiss);
        out[2 * i + 1] = static_cast<float>(0.6 * kick - 0.5 * mid + hiss);
    }
    return out;
}

inline std::vector<float> sine(std::uint32_t rate, std::size_t frames, double hz, double amplitude) {
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2 * 3.14159265358979323846 * hz * i / rate));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

// Pushes interleaved stereo in blocks of at most `block` frames.
inline int push_blocks(KvProcessor* p, const std::vector<float>& stereo, std::uint32_t block = 4096) {
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t at = 0; at < frames; at += block) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
        if (int rc = kv_push_interleaved(p, stereo.data() + at * 2, n, 2); rc != 0) return rc;
    }
    return 0;
}

inline KvRenderRequest request(std::uint32_t mode, std::uint32_t width, std::uint32_t height,
                               std::uint32_t rows_per_column = 1, std::int64_t position = -1) {
    return KvRenderRequest{mode, width, height, rows_per_column, static_cast<double>(height), position};
}

}  // namespace kvtest

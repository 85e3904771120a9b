// Every mode's pixels, fixed to the bit: renders of all thirteen modes on a
// long music-like signal, hashed per mode and compared with stored hashes,
// so that any change to the engine that moves a pixel shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "engine/kv.h"
#include "support/signals.h"

namespace {

using kvtest::Handle;

// FNV-1a, 64 bits.
struct Hash {
    std::uint64_t value = 14695981039346656037ull;
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
    }
    template <class T>
    void add(const T& v) {
        add(&v, sizeof v);
    }
};

// The synthetic beat with a slow sweep on top, loud passages that clip past
// full scale and a stretch of silence, for `seconds` at `rate`.
std::vector<float> long_signal(std::uint32_t rate, std::size_t seconds) {
    std::vector<float> out = kvtest::music_like(rate, rate * seconds);
    const double pi = 3.14159265358979323846;
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double hz = 40.0 * std::pow(2.0, std::fmod(t, 19.0) * 0.45);  // 40 Hz to about 15 kHz
        phase += 2 * pi * hz / rate;
        const double sweep = 0.2 * std::sin(phase);
        const double swell = std::fmod(t, 13.0) > 9.0 ? 1.8 : 1.0;
        const bool silent = t >= 21.0 && t < 22.5;
        for (int c = 0; c < 2; ++c) {
            const double v = (out[2 * i + c] + (c == 0 ? sweep : -sweep)) * swell;
            out[2 * i + c] = silent ? 0.0f : static_cast<float>(v);
        }
    }
    return out;
}

struct View {
    std::uint32_t width, height, rows_per_column;
    double display_scale;  // 0: the height
    int position;          // -1 live, else seconds before the newest frame
};

constexpr View kViews[] = {
    {900, 250, 1, 0, -1},     // the plug-in's steady scroll
    {333, 63, 16, 0, 5},      // smallest height, widest zoom
    {1201, 511, 2, 0, 35},    // reaches back to the start of the retained window
    {64, 2048, 8, 1000, -1},  // tall image drawn for a smaller display
    {257, 100, 4, 80, 60},    // older than the retained 40 s: background
};

// Hash of every mode's renders after each stage of pushing.
std::vector<std::uint64_t> mode_hashes(std::uint32_t rate) {
    Handle p(kv_create(rate));
    const std::vector<float> audio = long_signal(rate, 52);
    const std::size_t frames = audio.size() / 2;
    const std::size_t stages[] = {rate * 7 + 1234, rate * 30, frames};
    std::vector<Hash> hashes(13);
    std::size_t at = 0;
    for (const std::size_t end : stages) {
        while (at < end) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(end - at, 3000 + at % 7000));
            EXPECT_EQ(kv_push_interleaved(p.get(), audio.data() + 2 * at, n, 2), 0);
            at += n;
        }
        KvStats stats{};
        EXPECT_EQ(kv_stats(p.get(), &stats), 0);
        for (std::uint32_t mode = 0; mode < 13; ++mode) {
            Hash& h = hashes[mode];
            h.add(stats.total_frames);
            h.add(stats.analysed_frames);
            h.add(stats.oldest_frame);
            for (const View& v : kViews) {
                const std::int64_t back = static_cast<std::int64_t>(v.position) * rate;
                const std::int64_t position =
                    v.position < 0 ? -1 : std::max<std::int64_t>(0, static_cast<std::int64_t>(at) - back);
                const KvRenderRequest r{mode, v.width, v.height, v.rows_per_column,
                                        v.display_scale > 0 ? v.display_scale : v.height, position};
                std::vector<std::uint8_t> pixels(std::size_t{v.width} * v.height * 4);
                KvRenderInfo info{};
                const std::int32_t status = kv_render(p.get(), &r, pixels.data(), pixels.size(), &info);
                h.add(status);
                EXPECT_EQ(status, 0) << "mode " << mode << " width " << v.width;
                if (status != 0) continue;
                if (v.position < 0) {
                    // The live views show a waveform, not just background.
                    std::size_t lit = 0;
                    for (std::size_t i = 0; i < pixels.size(); i += 4) lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
                    EXPECT_GT(lit, pixels.size() / 4 / 50) << "mode " << mode << " width " << v.width;
                }
                h.add(pixels.data(), pixels.size());
                h.add(info.first_column);
                h.add(info.position);
                h.add(info.total_frames);
            }
        }
    }
    std::vector<std::uint64_t> out;
    for (const Hash& h : hashes) out.push_back(h.value);
    return out;
}

struct Expected {
    std::uint32_t rate;
    std::uint64_t hashes[13];
};

constexpr Expected kExpected[] = {
    {44100, {0xe658671ee669c591ull, 0xe63fe49d98fdf2bcull, 0x3124f6614862f4beull, 0xee46bbfc91b3a0c1ull,
             0x4a49229a42cb1bb7ull, 0xeac61608d2b3fecbull, 0x845bbf490fae89eaull, 0xd9742ba1afc7f969ull,
             0xd08984a3fae1927eull, 0xe011bc8f6dadd030ull, 0xaa7f5a71474a18b4ull, 0x435017368d247f68ull,
             0xf2e6491e5fb9900dull}},
    {48000, {0x0610392a7d1ee5a8ull, 0x132df44026255dddull, 0x9d4e515343be4644ull, 0x834158b030ca8f04ull,
             0x9a0d88d96da6ff87ull, 0x41ed4ee55123444full, 0xc90ed24d3bb810beull, 0xc77f449c7aa3d40cull,
             0x75c3a93b62453a9eull, 0x4f0954e41149e57aull, 0xdbe2c4d1e17e72c6ull, 0x47152b49bab2a662ull,
             0xe76118a54f798ef0ull}},
};

class Determinism : public ::testing::TestWithParam<Expected> {};

TEST_P(Determinism, EveryModeDrawsTheStoredPixels) {
    const Expected& e = GetParam();
    const std::vector<std::uint64_t> got = mode_hashes(e.rate);
    for (std::uint32_t mode = 0; mode < 13; ++mode) {
        EXPECT_EQ(got[mode], e.hashes[mode]) << "rate " << e.rate << " mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Determinism, ::testing::ValuesIn(kExpected),
                         [](const ::testing::TestParamInfo<Expected>& info) { return std::to_string(info.param.rate); });

}  // namespace

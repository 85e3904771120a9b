// Modes 7 to 9 end to end through the flat interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/kv.h"
#include "support/image.h"
#include "support/signals.h"

namespace {

using kvtest::Image;
using kvtest::render;

struct Handle {
    explicit Handle(std::uint32_t rate) : p(kv_create(rate)) {}
    ~Handle() { kv_destroy(p); }
    KvProcessor* p;
};

std::vector<float> constant(std::size_t frames, float level) { return std::vector<float>(frames * 2, level); }

// Lit rows of column x.
std::vector<std::uint32_t> lit_rows(const Image& image, std::uint32_t x) {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t y = 0; y < image.height; ++y)
        if (image.rgb(x, y) != 0) rows.push_back(y);
    return rows;
}

struct StyleCase {
    std::uint32_t rate, mode, rows_per_column;
};

class RekordboxStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(RekordboxStyles, DrawMusicAtSupportedRates) {
    const StyleCase c = GetParam();
    Handle h(c.rate);
    ASSERT_EQ(kvtest::push_blocks(h.p, kvtest::music_like(c.rate, c.rate * 3)), 0);
    const Image image = render(h.p, kvtest::request(c.mode, 300, 120, c.rows_per_column));
    EXPECT_TRUE(image.all_opaque());
    // Every column that holds audio shows something at the centre line.
    const std::uint32_t first_audio = c.rows_per_column == 1 ? 0 : 300 - 3 * 150 / (c.rows_per_column * 2);
    for (std::uint32_t x = first_audio + 2; x < 298; ++x) ASSERT_NE(image.rgb(x, 60), 0u) << x;
}

INSTANTIATE_TEST_SUITE_P(Rekordbox, RekordboxStyles,
                         ::testing::Values(StyleCase{44100, 7, 1}, StyleCase{44100, 8, 1}, StyleCase{44100, 9, 1},
                                           StyleCase{48000, 7, 4}, StyleCase{48000, 8, 4}, StyleCase{48000, 9, 4},
                                           StyleCase{44100, 7, 16}, StyleCase{48000, 9, 16}));

// Whiteness 0 draws (40, 92, 255), whiteness 7 (240, 244, 255).
TEST(RekordboxRender, BlueShadeFollowsTheLowShare) {
    struct Case {
        std::vector<float> audio;
        std::uint32_t colour;
    } cases[] = {{constant(44100, 0.5f), 0x285CFF}, {kvtest::sine(44100, 44100, 6000.0, 0.5), 0xF0F4FF}};
    for (const Case& c : cases) {
        Handle h(44100);
        ASSERT_EQ(kvtest::push_blocks(h.p, c.audio), 0);
        const Image image = render(h.p, kvtest::request(7, 200, 100, 1));
        for (std::uint32_t x = 100; x < 195; ++x) ASSERT_EQ(image.rgb(x, 50), c.colour) << x;
    }
}

// Codes (7, 7, 7) are white: silence after audio is a bar two units tall.
TEST(RekordboxRender, RgbSilenceAfterAudioIsAThinWhiteBar) {
    Handle h(44100);
    ASSERT_EQ(kvtest::push_blocks(h.p, kvtest::music_like(44100, 44100)), 0);
    ASSERT_EQ(kvtest::push_blocks(h.p, constant(44100 * 2, 0.0f)), 0);
    const Image image = render(h.p, kvtest::request(8, 200, 100, 1));
    // Bar from 49 to 51 units in a 157-row source shown from row 28.26.
    for (std::uint32_t x = 120; x < 195; ++x) {
        ASSERT_EQ(lit_rows(image, x), (std::vector<std::uint32_t>{48, 49, 50, 51})) << x;
        ASSERT_EQ(image.rgb(x, 49), 0xFFFFFFu);
        ASSERT_EQ(image.rgb(x, 50), 0xFFFFFFu);
        ASSERT_LT(image.at(x, 48)[0], 40);  // a sliver of coverage: dark grey
    }
}

// Full scale reaches 64 % of the half height plus a unit: past the shown band.
TEST(RekordboxRender, FullScaleFillsTheShownBand) {
    Handle h(48000);
    std::vector<float> square(48000 * 2 * 2);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 2) % 2 ? 1.0f : -1.0f;
    ASSERT_EQ(kvtest::push_blocks(h.p, square), 0);
    for (std::uint32_t height : {63u, 250u}) {
        const Image image = render(h.p, kvtest::request(7, 100, height, 1));
        for (std::uint32_t x = 10; x < 95; ++x) ASSERT_EQ(lit_rows(image, x).size(), height) << x;
    }
}

// Before any non-zero sample modes 7 and 8 draw at the requested height;
// after it, a taller source of which the middle 64 % is shown. Mode 9
// always draws at the requested height.
TEST(RekordboxRender, PeakFlagSwitchesTheFitting) {
    Handle h(44100);
    ASSERT_EQ(kvtest::push_blocks(h.p, constant(44100, 0.0f)), 0);
    const std::vector<std::uint32_t> thin{49, 50};
    for (std::uint32_t mode : {7u, 8u, 9u}) {
        const Image image = render(h.p, kvtest::request(mode, 100, 100, 1));
        for (std::uint32_t x = 30; x < 95; ++x) ASSERT_EQ(lit_rows(image, x), thin) << mode << " " << x;
    }
    EXPECT_EQ(render(h.p, kvtest::request(9, 100, 100, 1)).rgb(50, 49), 0xF4EAD6u);  // all bands at once

    // Too small for the 16-bit views, but a non-zero sample all the same.
    std::vector<float> tiny{1e-7f, 0.0f};
    ASSERT_EQ(kv_push_interleaved(h.p, tiny.data(), 1, 2), 0);
    ASSERT_EQ(kvtest::push_blocks(h.p, constant(44100, 0.0f)), 0);
    // Source rows ceil(100 / 0.64) = 157; the bar (49 to 51 units, 1.57
    // pixels each) covers source rows 76.9 to 80.1, shown at rows 48 to 51.
    for (std::uint32_t mode : {7u, 8u}) {
        const Image image = render(h.p, kvtest::request(mode, 100, 100, 1));
        for (std::uint32_t x = 30; x < 95; ++x) {
            ASSERT_EQ(lit_rows(image, x), (std::vector<std::uint32_t>{48, 49, 50, 51})) << mode << " " << x;
        }
    }
    const Image bands = render(h.p, kvtest::request(9, 100, 100, 1));
    for (std::uint32_t x = 30; x < 95; ++x) ASSERT_EQ(lit_rows(bands, x), thin) << x;
}

// Columns that start before the retained window are black.
TEST(RekordboxRender, ColumnsOutsideTheWindowAreBlack) {
    const std::uint32_t rate = 48000;
    Handle h(rate);
    ASSERT_EQ(kvtest::push_blocks(h.p, constant(rate * 41, 0.3f)), 0);
    KvStats stats{};
    kv_stats(h.p, &stats);
    const double column_seconds = kv_mode_record_seconds(rate, 7) * 16;
    for (std::uint32_t mode : {7u, 8u, 9u}) {
        KvRenderInfo info{};
        const Image image = render(h.p, kvtest::request(mode, 700, 80, 16), &info);
        for (std::uint32_t x = 0; x < 700; ++x) {
            const double start = static_cast<double>(info.first_column + x) * column_seconds * rate;
            const bool retained = static_cast<double>(stats.oldest_frame) <= start;
            ASSERT_EQ(image.rgb(x, 40) != 0, retained) << mode << " column " << x;
        }
        EXPECT_EQ(image.rgb(0, 40), 0u);
        EXPECT_NE(image.rgb(699, 40), 0u);
    }
}

struct BandCase {
    const char* name;
    std::vector<float> audio;
    std::vector<std::uint32_t> colours;  // from the outermost band inwards
};

// Tallest band first: each band takes the colour of the set of bands drawn
// so far, itself included.
TEST(RekordboxRender, BandsStackTallestFirstWithOverlapColours) {
    const std::uint32_t rate = 44100;
    auto mix = [&](double a_hz, double a, double b_hz, double b) {
        auto x = kvtest::sine(rate, rate * 2, a_hz, a);
        const auto y = kvtest::sine(rate, rate * 2, b_hz, b);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
        return x;
    };
    const BandCase cases[] = {
        {"low", kvtest::sine(rate, rate * 2, 60.0, 0.8), {0x0152E1, 0xB36506, 0xF4EAD6}},
        {"mid", kvtest::sine(rate, rate * 2, 700.0, 0.8), {0xFFA400, 0xB36506, 0xF4EAD6}},
        {"high", kvtest::sine(rate, rate * 2, 6000.0, 0.8), {0xFFFFFF, 0xFFF0D6, 0xF4EAD6}},
        {"low and high", mix(60.0, 0.7, 7000.0, 0.25), {0x0152E1, 0xD2DCFA, 0xF4EAD6}},
    };
    const std::uint32_t table[] = {0x0152E1, 0xFFA400, 0xB36506, 0xFFFFFF, 0xD2DCFA, 0xFFF0D6, 0xF4EAD6};
    for (const BandCase& c : cases) {
        Handle h(rate);
        ASSERT_EQ(kvtest::push_blocks(h.p, c.audio), 0);
        const Image image = render(h.p, kvtest::request(9, 200, 240, 4));
        for (std::uint32_t x = 120; x < 195; x += 5) {
            // Pure table colours from the top down to the centre line.
            std::vector<std::uint32_t> seen;
            for (std::uint32_t y = 0; y < 120; ++y) {
                const std::uint32_t v = image.rgb(x, y);
                if (std::find(std::begin(table), std::end(table), v) == std::end(table)) continue;
                if (seen.empty() || seen.back() != v) seen.push_back(v);
            }
            ASSERT_EQ(seen, c.colours) << c.name << " column " << x;
            // Mirrored about the centre.
            for (std::uint32_t y = 0; y < 120; ++y) ASSERT_EQ(image.rgb(x, y), image.rgb(x, 239 - y)) << c.name;
        }
    }
}

// Sizes at the limits of the request ranges, with and without signal.
TEST(RekordboxRender, ExtremeViewports) {
    Handle h(44100);
    ASSERT_EQ(kvtest::push_blocks(h.p, kvtest::music_like(44100, 44100 * 2)), 0);
    struct Size {
        std::uint32_t width, height, rows_per_column;
    } sizes[] = {{1, 63, 1}, {1, 2048, 16}, {8192, 1024, 16}};
    for (const Size& s : sizes) {
        for (std::uint32_t mode : {7u, 8u, 9u}) {
            const Image image = render(h.p, kvtest::request(mode, s.width, s.height, s.rows_per_column));
            ASSERT_TRUE(image.all_opaque()) << mode << " " << s.width << "x" << s.height;
        }
    }
}

// Handles on different threads share only read-only tables: renders at the
// same moment match the same render done alone.
TEST(RekordboxRender, HandlesRenderIndependentlyOnSeparateThreads) {
    const auto audio = kvtest::music_like(44100, 44100 * 2);
    Handle alone(44100);
    ASSERT_EQ(kvtest::push_blocks(alone.p, audio), 0);
    std::vector<Image> expected;
    for (std::uint32_t mode : {7u, 8u, 9u}) expected.push_back(render(alone.p, kvtest::request(mode, 160, 90, 2)));

    std::vector<std::vector<Image>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&audio, &result] {
            Handle h(44100);
            kvtest::push_blocks(h.p, audio);
            for (std::uint32_t mode : {7u, 8u, 9u}) result.push_back(render(h.p, kvtest::request(mode, 160, 90, 2)));
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), expected.size());
        for (std::size_t m = 0; m < expected.size(); ++m) EXPECT_EQ(result[m].bytes, expected[m].bytes) << m;
    }
}

}  // namespace

// Mode 0 end to end: density columns tinted by features.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "engine/kv.h"
#include "support/image.h"
#include "support/signals.h"
#include "engine/core/density.h"
#include "engine/core/features.h"
#include "engine/core/renderer.h"

namespace {

using kvtest::Image;
using kvtest::render;

TEST(OgMode, SilenceDrawsOneDarkGreyBandAtBin36) {
    KvProcessor* p = kv_create(44100);
    // Four records of 5159 frames (a record at 44100), stereo interleaved.
    std::vector<float> zeros(5159 * 4 * 2, 0.0f);
    ASSERT_EQ(kvtest::push_blocks(p, zeros), 0);
    KvRenderInfo info{};
    const Image image = render(p, kvtest::request(0, 150, 72, 1, 5159 * 3), &info);
    // Columns 0 to 83 (three records) exist; the rightmost is column 83.
    EXPECT_EQ(info.first_column, 84 - 150);
    for (std::uint32_t x = 66; x < 150; ++x) {
        for (std::uint32_t y = 0; y < 72; ++y) {
            const std::uint8_t* px = image.at(x, y);
            // A silent column is black except for grey 34 at row 36, and alpha is 255 everywhere.
            const std::uint8_t expect = y == 36 ? 34 : 0;
            ASSERT_EQ(px[0], expect) << x << "," << y;
            ASSERT_EQ(px[1], expect);
            ASSERT_EQ(px[2], expect);
            ASSERT_EQ(px[3], 255);
        }
    }
    for (std::uint32_t x = 0; x < 66; ++x) ASSERT_EQ(image.at(x, 36)[0], 0) << x;  // before the stream
    kv_destroy(p);
}

TEST(OgMode, RowsMapToBinsByHeight) {
    KvProcessor* p = kv_create(44100);
    std::vector<float> zeros(5159 * 2 * 2, 0.0f);
    ASSERT_EQ(kvtest::push_blocks(p, zeros), 0);
    // 144 rows for 72 bins puts two pixel rows per bin: floor((y + 0.5) / 2) is 36 for y = 72 and
    // 73 only; x = 9 is the rightmost column.
    const Image tall = render(p, kvtest::request(0, 10, 144, 1, 5159));
    EXPECT_EQ(tall.at(9, 72)[0], 34);
    EXPECT_EQ(tall.at(9, 73)[0], 34);
    EXPECT_EQ(tall.at(9, 71)[0], 0);
    EXPECT_EQ(tall.at(9, 74)[0], 0);
    const Image short_image = render(p, kvtest::request(0, 10, 63, 1, 5159));
    // floor((y + 0.5) / 63 * 72) == 36 only for y = 31
    for (std::uint32_t y = 0; y < 63; ++y) EXPECT_EQ(short_image.at(9, y)[0], y == 31 ? 34 : 0) << y;
    kv_destroy(p);
}

TEST(OgMode, ColumnsOlderThanTheWindowAreBlack) {
    const std::uint32_t rate = 8000;
    KvProcessor* p = kv_create(rate);
    // 45 s of audio against a 40 s history, so the oldest frames have been dropped.
    const auto audio = kvtest::music_like(rate, rate * 45);
    ASSERT_EQ(kvtest::push_blocks(p, audio), 0);
    KvStats s{};
    kv_stats(p, &s);
    ASSERT_GT(s.oldest_frame, 0u);
    // Converts the oldest kept frame to a feature row: 28 rows per 936-frame record at 8000.
    const double window_start_row = static_cast<double>(s.oldest_frame) * 28 / 936;
    KvRenderInfo info{};
    const Image image = render(p, kvtest::request(0, 8192, 64, 2), &info);
    for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::int64_t k = info.first_column + x;
        bool lit = false;
        for (std::uint32_t y = 0; y < 64; ++y) lit = lit || image.at(x, y)[0] || image.at(x, y)[1] || image.at(x, y)[2];
        // At zoom 2 column k starts at row 2k; it must be black when that row precedes the history
        // or k is before the stream, and lit otherwise.
        if (k < 0 || static_cast<double>(k * 2) < window_start_row) {
            ASSERT_FALSE(lit) << "column " << k;
        } else {
            ASSERT_TRUE(lit) << "column " << k;
        }
    }
    kv_destroy(p);
}

TEST(OgMode, MatchesTheColumnRendererForOneColumn) {
    KvProcessor* p = kv_create(48000);
    const auto audio = kvtest::music_like(48000, 5616 * 6);
    ASSERT_EQ(kvtest::push_blocks(p, audio), 0);
    // Independent reconstruction of one column from a separate analysis.
    std::vector<float> left(5616), right(5616);
    // Copies record 2 only (frames 11232 to 16847 at 5616 frames per record) into separate
    // channels.
    for (std::size_t i = 0; i < 5616; ++i) {
        left[i] = audio[(5616 * 2 + i) * 2];
        right[i] = audio[(5616 * 2 + i) * 2 + 1];
    }
    auto density = kv::build_density(left, right, 28);
    kv::FeatureAnalyzer analyzer;
    auto features = analyzer.analyze(left, right, 28, 48000);
    ASSERT_TRUE(density.ok() && features.ok());
    // Column 30 at zoom 2 covers rows 60, 61 = rows 4, 5 of record 2.
    auto counts = kv::aggregate_density(std::span(*density).subspan(8), 4.0, 2.0, 1.0);
    auto mean = kv::aggregate_features(std::span(*features).subspan(4), 4.0, 2.0, 0.5);
    auto column = kv::render_column(*counts, &*mean, kv::ColumnOptions{});
    ASSERT_TRUE(column.ok());

    KvRenderInfo info{};
    const Image image = render(p, kvtest::request(0, 40, 72, 2, 5616 * 5), &info);
    const std::uint32_t x = static_cast<std::uint32_t>(30 - info.first_column);
    for (std::uint32_t y = 0; y < 72; ++y) {
        const std::uint32_t px = (*column)[y];
        // Reference pixels are packed as 0xRRGGBB and compared channel by channel with the
        // rendered image.
        ASSERT_EQ(image.at(x, y)[0], (px >> 16) & 0xFF) << y;
        ASSERT_EQ(image.at(x, y)[1], (px >> 8) & 0xFF) << y;
        ASSERT_EQ(image.at(x, y)[2], px & 0xFF) << y;
    }
    kv_destroy(p);
}

// A burst of huge but finite samples (alternating +-1e19 for one 48 kHz
// record) overflows the single-precision band energies. Mode 0 keeps
// rendering through it and after it, and draws the burst as the loudest
// possible column.
TEST(OgMode, HugeSamplesDrawAsTheLoudestColumn) {
    KvProcessor* p = kv_create(48000);
    std::vector<float> burst(5616 * 2);
    for (std::size_t i = 0; i < 5616; ++i) burst[2 * i] = burst[2 * i + 1] = i % 2 == 0 ? 1e19f : -1e19f;
    ASSERT_EQ(kv_push_interleaved(p, burst.data(), 5616, 2), 0);
    // Three seconds of quiet sine follow, so the processor keeps running after the burst.
    ASSERT_EQ(kvtest::push_blocks(p, kvtest::sine(48000, 48000 * 3, 440.0, 0.1)), 0);

    // Column 0 at zoom 16 holds burst rows 0 to 15 only.
    std::vector<float> left(5616), right(5616);
    for (std::size_t i = 0; i < 5616; ++i) left[i] = right[i] = burst[2 * i];
    auto density = kv::build_density(left, right, 28);
    ASSERT_TRUE(density.ok());
    auto counts = kv::aggregate_density(*density, 0.0, 16.0, 1.0);
    kv::FeatureVector loudest;
    // Every band feature is taken at +infinity, giving the loudest possible reference column.
    loudest.fill(kv::band_feature(std::numeric_limits<float>::infinity()));
    auto column = kv::render_column(*counts, &loudest, kv::ColumnOptions{});
    ASSERT_TRUE(column.ok());

    for (std::uint32_t zoom : {16u, 1u}) {
        KvRenderInfo info{};
        const Image image = render(p, kvtest::request(0, 200, 72, zoom), &info);
        // The zoom-1 image is rendered but not compared; only zoom 16 is checked against the
        // reference.
        if (zoom != 16) continue;
        ASSERT_LE(info.first_column, 0);
        // Column 0 sits at x = -first_column.
        const auto x = static_cast<std::uint32_t>(-info.first_column);
        for (std::uint32_t y = 0; y < 72; ++y) {
            const std::uint32_t px = (*column)[y];
            ASSERT_EQ(image.at(x, y)[0], (px >> 16) & 0xFF) << y;
            ASSERT_EQ(image.at(x, y)[1], (px >> 8) & 0xFF) << y;
            ASSERT_EQ(image.at(x, y)[2], px & 0xFF) << y;
        }
        EXPECT_EQ(image.at(x, 71)[0], image.at(x, 71)[2]);  // white where the samples fall
        EXPECT_GT(image.at(x, 71)[0], 0);
    }
    kv_destroy(p);
}

}  // namespace

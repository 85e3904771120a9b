// Mode 1 end to end: analysis on every record, columns drawn through the palette.
#include "engine/v1.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/kv.h"
#include "engine/processor.h"
#include "support/image.h"
#include "support/signals.h"
#include "support/v1_reference.h"
#include "engine/core/renderer.h"

namespace {

using kvtest::Image;
using kvtest::render;

// Each case feeds a constant level, then renders at two zooms and two heights and checks every
// pixel against the reference's blend of the one lit entry.
TEST(V1Mode, ConstantSignalsDrawOneProfileEndToEnd) {
    // A constant level puts every sample in one bin. Its spectrum through the
    // periodic Hann window is bin 0 (ignored) and bin 1 = -128 x level, so
    // band 0 of both channels holds E = (128 x level)^2 and every other band
    // reads 0. For |level| 0.6 and 0.7, floor(log2(E^2)) = 25, the feature is
    // 25 x 0.034657 = 0.866425, c0 = trunc(200 x 0.866425^2) = 150 and
    // red = trunc(256 x 0.003 x 150) = 115. Every row holds at least 90
    // samples of the bin per half-row, so the count saturates at 255.
    struct Case {
        float level;
        int entry;  // bin + 1
        kvtest::v1ref::Entry colour;
    };
    const Case cases[] = {
        {0.0f, 37, {0, 0, 0, 255}},   // silence: bin 36, no colour
        {0.6f, 58, {115, 0, 0, 255}},  // trunc(1.6 x 36) = 57
        {-0.7f, 11, {115, 0, 0, 255}}, // trunc(0.3 x 36) = 10
    };
    const std::uint32_t rate = 44100, spr = 5159;
    for (const Case& c : cases) {
        KvProcessor* p = kv_create(rate);
        // Five times spr stereo frames, interleaved, so the vector holds twice that many samples.
        const std::vector<float> audio(spr * 5 * 2, c.level);
        ASSERT_EQ(kvtest::push_blocks(p, audio), 0);
        for (std::uint32_t zoom : {1u, 16u}) {
            for (std::uint32_t height : {72u, 250u}) {
                KvRenderInfo info{};
                const Image image = render(p, kvtest::request(1, 200, height, zoom), &info);
                for (std::uint32_t x = 0; x < image.width; ++x) {
                    // Columns with a negative index lie before the stream and must show only the
                    // empty entry.
                    const bool data = info.first_column + x >= 0;
                    for (std::uint32_t y = 0; y < height; ++y) {
                        // row(height, y) names the two entries pixel row y blends and the fraction
                        // between them, so the expected pixel changes with height but not with
                        // zoom.
                        const kvtest::v1ref::Sample s = kvtest::v1ref::row(height, y);
                        const kvtest::v1ref::Entry lo = data && s.lo == c.entry ? c.colour : kvtest::v1ref::Entry{};
                        const kvtest::v1ref::Entry hi = data && s.hi == c.entry ? c.colour : kvtest::v1ref::Entry{};
                        const auto want = kvtest::v1ref::pixel(lo, hi, s.fraction);
                        const std::uint8_t* px = image.at(x, y);
                        ASSERT_EQ(px[0], want[0]) << c.level << " zoom " << zoom << " at " << x << "," << y;
                        ASSERT_EQ(px[1], want[1]) << c.level << " zoom " << zoom << " at " << x << "," << y;
                        ASSERT_EQ(px[2], want[2]) << c.level << " zoom " << zoom << " at " << x << "," << y;
                        // Alpha is 255 on every pixel, lit or not.
                        ASSERT_EQ(px[3], 255);
                    }
                }
                // The last column must hold data, so the render ends at the newest audio.
                EXPECT_TRUE(image.lit(image.width - 1));
                EXPECT_LT(info.first_column, 0);  // some columns lie before the stream
            }
        }
        // At height 72 the bin is one row: a saturated colourless bin is
        // palette row 511 at component 0, 42.
        if (c.level == 0.0f) {
            // Ten columns at height 72 at the default zoom; column 9 is the last one.
            const Image line = render(p, kvtest::request(1, 10, 72));
            // At height 72 each bin is one pixel row; only row 35 carries the saturated silent
            // bin, and every other row stays 0.
            for (std::uint32_t y = 0; y < 72; ++y) EXPECT_EQ(line.at(9, y)[0], y == 35 ? 42 : 0) << y;
        }
        // Each case makes a new handle, so one level's data never reaches the next case.
        kv_destroy(p);
    }
}

TEST(V1Mode, ColumnsOutsideTheDataStayBlack) {
    const std::uint32_t rate = 8000;
    KvProcessor* p = kv_create(rate);
    // 45 seconds at 8000 is more than the rings keep, so the oldest frame has moved past 0, which
    // the ASSERT below requires.
    ASSERT_EQ(kvtest::push_blocks(p, kvtest::music_like(rate, rate * 45)), 0);
    KvStats s{};
    kv_stats(p, &s);
    ASSERT_GT(s.oldest_frame, 0u);
    // Converts the oldest retained frame into a row position, frames × 28 / 936, so it can be
    // compared with a column's first row.
    const double window_start_row = static_cast<double>(s.oldest_frame) * 28 / 936;
    KvRenderInfo info{};
    const Image image = render(p, kvtest::request(1, 8192, 64, 2), &info);
    for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::int64_t k = info.first_column + x;
        // At zoom 2, column k starts at row 2k; it is lit only if k is not negative and that row
        // is not before the retained window. If the window started at row 10.5, column 5 (row 10)
        // would be black and column 6 (row 12) lit.
        const bool expect = k >= 0 && static_cast<double>(k * 2) >= window_start_row;
        ASSERT_EQ(image.lit(x), expect) << "column " << k;
    }
    kv_destroy(p);
}

TEST(V1Mode, ColumnsNotYetAnalysedStayBlack) {
    kv::V1 v1(9632);
    const auto audio = kvtest::music_like(44100, 5159);
    std::vector<float> left(5159), right(5159);
    // Splits the interleaved stereo into the two channel vectors that push takes.
    for (std::size_t i = 0; i < 5159; ++i) {
        left[i] = audio[2 * i];
        right[i] = audio[2 * i + 1];
    }
    ASSERT_TRUE(v1.push(left, right, 44100).ok());
    // 28 rows at zoom 8: columns 0 to 2 are complete, column 3 (rows 24-31) is not.
    std::vector<std::uint8_t> image;
    // Renders six columns from column -1 at zoom 8 and height 63, with the window starting at row
    // 0 and 28 rows, as the comment above counts.
    kv::V1::render(v1, -1, 8, 6, 63, 0.0, 28, image);
    // The output is resized to width × height × 4, one RGBA quad per pixel.
    ASSERT_EQ(image.size(), 6u * 63 * 4);
    Image view{6, 63, image};
    EXPECT_FALSE(view.lit(0));  // column -1
    EXPECT_TRUE(view.lit(1));
    EXPECT_TRUE(view.lit(3));
    EXPECT_FALSE(view.lit(4));  // column 3
    EXPECT_FALSE(view.lit(5));
    // Every fourth byte is alpha and stays 255, black columns included.
    for (std::size_t i = 3; i < image.size(); i += 4) ASSERT_EQ(image[i], 255);
    // A window that starts after a column hides it.
    kv::V1::render(v1, 0, 8, 3, 63, 9.0, 28, image);
    Image later{3, 63, image};
    EXPECT_FALSE(later.lit(0));
    EXPECT_FALSE(later.lit(1));  // rows 8-15 start before row 9
    EXPECT_TRUE(later.lit(2));
}

TEST(V1Mode, ColumnCountIsEightTimesTheMeanPerRow) {
    // Every row: bin 20 holds 3 + 3 samples, bin 21 holds 5 in its first half
    // only; so the entries carry 48 and 40 at every zoom.
    kv::V1 v1(9632);
    // 56 feature rows, each with two density half-rows pushed in order, so every zoom from 1 to 8
    // divides them evenly.
    for (int row = 0; row < 56; ++row) {
        kv::DensityRow first, second;
        first.counts[20] = second.counts[20] = 3;
        first.mean_time[20] = second.mean_time[20] = 0.5f;
        first.counts[21] = 5;
        first.mean_time[21] = 0.25f;
        v1.density.push(first);
        v1.density.push(second);
        kv::FeatureVector f{};
        // Only components 0, 3 and 7 and their counterparts 8, 11 and 15 are set; every row is the
        // same, so mean below equals each row.
        f[0] = f[8] = 0.75f;
        f[3] = f[11] = 0.5f;
        f[7] = f[15] = 0.25f;
        v1.features.push(f);
    }
    kv::FeatureVector mean{};
    mean[0] = mean[8] = 0.75f;
    mean[3] = mean[11] = 0.5f;
    mean[7] = mean[15] = 0.25f;
    // Pinning the colour here keeps a change in feature_color from showing up only as pixel
    // mismatches below.
    const kv::Rgb colour = kv::feature_color(&mean, 0, false);
    ASSERT_EQ(colour, (kv::Rgb{86, 38, 12}));

    for (std::uint32_t zoom : {1u, 2u, 4u, 8u}) {
        std::vector<std::uint8_t> image;
        // Column 1 at each zoom covers whole rows only, so the per-row mean, and thus every pixel,
        // must not depend on zoom.
        kv::V1::render(v1, 1, zoom, 2, 300, 0.0, 56, image);
        for (std::uint32_t y = 0; y < 300; ++y) {
            const kvtest::v1ref::Sample s = kvtest::v1ref::row(300, y);
            auto entry = [&](int index) {
                // Entries are bin + 1, so bin 20 is entry 21 with (3 + 3) × 8 = 48 and bin 21 is
                // entry 22 with 5 × 8 = 40, each carried in the fourth component.
                if (index == 21) return kvtest::v1ref::Entry{colour.red, colour.green, colour.blue, 48};
                if (index == 22) return kvtest::v1ref::Entry{colour.red, colour.green, colour.blue, 40};
                return kvtest::v1ref::Entry{};
            };
            const auto want = kvtest::v1ref::pixel(entry(s.lo), entry(s.hi), s.fraction);
            for (std::uint32_t x = 0; x < 2; ++x) {
                // Pixel (x, y) starts at byte (y × 2 + x) × 4 in the two-column RGBA image.
                const std::uint8_t* px = &image[(y * 2 + x) * 4];
                ASSERT_EQ(px[0], want[0]) << "zoom " << zoom << " row " << y;
                ASSERT_EQ(px[1], want[1]) << "zoom " << zoom << " row " << y;
                ASSERT_EQ(px[2], want[2]) << "zoom " << zoom << " row " << y;
            }
        }
    }
}

TEST(V1Mode, RingsAdvanceByRecordsAndStayAtTheirLimits) {
    const std::uint32_t rate = 8000;
    auto p = kv::Processor::create(rate);
    const std::size_t n = kv::row_limit(rate);
    const std::uint64_t spr = kv::record_frames(rate);
    // Each record adds 28 feature rows and 56 density half-rows, as the first full record below
    // shows; records + 1 records therefore overshoot the limit by exactly one record when n is a
    // multiple of 28.
    const std::size_t records = n / 28;
    const auto audio = kvtest::music_like(rate, spr * (records + 1));
    // One frame short of a record: nothing is analysed yet.
    ASSERT_EQ(p->push(audio.data(), static_cast<std::uint32_t>(spr - 1), 2), kv::kOk);
    EXPECT_EQ(p->family<kv::V1>()->features.size(), 0u);
    // The last frame completes the record, and its rows appear at once.
    ASSERT_EQ(p->push(audio.data() + (spr - 1) * 2, 1, 2), kv::kOk);
    EXPECT_EQ(p->family<kv::V1>()->features.size(), 28u);
    EXPECT_EQ(p->family<kv::V1>()->density.size(), 56u);
    for (std::size_t r = 1; r <= records; ++r) {
        ASSERT_EQ(p->push(audio.data() + r * spr * 2, static_cast<std::uint32_t>(spr), 2), kv::kOk);
    }
    EXPECT_EQ(p->family<kv::V1>()->features.size(), n);
    EXPECT_EQ(p->family<kv::V1>()->density.size(), 2 * n);
    // The rings stay at n and 2n, counting what they shed instead of growing.
    EXPECT_EQ(p->family<kv::V1>()->features.dropped(), 28u);
    EXPECT_EQ(p->family<kv::V1>()->density.dropped(), 56u);
}

TEST(V1Mode, RendersAtEveryRate) {
    for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u}) {
        KvProcessor* h = kv_create(rate);
        // Two seconds at every rate; at least one of the 120 columns must be lit at each zoom.
        ASSERT_EQ(kvtest::push_blocks(h, kvtest::music_like(rate, rate * 2)), 0);
        for (std::uint32_t zoom : {1u, 4u, 16u}) {
            const Image image = render(h, kvtest::request(1, 120, 80, zoom));
            std::size_t lit = 0;
            for (std::uint32_t x = 0; x < 120; ++x) lit += image.lit(x);
            EXPECT_GT(lit, 0u) << rate << " zoom " << zoom;
        }
        kv_destroy(h);
    }
}

TEST(V1Mode, HandlesOnSeveralThreadsDrawAlike) {
    const auto audio = kvtest::music_like(48000, 48000 * 2);
    const KvRenderRequest r = kvtest::request(1, 300, 120, 2);
    std::vector<std::vector<std::uint8_t>> images(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < images.size(); ++i) {
        threads.emplace_back([&, i] {
            KvProcessor* h = kv_create(48000);
            // The same audio is pushed with a different third argument per thread, 1024 × (i + 1),
            // so identical images show that the result depends on neither the split nor the
            // thread.
            kvtest::push_blocks(h, audio, 1024 * static_cast<std::uint32_t>(i + 1));
            // Sized width × height × 4 for the RGBA output kv_render writes; each thread fills
            // only its own image.
            images[i].resize(std::size_t{r.width} * r.height * 4);
            KvRenderInfo info{};
            kv_render(h, &r, images[i].data(), images[i].size(), &info);
            kv_destroy(h);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& image : images) EXPECT_EQ(image, images[0]);
}

}  // namespace

/*
 * Checks the drawing side of the core renderer. The shared intensity table is indexed as level x
 * 256 plus a byte and holds a normal and a monochrome value for each entry. feature_color derives
 * a colour from a feature vector. render_column turns 72 density counts into packed 0xRRGGBB
 * pixels through the table, and all threads are expected to get one shared table.
 */
#include "engine/core/renderer.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace kv {
namespace {

TEST(IntensityTable, ExampleEntries) {
    const IntensityTable& t = table();
    for (int v : {0, 100, 255}) {
        // Level 0 gives 0 in normal and 17 in monochrome, whatever the second byte.
        EXPECT_EQ(t[0 * 256 + v].normal, 0);
        EXPECT_EQ(t[0 * 256 + v].monochrome, 17);
    }
    EXPECT_EQ(t[128 * 256 + 0].normal, 50);
    EXPECT_EQ(t[128 * 256 + 0].monochrome, 67);
    EXPECT_EQ(t[128 * 256 + 100].normal, 250);
    EXPECT_EQ(t[128 * 256 + 100].monochrome, 255);
    EXPECT_EQ(t[1 * 256 + 0].normal, 17);
    EXPECT_EQ(t[1 * 256 + 255].normal, 192);
    // Level 511 with byte 255 reaches 255.
    EXPECT_EQ(t[511 * 256 + 255].normal, 255);
}

TEST(IntensityTable, BuiltOnceAcrossThreads) {
    std::vector<const IntensityTable*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads ask for the table at once; all must see one address.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &table(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(FeatureColor, ModesAndBands) {
    FeatureVector v{};
    // With an all-zero vector, the second argument alone picks these colours.
    EXPECT_EQ(feature_color(&v, 1, false), (Rgb{51, 51, 51}));
    EXPECT_EQ(feature_color(&v, 7, false), (Rgb{255, 51, 102}));
    // No vector gives black.
    EXPECT_EQ(feature_color(nullptr, 0, false), (Rgb{0, 0, 0}));
    v.fill(1.0f);
    // Monochrome gives black even for features of 1.
    EXPECT_EQ(feature_color(&v, 0, true), (Rgb{0, 0, 0}));

    // Band 0 alone at feature 0.5: c0 = trunc(200 * 0.25) = 50; red = 256 * 0.003 * 50.
    FeatureVector bass{};
    bass[0] = 0.5f;
    bass[8] = 0.5f;
    EXPECT_EQ(feature_color(&bass, 0, false), (Rgb{38, 0, 0}));
    // All bands saturated: red 256 * 1.53 clamps, green 256 * 1.785, blue 256 * 2.55.
    v.fill(1.2f);
    EXPECT_EQ(feature_color(&v, 0, false), (Rgb{255, 255, 255}));
    // Feature 0.07 is below one step of c (200 * 0.0049 = 0.98).
    FeatureVector faint{};
    faint.fill(0.07f);
    EXPECT_EQ(feature_color(&faint, 0, false), (Rgb{0, 0, 0}));
    // Band 7 only: c7 = trunc(200 * 0.64) = 128; blue = trunc(256 * 0.512) = 131.
    FeatureVector high{};
    high[7] = 0.8f;
    high[15] = 0.8f;
    EXPECT_EQ(feature_color(&high, 0, false), (Rgb{0, 0, 131}));
}

TEST(RenderColumn, IntensityIsMeanCountOver16RoundedUp) {
    DensityCounts counts{};
    // Intensity is ceil(count / 16): 1 and 16 give 1, 17 gives 2, 370 gives 24 (23.1 rounded up),
    // and 60000 would give 3750, which is capped at 511.
    counts[0] = 1;
    counts[1] = 16;
    counts[2] = 17;
    counts[36] = 370;
    counts[71] = 60000;
    FeatureVector quiet{};
    // Default options give one row per count, 72 pixels.
    auto pixels = render_column(counts, &quiet, ColumnOptions{});
    ASSERT_TRUE(pixels.ok());
    ASSERT_EQ(pixels->size(), 72u);
    const IntensityTable& t = table();
    auto grey = [&](int level) {
        // The grey a level should draw: its normal value in each of the three bytes.
        const std::uint32_t c = t[level * 256].normal;
        return (c << 16) | (c << 8) | c;
    };
    EXPECT_EQ((*pixels)[0], grey(1));
    EXPECT_EQ((*pixels)[1], grey(1));
    EXPECT_EQ((*pixels)[2], grey(2));
    EXPECT_EQ((*pixels)[36], grey(24));
    EXPECT_EQ((*pixels)[36], 0x222222u);  // component 0 at t = 24 is 34
    EXPECT_EQ((*pixels)[71], grey(511));
    // A zero count draws black.
    EXPECT_EQ((*pixels)[3], 0u);
}

TEST(RenderColumn, GroupsAndMonochrome) {
    DensityCounts counts{};
    counts[0] = 32;
    counts[1] = 0;  // group of two: mean 16 -> intensity 1
    // Two counts per pixel over 36 rows, in monochrome, uses all 72 counts.
    auto grouped = render_column(counts, nullptr, ColumnOptions{2, 36, 0, true});
    ASSERT_TRUE(grouped.ok());
    ASSERT_EQ(grouped->size(), 36u);
    EXPECT_EQ((*grouped)[0], 0x222222u);  // intensity 1 in monochrome: 17 + 17
    EXPECT_EQ((*grouped)[1], 0x010101u * 17u);  // intensity 0 in monochrome is 17

    EXPECT_STREQ(render_column(counts, nullptr, ColumnOptions{5, 14, 0, false}).error(),
                 "Invalid renderer group size or height");
    // A height of 0 and a height above 16384 are both refused.
    EXPECT_FALSE(render_column(counts, nullptr, ColumnOptions{1, 0, 0, false}).ok());
    EXPECT_FALSE(render_column(counts, nullptr, ColumnOptions{1, 16385, 0, false}).ok());
    // Two counts per row over 40 rows would need 80 of the 72.
    EXPECT_STREQ(render_column(counts, nullptr, ColumnOptions{2, 40, 0, false}).error(),
                 "Row geometry consumes more than 72 intensities");
    FeatureVector bad{};
    bad[4] = std::numeric_limits<float>::quiet_NaN();
    // A NaN feature refuses the column.
    EXPECT_STREQ(render_column(counts, &bad, ColumnOptions{}).error(), "Renderer features must be finite");
}

}  // namespace
}  // namespace kv

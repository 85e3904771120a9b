// Mode-1 aggregation of the rings and the intensity palette.
#include "engine/engines/v1/sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "support/v1_reference.h"

namespace kv::v1 {
namespace {

// The palette is 512 rows of 256 entries stored row-major, each entry four components; spot values
// pin the edges and a few inner points before the full sweep against the reference.
TEST(V1Palette, ExampleEntries) {
    const intensity::Palette p = intensity::generate();
    // ASSERT rather than EXPECT: the loops below index up to 131071, so a wrong size must stop the
    // test before any read.
    ASSERT_EQ(p.size(), 512u * 256u);
    // Entry (i, c) sits at i × 256 + c, with the row widened to size_t before it is used as an
    // index.
    auto at = [&](int i, int c) { return p[static_cast<std::size_t>(i) * 256 + c]; };
    for (int c = 0; c < 256; ++c) EXPECT_EQ(at(0, c), (intensity::Entry{0, 0, 0, 255})) << c;
    EXPECT_EQ(at(511, 255), (intensity::Entry{255, 255, 255, 255}));
    EXPECT_EQ(at(511, 0)[0], 42);
    // Row 511 first reaches 255 at column 145, so columns 144 and 145 together fix where it
    // saturates.
    EXPECT_LT(at(511, 144)[0], 255);
    EXPECT_EQ(at(511, 145)[0], 255);
    EXPECT_EQ(at(128, 0)[0], 32);
    EXPECT_EQ(at(128, 64)[0], 105);
    EXPECT_EQ(at(128, 128)[0], 177);
    EXPECT_EQ(at(128, 255)[0], 255);
    // Grey, opaque, and the plain formula everywhere.
    for (int i = 0; i < 512; ++i) {
        for (int c = 0; c < 256; ++c) {
            const intensity::Entry e = at(i, c);
            // ASSERT stops at the first bad entry instead of reporting up to 131072 failures; the
            // streamed i and c name it.
            ASSERT_EQ(e[0], kvtest::v1ref::palette(i, c)) << i << "," << c;
            ASSERT_TRUE(e[1] == e[0] && e[2] == e[0] && e[3] == 255) << i << "," << c;
        }
    }
}

TEST(V1Palette, SharedTableIsBuiltOnceAcrossThreads) {
    std::vector<const intensity::Table*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of seen, and i is captured by value because the loop
    // variable keeps changing.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &intensity::shared(); });
    // All threads are joined before seen is read, so every slot has been written.
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    // The shared table's entries must equal a freshly generated palette, so building it once loses
    // nothing.
    EXPECT_EQ(seen[0]->entries, intensity::generate());
}

TEST(V1Palette, BilinearLookUp) {
    const intensity::Table& t = intensity::shared();
    // Whole coordinates read one entry; the edges clamp; NaN reads row and column 0.
    EXPECT_EQ(intensity::look_up(t, 128.0, 64.0), 105);
    EXPECT_EQ(intensity::look_up(t, -0.5, -0.5), 0);
    EXPECT_EQ(intensity::look_up(t, 5000.0, 5000.0), 255);
    // Row 511 with column -40 clamps to column 0, the 42 checked in the palette test.
    EXPECT_EQ(intensity::look_up(t, 511.0, -40.0), 42);
    EXPECT_EQ(intensity::look_up(t, std::nan(""), std::nan("")), 0);
    // The row clamps to 0, which is black in every column, so the column's clamp cannot change the
    // result.
    EXPECT_EQ(intensity::look_up(t, -1e300, 1e300), 0);
    // In between, the plain formula (including its rounding of halves).
    for (double a : {0.25, 1.5, 127.5, 300.75, 510.5, 511.5}) {
        for (double b : {-0.5, 0.5, 63.25, 100.5, 144.5, 255.5}) {
            EXPECT_EQ(intensity::look_up(t, a, b), kvtest::v1ref::look_up(a, b)) << a << "," << b;
        }
    }
}

// Builds count half-rows with only the given bin set; every other field keeps DensityRow's
// default.
std::vector<DensityRow> rows_with(std::size_t count, int bin, std::uint16_t per_row, float mean_time) {
    std::vector<DensityRow> rows(count);
    for (DensityRow& r : rows) {
        r.counts[bin] = per_row;
        r.mean_time[bin] = mean_time;
    }
    return rows;
}

TEST(V1Aggregation, DensityScaleTruncatesSaturatesAndWraps) {
    struct Case {
        std::uint16_t first_half, second_half;  // counts of bin 5 in row 0
        double scale;
        std::uint16_t expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {4500, 4500, 8.0, 6464},      // 72000 mod 65536
        {100, 0, 0.5, 50},
        {3, 0, 0.4, 1},               // trunc(1.2)
        {100, 0, -1.0, 0},            // negative gives 0
        {100, 0, std::nan(""), 0},
        {100, 0, 1e300, 65535},       // saturates at 2^64 - 1
        {100, 0, inf, 65535},
        {0, 0, inf, 0},               // 0 * inf is NaN
        {60000, 10000, 1.0, 4464},    // the sum itself wraps at 16 bits
    };
    for (const Case& c : cases) {
        std::vector<DensityRow> rows(2);
        rows[0].counts[5] = c.first_half;
        rows[1].counts[5] = c.second_half;
        // Start 0 and span 1 cover rows[0] and rows[1], so the result is the two halves' sum times
        // scale: 4500 + 4500 = 9000, × 8 = 72000, which keeps 6464 after the 16-bit wrap.
        const DensityCounts out = aggregation::density(rows, 0.0, 1.0, c.scale);
        EXPECT_EQ(out[5], c.expected) << c.first_half << " " << c.scale;
        // Bin 4 stays 0 in every case, so a scale never spills into other bins.
        EXPECT_EQ(out[4], 0);
    }
}

TEST(V1Aggregation, DensityCountsMissingHalfRowsAsZeroAndNeverFails) {
    // Three half-rows with 10 samples each in bin 7; no window can collect more than 30.
    const auto rows = rows_with(3, 7, 10, 0.0f);
    // Start 0, span 4 covers eight half-rows; only three exist.
    EXPECT_EQ(aggregation::density(rows, 0.0, 4.0, 1.0)[7], 30);
    EXPECT_EQ(aggregation::density({}, 0.0, 1.0, 8.0), DensityCounts{});
    // Arguments that OG refuses give a value here.
    for (double start : {-1.0, std::nan(""), 1e300}) {
        for (double span : {0.0, -2.0, std::nan(""), 1e12}) {
            const DensityCounts out = aggregation::density(rows, start, span, 1.0);
            // Only the bound is checked: whatever the arguments, the call returns and never counts
            // more than the 30 samples present.
            EXPECT_LE(out[7], 30) << start << " " << span;
        }
    }
}

TEST(V1Aggregation, DensityMatchesOgWithinOgsArguments) {
    std::vector<DensityRow> rows(12);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (int b = 0; b < 72; ++b) {
            // Counts run from 0 to 49 and mean times step in quarters from 0 to 1, so bins differ
            // from row to row.
            rows[i].counts[b] = static_cast<std::uint16_t>((i * 7 + b * 3) % 50);
            rows[i].mean_time[b] = static_cast<float>((i + b) % 5) / 4.0f;
        }
    }
    for (double start : {0.0, 0.5, 1.25, 2.0}) {
        for (double span : {0.5, 1.0, 2.75, 4.0}) {
            // aggregate_density reports whether it accepts its arguments; the loops stay within
            // values it accepts, where both results must agree bin for bin.
            const auto og = aggregate_density(rows, start, span, 1.0);
            ASSERT_TRUE(og.ok());
            EXPECT_EQ(aggregation::density(rows, start, span, 1.0), *og) << start << " " << span;
        }
    }
}

TEST(V1Aggregation, FeaturesAreTheMeanOverTheSpan) {
    FeatureVector one, two, negative;
    one.fill(1.0f);
    two.fill(2.0f);
    negative.fill(-3.0f);
    const std::vector<FeatureVector> v{one, two, two, one};
    // Whole rows: the plain mean.
    EXPECT_EQ(aggregation::features(v, 0.0, 2.0)[0], 1.5f);
    // All four rows give (1 + 2 + 2 + 1) / 4; component 15 shows the mean applies to every
    // component, not only the first.
    EXPECT_EQ(aggregation::features(v, 0.0, 4.0)[15], 1.5f);
    // Start 0.25, span 1: row 0 weighs 0.75 and row 1 0.25.
    EXPECT_EQ(aggregation::features(v, 0.25, 1.0)[3], 1.25f);
    // Start 0.5, span 2: 0.5 * 1 + 2 + 0.5 * 2, over 2.
    EXPECT_EQ(aggregation::features(v, 0.5, 2.0)[8], 1.75f);
    // Missing rows count as zero: (1 + 2) / 4.
    const std::vector<FeatureVector> short_run{one, two};
    EXPECT_EQ(aggregation::features(short_run, 0.0, 4.0)[0], 0.75f);
    EXPECT_EQ(aggregation::features({}, 0.0, 2.0), FeatureVector{});
    // Negative means are raised to 0.
    const std::vector<FeatureVector> below{negative, one};
    // (-3 + 1) / 2 is -1, which comes out as 0.
    EXPECT_EQ(aggregation::features(below, 0.0, 2.0)[0], 0.0f);
}

}  // namespace
}  // namespace kv::v1

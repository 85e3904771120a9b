#include "engine/core/density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kv {
namespace {

TEST(Density, BinsClampAndTruncate) {
    struct Case {
        float sample;
        int bin;
    };
    for (const Case c : {Case{0.0f, 36}, Case{1.0f, 71}, Case{-1.0f, 0}, Case{2.0f, 71}, Case{-3.0f, 0},
                         Case{-0.99f, 0}, Case{0.5f, 54}, Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        EXPECT_EQ(density_bin(c.sample), c.bin) << c.sample;
    }
}

TEST(Density, SilentRecordFillsBin36WithMidpointTimes) {
    const std::vector<float> zeros(5159, 0.0f);
    auto rows = build_density(zeros, zeros, 28);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 56u);
    std::uint64_t total = 0;
    for (const DensityRow& row : *rows) {
        for (int b = 0; b < 72; ++b) {
            if (b != 36) {
                ASSERT_EQ(row.counts[b], 0);
            }
        }
        EXPECT_EQ(row.counts[36] % 2, 0);
        EXPECT_FLOAT_EQ(row.mean_time[36], 0.5f);
        total += row.counts[36];
    }
    EXPECT_EQ(total, 2u * 5159u);
    // 94 frames in the first half-row, 91 in the last
    EXPECT_EQ((*rows)[0].counts[36], 188);
    EXPECT_EQ((*rows)[55].counts[36], 182);
}

TEST(Density, MeanTimeIsRelativePositionOfTheBinsSamples) {
    // Six frames, one row: half-rows of frames 0-3 and 4-5 (k changes at frame 3).
    const std::vector<float> left{0.9f, 0.0f, 0.0f, 0.9f, 0.0f, 0.9f};
    const std::vector<float> right(6, 0.0f);
    auto rows = build_density(left, right, 1);
    ASSERT_TRUE(rows.ok());
    const DensityRow& first = (*rows)[0];
    const int loud = density_bin(0.9f);
    EXPECT_EQ(first.counts[loud], 2);
    EXPECT_FLOAT_EQ(first.mean_time[loud], ((0.0f + 3.0f) / 3.0f) / 2.0f);
    EXPECT_EQ(first.counts[36], 6);
    const DensityRow& second = (*rows)[1];
    EXPECT_EQ(second.counts[loud], 1);
    EXPECT_FLOAT_EQ(second.mean_time[loud], 1.0f);
    EXPECT_FLOAT_EQ(second.mean_time[36], (1.0f / 1.0f) / 3.0f);  // positions 0, 0, 1
}

TEST(Density, BuildFailures) {
    const std::vector<float> a167(167, 0.0f), a168(168, 0.0f), a169(169, 0.0f);
    EXPECT_STREQ(build_density(a167, a167, 28).error(),
                 "Density requires equal channels and at least six frames per record");
    EXPECT_TRUE(build_density(a168, a168, 28).ok());
    EXPECT_FALSE(build_density(a168, a169, 28).ok());
    EXPECT_FALSE(build_density(a168, a168, 0).ok());
    std::vector<float> nan = a168;
    nan[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_STREQ(build_density(a168, nan, 28).error(), "PCM must be finite");
}

std::vector<DensityRow> stepped_rows(std::size_t count) {
    std::vector<DensityRow> rows(count);
    for (std::size_t i = 0; i < count; ++i) {
        rows[i].counts[0] = static_cast<std::uint16_t>(1u << (i % 12));
        rows[i].mean_time[0] = 0.5f;
        rows[i].counts[1] = 3;
        rows[i].mean_time[1] = 0.0f;  // samples only at the first frame
    }
    return rows;
}

TEST(Density, AggregateOfWholeRows) {
    const auto rows = stepped_rows(8);
    // start 1 row: half-rows 2 and 3 (i0 = 0 since start is even in half-rows), then half-row 4 partly.
    auto sum = aggregate_density(std::span(rows).subspan(2), 1.0, 1.0, 1.0);
    ASSERT_TRUE(sum.ok());
    EXPECT_EQ((*sum)[0], (1 << 2) + (1 << 3));
    EXPECT_EQ((*sum)[1], 3 + 3 + 3);  // the next half-row adds bins whose mean time is 0
    auto scaled = aggregate_density(std::span(rows).subspan(2), 1.0, 1.0, 0.5);
    EXPECT_EQ((*scaled)[0], 6);
}

TEST(Density, HalfRowStartUsesTheSecondHalf) {
    const auto rows = stepped_rows(40);
    // 10.5 rows: i0 = 1 within a sequence that begins at row 10 (half-row 20).
    auto sum = aggregate_density(std::span(rows).subspan(20), 10.5, 1.0, 1.0);
    ASSERT_TRUE(sum.ok());
    // half-rows 21 and 22 in full (f0 = e = 0 in half-row units), 23 by mean time
    EXPECT_EQ((*sum)[0], (1 << (21 % 12)) + (1 << (22 % 12)));
}

TEST(Density, AggregateEdgeCases) {
    const std::vector<DensityRow> none;
    auto empty = aggregate_density(none, 0.0, 1.0, 1.0);
    ASSERT_TRUE(empty.ok());
    for (auto c : *empty) EXPECT_EQ(c, 0);
    for (auto [start, span, scale] : {std::tuple{0.0, 0.0, 1.0}, std::tuple{-1.0, 1.0, 1.0},
                                      std::tuple{0.0, 1.0, -1.0}, std::tuple<double, double, double>{NAN, 1.0, 1.0},
                                      std::tuple{0.0, 2e9, 1.0}, std::tuple<double, double, double>{0.0, 1.0, INFINITY}}) {
        EXPECT_STREQ(aggregate_density(none, start, span, scale).error(), "Invalid density interval or scale");
    }
    // Scaled sums wrap modulo 65536.
    std::vector<DensityRow> big(4);
    big[0].counts[5] = 40000;
    big[1].counts[5] = 1000;
    auto wrapped = aggregate_density(big, 0.0, 1.0, 2.0);
    EXPECT_EQ((*wrapped)[5], (41000 * 2) % 65536);
    // A finite scale whose product overflows to infinity gives no count.
    auto overflow = aggregate_density(big, 0.0, 1.0, 1e305);
    ASSERT_TRUE(overflow.ok());
    EXPECT_EQ((*overflow)[5], 0);
}

}  // namespace
}  // namespace kv

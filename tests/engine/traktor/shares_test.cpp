// Rasterising one bucket of samples into falling- and rising-weight columns.
#include <gtest/gtest.h>

#include <vector>

#include "engine/engines/traktor/dsp.h"

namespace kv::traktor::dsp {
namespace {

// Constant envelopes that are powers of two keep every band sum exact.
Sample at(float value) { return {value, 0.5f, 0.25f, 2.0f}; }

void expect_column(const std::vector<Cell>& column, const std::vector<float>& coverage, const char* name) {
    ASSERT_EQ(column.size(), coverage.size());
    for (std::size_t r = 0; r < coverage.size(); ++r) {
        EXPECT_EQ(column[r].coverage, coverage[r]) << name << " row " << r;
        EXPECT_EQ(column[r].low, coverage[r] * 0.5f) << name << " row " << r;
        EXPECT_EQ(column[r].mid, coverage[r] * 0.25f) << name << " row " << r;
        EXPECT_EQ(column[r].high, coverage[r] * 2.0f) << name << " row " << r;
    }
}

// Ten rows put amplitude 0 at y = 4, -1 at 0 and +1 at 8. Worked by hand:
// sample i covers the rows between nearest(min(y_prev, y) - 0.5) and
// nearest(max(y_prev, y) - 0.5), ties to even, with weights 1 - i/4 and i/4.
TEST(TraktorShares, FirstBucketStartsFromTheMiddleRow) {
    // y: 4, 6, 0, 8 (from a start of 5): rows 4..4, 4..6, 0..6, 0..8.
    const std::vector<Sample> samples{at(0.0f), at(0.5f), at(-1.0f), at(1.0f)};
    const Shares s = shares(samples, false, 4, 10);
    expect_column(s.falling, {0.1875f, 0.1875f, 0.1875f, 0.1875f, 0.625f, 0.375f, 0.375f, 0.0625f, 0.0625f, 0.0f},
                  "falling");
    expect_column(s.rising, {0.3125f, 0.3125f, 0.3125f, 0.3125f, 0.375f, 0.375f, 0.375f, 0.1875f, 0.1875f, 0.0f},
                  "rising");
}

TEST(TraktorShares, LaterBucketsStartFromThePreviousSample) {
    // The previous sample at +1 (y = 8) makes the first segment span rows 4..8.
    const std::vector<Sample> samples{at(1.0f), at(0.0f), at(0.5f), at(-1.0f), at(1.0f)};
    const Shares s = shares(samples, true, 4, 10);
    expect_column(s.falling, {0.1875f, 0.1875f, 0.1875f, 0.1875f, 0.625f, 0.625f, 0.625f, 0.3125f, 0.3125f, 0.0f},
                  "falling");
    expect_column(s.rising, {0.3125f, 0.3125f, 0.3125f, 0.3125f, 0.375f, 0.375f, 0.375f, 0.1875f, 0.1875f, 0.0f},
                  "rising");
}

TEST(TraktorShares, ValuesBeyondFullScaleAreClamped) {
    const std::vector<Sample> loud{at(7.0f), at(-3.0f)};
    const std::vector<Sample> full{at(1.0f), at(-1.0f)};
    const Shares a = shares(loud, false, 2, 10);
    const Shares b = shares(full, false, 2, 10);
    for (std::size_t r = 0; r < 10; ++r) {
        EXPECT_EQ(a.falling[r].coverage, b.falling[r].coverage) << r;
        EXPECT_EQ(a.rising[r].coverage, b.rising[r].coverage) << r;
    }
    EXPECT_EQ(a.falling[9].coverage, 0.0f);  // the top row is never reached
    EXPECT_GT(a.falling[8].coverage, 0.0f);
}

// 102 source rows (height 100): silence is a flat line at y = 50 covering
// row nearest(49.5) = 50 only; the weights sum as the double-precision series.
TEST(TraktorShares, SilenceIsOneRowAtTheCentre) {
    const std::uint32_t frames = 185;
    const std::vector<Sample> silence(frames + 1, Sample{0, 0, 0, 0});
    const Shares s = shares(silence, true, frames, 102);
    double falling = 0, rising = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        falling += (1.0 - static_cast<double>(i) / frames) / frames;
        rising += static_cast<double>(i) / frames / frames;
    }
    for (std::size_t r = 0; r < 102; ++r) {
        if (r == 50) {
            EXPECT_NEAR(s.falling[r].coverage, falling, 1e-5);
            EXPECT_NEAR(s.rising[r].coverage, rising, 1e-5);
        } else {
            EXPECT_EQ(s.falling[r].coverage, 0.0f) << r;
            EXPECT_EQ(s.rising[r].coverage, 0.0f) << r;
        }
        EXPECT_EQ(s.falling[r].low + s.falling[r].mid + s.falling[r].high, 0.0f);
    }
    // Without a previous sample the start is S / 2 = 51: rows 50..50 as well.
    const Shares first = shares(std::span(silence).first(frames), false, frames, 102);
    EXPECT_EQ(first.falling[50].coverage, s.falling[50].coverage);
}

TEST(TraktorShares, SubnormalProductsAreFlushed) {
    // Four samples on row 4 with low = 4e-38: the falling products are
    // 4, 3, 2 and 1 e-38, the last one subnormal and dropped, so the sum is
    // 9e-38 (not 10e-38) before the 1/4 scaling.
    const std::vector<Sample> samples(4, Sample{0.0f, 4e-38f, 0.0f, 0.0f});
    const Shares s = shares(samples, false, 4, 10);
    EXPECT_NEAR(s.falling[4].low, 9e-38 / 4, 1e-44);
    // Rising: 0, 1, 2, 3 e-38 -> 5e-38 / 4 = 1.25e-38, still normal.
    EXPECT_NEAR(s.rising[4].low, 5e-38 / 4, 1e-44);
    // 2e-38: every result below 1.18e-38 vanishes, nothing subnormal remains.
    const std::vector<Sample> faint(4, Sample{0.0f, 2e-38f, 0.0f, 0.0f});
    const Shares f = shares(faint, false, 4, 10);
    EXPECT_EQ(f.falling[4].low, 0.0f);
    EXPECT_EQ(f.rising[4].low, 0.0f);
}

}  // namespace
}  // namespace kv::traktor::dsp

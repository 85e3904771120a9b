// Mode 2 data side: history geometry, the amplitude pyramid, chunk
// geometry, interval encoding and resampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/engines/modern/source.h"
#include "engine/modern.h"
#include "support/signals.h"

namespace {

using namespace kv::modern;

struct GeometryCase {
    std::uint32_t rate;
    std::uint64_t hop;
    std::uint64_t base_bin;
};

TEST(ModernSource, HopAndBinsFollowTheRate) {
    // The rates sit on both sides of the points where the expected hop doubles (44099 to 44100 and
    // 48000 to 48001), while the expected base bin barely moves across them.
    const GeometryCase cases[] = {
        {8000, 128, 22}, {16000, 128, 44}, {22050, 128, 61}, {44099, 128, 122}, {44100, 256, 122},
        {48000, 256, 133}, {48001, 512, 133}, {96000, 512, 266},
    };
    for (const GeometryCase& c : cases) {
        const kv::Modern modern(c.rate);
        EXPECT_EQ(modern.hop(), c.hop) << c.rate;
        EXPECT_EQ(modern.base_bin(), c.base_bin) << c.rate;
        // ceil((44 * rate + 4096) / span) + 2 for every ring
        const std::uint64_t samples = 44ull * c.rate + 4096;
        for (std::size_t j = 0; j < kPyramidLevels; ++j) {
            // Level j bins are the base bin doubled j times, so each level's capacity is computed
            // from its own span.
            const std::uint64_t span = c.base_bin << j;
            EXPECT_EQ(modern.pyramid().level(j).limit(), (samples + span - 1) / span + 2) << c.rate << " " << j;
        }
        EXPECT_EQ(modern.feature_rows().limit(), (samples + c.hop - 1) / c.hop + 2) << c.rate;
    }
    // Worked at 44100: samples = 44 * 44100 + 4096 = 1944496, ceil(1944496 / 122) = 15939 plus 2
    // gives 15941, and ceil(1944496 / 256) = 7596 plus 2 gives 7598 feature rows.
    const kv::Modern at_44k(44100);
    EXPECT_EQ(at_44k.pyramid().level(0).limit(), 15941u);
    EXPECT_EQ(at_44k.feature_rows().limit(), 7598u);
}

// Direct min/max of both channels over frames [begin, end).
AmplitudePair direct_range(const std::vector<float>& stereo, std::uint64_t begin, std::uint64_t end) {
    // Starts at +inf and -inf so the first frame replaces both values; the pair is the minimum and
    // maximum over both channels together, not one value per channel.
    AmplitudePair r{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (std::uint64_t i = begin; i < end; ++i) {
        r[0] = std::min({r[0], stereo[2 * i], stereo[2 * i + 1]});
        r[1] = std::max({r[1], stereo[2 * i], stereo[2 * i + 1]});
    }
    return r;
}

TEST(ModernSource, PyramidLevelsAndPendingHalvesMatchDirectRanges) {
    const std::uint32_t rate = 8000;  // base bin 22
    const std::uint64_t bin = 22;
    // Stop inside bins at every level: 7 level-4 bins, then 5 level-0 bins
    // (pending halves at levels 1 and 3) and 7 frames into the next bin.
    const std::uint64_t frames = 16 * bin * 7 + bin * 5 + 7;
    const auto audio = kvtest::music_like(rate, frames);
    AmplitudePyramid pyramid(rate, bin);
    for (std::uint64_t i = 0; i < frames; ++i) pyramid.push(audio[2 * i], audio[2 * i + 1]);

    for (std::size_t j = 0; j < kPyramidLevels; ++j) {
        const std::uint64_t span = bin << j;
        const auto& level = pyramid.level(j);
        // Only complete bins are published, so a trailing partial bin adds nothing to end_index.
        ASSERT_EQ(level.end_index(), frames / span) << j;
        for (std::uint64_t i = 0; i < level.end_index(); ++i) {
            // Every published bin at every level must equal the direct range over its frames, so
            // higher levels combine lower ones without loss.
            const AmplitudePair expect = direct_range(audio, i * span, (i + 1) * span);
            ASSERT_EQ(*level.get(i), expect) << "level " << j << " bin " << i;
        }
    }
    // A level-j half is pending when an odd number of level-(j - 1) bins
    // lies past the last complete level-j bin; it holds the first half.
    for (std::size_t j = 1; j < kPyramidLevels; ++j) {
        const std::uint64_t span = bin << j;
        // frames / (span / 2) counts complete level-(j - 1) bins; at level 1 that is 2581 / 22 =
        // 117, odd, so a half is pending.
        const bool present = (frames / (span / 2)) % 2 == 1;
        ASSERT_EQ(pyramid.pending(j).present, present) << j;
        if (present) {
            // The pending half starts at the first frame after the last complete level-j bin and
            // covers only its first half-span.
            const std::uint64_t begin = frames / span * span;
            EXPECT_EQ(pyramid.pending(j).pair, direct_range(audio, begin, begin + span / 2)) << j;
        }
    }
    // Traced from 2581 frames: levels 1 and 3 have 117 and 29 bins below them (odd), levels 2 and
    // 4 have 58 and 14 (even).
    EXPECT_TRUE(pyramid.pending(1).present);
    EXPECT_FALSE(pyramid.pending(2).present);
    EXPECT_TRUE(pyramid.pending(3).present);
    EXPECT_FALSE(pyramid.pending(4).present);
}

TEST(ModernSource, FirstBinsCompleteAtBaseBinAndSixteenTimesIt) {
    kv::Modern modern(44100);
    // 122 frames at 44100 fill exactly one base bin, which completes level 0 and leaves its range
    // waiting as a level-1 half.
    for (int i = 0; i < 122; ++i) ASSERT_TRUE(modern.push(0.25f, -0.5f).ok());
    EXPECT_EQ(modern.pyramid().level(0).size(), 1u);
    EXPECT_TRUE(modern.pyramid().pending(1).present);
    EXPECT_EQ(modern.pyramid().level(1).size(), 0u);
    // After 16 * 122 frames level j holds 16 >> j bins, and each one's pair is the overall minimum
    // -0.5 and maximum 0.25 across both channels.
    for (int i = 122; i < 16 * 122; ++i) ASSERT_TRUE(modern.push(0.25f, -0.5f).ok());
    for (std::size_t j = 0; j < kPyramidLevels; ++j) {
        EXPECT_EQ(modern.pyramid().level(j).size(), std::size_t{16} >> j) << j;
        EXPECT_EQ(modern.pyramid().level(j).newest(), (AmplitudePair{-0.5f, 0.25f})) << j;
    }
    for (std::size_t j = 1; j < kPyramidLevels; ++j) EXPECT_FALSE(modern.pyramid().pending(j).present) << j;
}

TEST(ModernSource, BinRangesSkipNaN) {
    // A base bin of two frames, so these two pushes complete one level-0 bin.
    AmplitudePyramid pyramid(8000, 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    pyramid.push(nan, 0.5f);
    pyramid.push(-0.25f, nan);
    // Each NaN is skipped on its own, so the bin keeps the finite values from both frames.
    EXPECT_EQ(pyramid.level(0).newest(), (AmplitudePair{-0.25f, 0.5f}));
}

TEST(ModernSource, FeatureRowsArriveOncePerHop) {
    kv::Modern modern(22050);  // hop 128
    // A feature row appears only on the frame that completes a hop: none after 127 frames, one
    // after the 128th.
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(modern.push(0.1f, 0.1f).ok());
    EXPECT_EQ(modern.feature_rows().size(), 0u);
    ASSERT_TRUE(modern.push(0.1f, 0.1f).ok());
    EXPECT_EQ(modern.feature_rows().size(), 1u);
    for (int i = 0; i < 128 * 3; ++i) ASSERT_TRUE(modern.push(0.1f, 0.1f).ok());
    EXPECT_EQ(modern.feature_rows().end_index(), 4u);
}

TEST(ModernSource, FailedHopReportsThenAnalysisResumes) {
    kv::Modern modern(22050);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN at frame 50 does not fail its own push; the failure surfaces on the push that
    // completes the hop.
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(modern.push(i == 50 ? nan : 0.1f, 0.1f).ok());
    EXPECT_FALSE(modern.push(0.1f, 0.1f).ok());
    // Right after the failed hop no row exists yet; both the zero row and the next real row are
    // present only once the following hop completes.
    EXPECT_EQ(modern.feature_rows().end_index(), 0u);
    // The failed hop becomes a zero row, so row numbers still count hops.
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(modern.push(0.1f, 0.1f).ok());
    ASSERT_EQ(modern.feature_rows().end_index(), 2u);
    EXPECT_EQ(*modern.feature_rows().get(0), FeatureRow{});
    float energy = 0.0f;
    for (float e : *modern.feature_rows().get(1)) energy += e;
    EXPECT_GT(energy, 0.0f);
}

TEST(ModernSource, ChunkTicksAndIntervals) {
    // Ticks are 1/960 s (see count = rate * w / 960 below): 512 / 179 s is 2745.8 ticks, floored
    // to 2745, and 179 * 2745 / 960 = 511.8 gives 511 intervals.
    EXPECT_EQ(chunk_ticks(179.0), 2745u);
    EXPECT_EQ(request(0, 179.0, 44100).intervals, 511u);
    // Low densities are capped at 3840 ticks, which is 4 s.
    EXPECT_EQ(chunk_ticks(0.1), 3840u);
    EXPECT_EQ(chunk_ticks(1e9), 1u);
    EXPECT_EQ(chunk_ticks(22.0), 3840u);           // 512 / 22 s is beyond the 4 s limit
    EXPECT_EQ(request(0, 22.0, 44100).intervals, 88u);  // 4 s at 22 per second
    // Density 1e9 floors to a single tick, and 1e9 / 960 floors to 1041666 intervals.
    EXPECT_EQ(request(0, 1e9, 44100).intervals, 1041666u);
}

struct RequestCase {
    std::uint64_t index;
    double density;
    std::uint32_t rate;
    std::uint64_t start;
    std::uint64_t count;
};

TEST(ModernSource, RequestCoversTheChunkSamples) {
    // Where no rounding intervenes: start = rate * index * w / 960 and
    // count = rate * w / 960, both rounded down, in exact integers.
    const struct {
        double density;
        std::uint64_t w;
    } exact[] = {{179.0, 2745}, {22.0, 3840}, {358.0, 1372}};
    for (const auto& e : exact) {
        for (std::uint32_t rate : {8000u, 44100u, 48000u, 96000u}) {
            for (std::uint64_t index : {0ull, 1ull, 7ull, 1000ull}) {
                const ChunkRequest r = request(index, e.density, rate);
                // Example: rate 44100, index 1, w 2745 gives 44100 * 2745 / 960 = 126098.4, so
                // start 126098; the same figure is the chunk used for the live case below.
                EXPECT_EQ(r.start, rate * index * e.w / 960) << e.density << " " << rate << " " << index;
                EXPECT_EQ(r.count, rate * e.w / 960) << e.density << " " << rate << " " << index;
            }
        }
    }
    // The double-precision products can land just below a whole sample.
    const RequestCase rounded[] = {
        {26, 355.27, 48000, 1797899, 69150},  // exactly 1797900 and 69150
        {38, 355.27, 8000, 437950, 11524},    // exactly 437950 and 11525
    };
    for (const RequestCase& c : rounded) {
        const ChunkRequest r = request(c.index, c.density, c.rate);
        EXPECT_EQ(r.start, c.start) << c.index;
        EXPECT_EQ(r.count, c.count) << c.index;
    }
}

TEST(ModernSource, AmplitudeLevelByIntervalWidth) {
    const struct {
        std::uint64_t count;
        std::uint64_t intervals;
        std::size_t level;
    } cases[] = {
        {199, 1, 0}, {200, 1, 1}, {399, 1, 1}, {400, 1, 2}, {799, 1, 2},
        {800, 1, 3}, {1600, 1, 4}, {1000000, 1, 4}, {0, 1, 0}, {1000, 5, 1},
    };
    for (const auto& c : cases) {
        // Samples per interval, count / intervals, picks the level: with base bin 100 it is level
        // j once the width reaches 100 << j, capped at 4; 1000 / 5 = 200 gives level 1.
        const AmplitudeRequest r = amplitude_request(1234, c.count, c.intervals, 100);
        EXPECT_EQ(r.level, c.level) << c.count;
        const std::uint64_t bin = 100u << c.level;
        // A zero count is treated as one sample, so at least one bin is requested.
        const std::uint64_t n = std::max<std::uint64_t>(1, c.count);
        // first is the bin holding the start sample, and the range spans ceil(n / bin) bins at
        // that level.
        EXPECT_EQ(r.first, 1234 / bin) << c.count;
        EXPECT_EQ(r.end - r.first, (n + bin - 1) / bin) << c.count;
    }
    // A 44.1 kHz chunk at density 179: 246 samples per interval, level 1.
    const AmplitudeRequest live = amplitude_request(126098, 126098, 511, 122);
    EXPECT_EQ(live.level, 1u);
    EXPECT_EQ(live.first, 516u);
    EXPECT_EQ(live.end, 516u + 517u);
}

TEST(ModernSource, DensityLevelsByColumnRate) {
    const struct {
        double columns_per_second, ratio, density;
    } cases[] = {
        {1000, 1, 358}, {358, 1, 358}, {357.99, 1, 179}, {239.3, 1, 179}, {119.7, 1, 89},
        {59.8, 1, 44},  {29.9, 1, 22}, {14.9, 1, 22},    {239.3, 2, 358}, {239.3, 0.5, 89.5},
    };
    for (const auto& c : cases) {
        // With ratio 1 the result is the largest of 358, 179, 89, 44 and 22 not above the column
        // rate, and 22 below all of them; the last two rows show the step for 239.3 (179)
        // multiplied by the ratio.
        EXPECT_DOUBLE_EQ(source::density(c.columns_per_second, c.ratio), c.density) << c.columns_per_second;
    }
}

TEST(ModernSource, IntervalEncoding) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float v;
        unsigned byte;
    } cases[] = {
        {-1.0f, 0}, {1.0f, 255}, {0.0f, 127}, {-0.5f, 63}, {0.5f, 191},
        {2.0f, 255}, {-3.0f, 0}, {nan, 0}, {0.999f, 254}, {-0.996f, 0},
    };
    // The byte is floor((v + 1) / 2 * 255), clamped to 0 and 255 with NaN at 0: 0.5 gives 191.25
    // so 191, and -0.996 gives 0.51 so 0.
    for (const auto& c : cases) {
        // The first argument fills the low byte, the second the high byte.
        EXPECT_EQ(encode_interval(c.v, 0.0f) & 0xFFu, c.byte) << c.v;
        EXPECT_EQ(encode_interval(0.0f, c.v) >> 8, c.byte) << c.v;
    }
    // 0xFF00 puts 0 in the low byte and 255 in the high byte, so it decodes to the full range -1
    // to 1.
    EXPECT_EQ(decode_interval(0xFF00).first, -1.0f);
    EXPECT_EQ(decode_interval(0xFF00).second, 1.0f);
    // Silence encodes as 127, which decodes just below zero.
    const auto [lo, hi] = decode_interval(encode_interval(0.0f, 0.0f));
    EXPECT_EQ(lo, hi);
    EXPECT_NEAR(lo, (127.0 / 255.0 - 0.5) * 2.0, 1e-7);
}

using Row1 = std::array<float, 1>;
using Pair = std::array<float, 2>;

TEST(ModernSource, ResampleExpansionBlendsTowardsTheNextRow) {
    const std::vector<Row1> input{{0.0f}, {10.0f}, {20.0f}};
    std::vector<Row1> out;
    resample<1>(input, 5, ResampleMode::mean, out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0][0], 0.0f);          // copy of row 0
    EXPECT_FLOAT_EQ(out[1][0], 6.0f);    // 60 % towards row 1
    EXPECT_EQ(out[2][0], 10.0f);         // copy of row 1
    EXPECT_FLOAT_EQ(out[3][0], 18.0f);   // 80 % towards row 2
    EXPECT_EQ(out[4][0], 20.0f);         // copy of row 2 (no row after it)
}

TEST(ModernSource, ResampleReductionFoldsRanges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Seven pairs onto three: ranges [0, 2), [2, 4), [4, 7).
    const std::vector<Pair> pairs{{-0.1f, 0.1f}, {-0.3f, 0.2f}, {nan, nan},  {-0.2f, 0.4f},
                                  {0.0f, 0.0f},  {-0.9f, 0.3f}, {-0.5f, 0.8f}};
    std::vector<Pair> out;
    // Seven inputs on three outputs split at floor(i * 7 / 3): 0, 2, 4 and 7; extrema takes the
    // smallest first element and the largest second element of each range, so the last range gives
    // -0.9 and 0.8.
    resample<2>(pairs, 3, ResampleMode::extrema, out);
    EXPECT_EQ(out[0], (Pair{-0.3f, 0.2f}));
    EXPECT_EQ(out[1], (Pair{-0.2f, 0.4f}));  // the NaN pair never wins
    EXPECT_EQ(out[2], (Pair{-0.9f, 0.8f}));

    const std::vector<Row1> rows{{1.0f}, {2.0f}, {3.0f}, {4.0f}, {5.0f}, {6.0f}, {7.0f}};
    std::vector<Row1> means;
    // Mean folds average each range: (1 + 2) / 2, (3 + 4) / 2 and (5 + 6 + 7) / 3.
    resample<1>(rows, 3, ResampleMode::mean, means);
    EXPECT_FLOAT_EQ(means[0][0], 1.5f);
    EXPECT_FLOAT_EQ(means[1][0], 3.5f);
    EXPECT_FLOAT_EQ(means[2][0], 6.0f);

    std::vector<Row1> same;
    // Asking for as many rows as the input returns each row unchanged.
    resample<1>(rows, 7, ResampleMode::mean, same);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(same[i][0], rows[i][0]);
}

}  // namespace

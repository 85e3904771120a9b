// Mode-1 record analysis: density input rules and rate-normalised bands.
#include "engine/engines/v1/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

#include "support/signals.h"

namespace kv::v1 {
namespace {

TEST(V1Density, InputRules) {
    const std::vector<float> f55(55, 0.1f), f56(56, 0.1f), f57(57, 0.1f);
    EXPECT_STREQ(density::analyze(f55, f55, 28).error(), "Invalid density input dimensions");
    EXPECT_TRUE(density::analyze(f56, f56, 28).ok());
    EXPECT_STREQ(density::analyze(f56, f57, 28).error(), "Invalid density input dimensions");
    EXPECT_STREQ(density::analyze(f56, f56, 0).error(), "Invalid density input dimensions");
    EXPECT_STREQ(density::analyze({}, {}, 1).error(), "Invalid density input dimensions");
    // Samples are not tested: a NaN lands in bin 0 like any other value.
    std::vector<float> nan = f56;
    nan[3] = std::numeric_limits<float>::quiet_NaN();
    auto rows = density::analyze(nan, f56, 28);
    ASSERT_TRUE(rows.ok());
    std::uint32_t bin0 = 0;
    for (const DensityRow& r : *rows) bin0 += r.counts[0];
    EXPECT_EQ(bin0, 1u);
}

TEST(V1Density, EveryFrameIsCountedOnce) {
    // Record lengths that OG refuses (fewer than six frames per row) and one it accepts.
    for (std::size_t n : {56u, 57u, 100u, 167u, 5159u}) {
        const auto audio = kvtest::music_like(44100, n);
        std::vector<float> left(n), right(n);
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = audio[2 * i];
            right[i] = audio[2 * i + 1];
        }
        auto rows = density::analyze(left, right, 28);
        ASSERT_TRUE(rows.ok()) << n;
        ASSERT_EQ(rows->size(), 56u);
        std::uint64_t total = 0;
        for (const DensityRow& r : *rows) total = std::accumulate(r.counts.begin(), r.counts.end(), total);
        EXPECT_EQ(total, 2 * n) << n;
        if (n >= 168) {
            // Where OG accepts the record, the half-rows are OG's.
            auto og = build_density(left, right, 28);
            ASSERT_TRUE(og.ok());
            for (std::size_t h = 0; h < 56; ++h) {
                EXPECT_EQ((*rows)[h].counts, (*og)[h].counts) << h;
                EXPECT_EQ((*rows)[h].mean_time, (*og)[h].mean_time) << h;
            }
        }
    }
}

TEST(V1Bands, SameFrequenciesAtEveryRate) {
    struct Case {
        std::uint32_t rate;
        std::size_t bin;
        int band;  // -1: ignored
    };
    const Case cases[] = {
        {44100, 0, -1}, {44100, 1, 0},  {44100, 2, 1},   {44100, 3, 1},   {44100, 4, 2},   {44100, 127, 6},
        {44100, 128, 7}, {44100, 255, 7}, {48000, 1, 0},  {48000, 2, 1},   {8000, 1, 0},    {8000, 11, 0},
        {8000, 12, 1},  {8000, 255, 5},  {88200, 1, 1},   {88200, 2, 2},   {88200, 127, 7}, {88200, 128, -1},
        {96000, 1, 1},  {96000, 117, 7}, {96000, 118, -1}, {22050, 1, 0},  {22050, 3, 0},   {22050, 4, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(features::band_table(c.rate)[c.bin], c.band) << c.rate << " Hz, bin " << c.bin;
    }
    // At the reference rate the bands are OG's; at 88200 Hz bin 1 differs.
    EXPECT_EQ(features::band_table(44100), octave_band_table(44100));
    EXPECT_EQ(octave_band_table(88200)[1], 0);
}

std::vector<float> tone(std::uint32_t rate, std::size_t frames, double hz) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

TEST(V1Features, BinOneFeedsBandOneAt88200Hz) {
    // A tone on bin 1 of the 512-point spectrum at 88200 Hz (172.27 Hz):
    // mode 1 puts it in band 1, OG in band 0.
    const std::uint32_t rate = 88200;
    const std::size_t n = 10319;  // one record
    const auto x = tone(rate, n, rate / 512.0);
    std::vector<FeatureVector> v1;
    features::Analyzer analyzer;
    analyzer.analyze(x, x, rate, 28, v1);
    FeatureAnalyzer og_analyzer;
    auto og = og_analyzer.analyze(x, x, 28, rate);
    ASSERT_TRUE(og.ok());
    ASSERT_EQ(v1.size(), 28u);
    for (std::size_t r = 0; r < 28; ++r) {
        EXPECT_EQ(v1[r][0], 0.0f) << r;
        EXPECT_EQ(v1[r][8], 0.0f) << r;
        EXPECT_GT(v1[r][1], 0.5f) << r;
        EXPECT_GT((*og)[r][0], 0.5f) << r;
    }
}

TEST(V1Features, KeptPlanAndTableGiveFreshResults) {
    // One analyzer over records at two rates against a fresh one per record.
    const std::size_t n = 5159;
    const auto a = kvtest::music_like(44100, n);
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = a[2 * i];
        right[i] = a[2 * i + 1];
    }
    features::Analyzer kept;
    std::vector<FeatureVector> out, fresh_out;
    for (std::uint32_t rate : {44100u, 44100u, 88200u, 8000u, 44100u}) {
        kept.analyze(left, right, rate, 28, out);
        features::Analyzer fresh;
        fresh.analyze(left, right, rate, 28, fresh_out);
        EXPECT_EQ(out, fresh_out) << rate;
        // And they are the shared analysis with this rate's bands.
        std::vector<FeatureVector> direct;
        FeatureAnalyzer core;
        core.compute(left, right, 28, features::band_table(rate), direct);
        EXPECT_EQ(out, direct) << rate;
    }
    // Short records give zeros.
    const std::vector<float> short_record(512, 0.7f);
    kept.analyze(short_record, short_record, 44100, 28, out);
    EXPECT_EQ(out, std::vector<FeatureVector>(28));
}

}  // namespace
}  // namespace kv::v1

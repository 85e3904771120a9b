/*
 * Checks the spectral feature path piece by piece and then as a whole. octave_band_table gives
 * each bin of a 512-sample transform one of eight bands, or none. band_feature turns a band energy
 * into a non-negative number of fixed steps. FeatureAnalyzer builds one vector per record, with
 * the left channel's eight bands in slots 0 to 7 and the right's in slots 8 to 15, and
 * aggregate_features combines rows over a fractional interval. The analyzer is compared bit for
 * bit with a direct double-precision DFT that goes through the same table and band_feature, so
 * those two are first tested on their own.
 */
#include "engine/core/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace kv {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(Features, BandTableMapsOctaves) {
    // At 44100 Hz bin k goes to band floor(log2 k): bins 2 and 3 share band 1, bins 4 to 7 form
    // band 2, and bins 128 to 255 all fall in band 7.
    const BandTable t = octave_band_table(44100);
    // Bin 0 belongs to no band.
    EXPECT_EQ(t[0], -1);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(t[2], 1);
    EXPECT_EQ(t[3], 1);
    EXPECT_EQ(t[4], 2);
    EXPECT_EQ(t[127], 6);
    EXPECT_EQ(t[128], 7);
    EXPECT_EQ(t[255], 7);
    EXPECT_EQ(octave_band_table(88200)[1], 0);  // the correction applies at 96 kHz only

    // At 96 kHz the bin is scaled before the logarithm; the values in the comments below equal k x
    // 96000 / 44100, e.g. 117 x 2.1769 = 254.7, and a bin whose scaled value reaches 256 is
    // dropped.
    const BandTable hi = octave_band_table(96000);
    EXPECT_EQ(hi[1], 1);
    EXPECT_EQ(hi[2], 2);                       // log2(4.35) = 2.12
    EXPECT_EQ(hi[118], -1);  // log2(256.9) >= 8: ignored
    EXPECT_EQ(hi[117], 7);                     // log2(254.7) < 8
}

// The steps are the binary exponent of the squared energy, times 0.034657: energy 2 squares to 4,
// which is exponent 2; energy 0.5 squares to 0.25, which is exponent -2 and is clamped to 0.
TEST(Features, FeatureOfEnergyIsHalfOctaveSteps) {
    EXPECT_EQ(band_feature(0.0f), 0.0f);
    EXPECT_EQ(band_feature(1.0f), 0.0f);
    EXPECT_EQ(band_feature(0.5f), 0.0f);  // negative steps raise to zero
    EXPECT_EQ(band_feature(2.0f), static_cast<float>(2.0f * 0.034657));
    EXPECT_EQ(band_feature(1000.0f), static_cast<float>(19.0f * 0.034657));  // log2(1e6) = 19.93
    // An energy overflowed by huge samples is the loudest finite one.
    const float loudest = static_cast<float>(255.0f * 0.034657);
    // The square of FLT_MAX is beyond float range; it and infinity both give the cap of 255 steps.
    EXPECT_EQ(band_feature(std::numeric_limits<float>::max()), loudest);
    EXPECT_EQ(band_feature(std::numeric_limits<float>::infinity()), loudest);
}

// The feature is the binary exponent of E squared: the same as
// floor(log2(E * E)) over the whole float range.
TEST(Features, FeatureStepsAreTheExponentOfTheSquaredEnergy) {
    // Reference computed in double, where the square of any finite float stays finite, so it needs
    // no overflow case.
    const auto by_log2 = [](float energy) {
        const double p = static_cast<double>(energy) * energy;
        // The negated test also sends a NaN product to zero.
        if (!(p > 0.0)) return 0.0f;
        const float steps = static_cast<float>(std::floor(std::log2(p)));
        const float feature = static_cast<float>(static_cast<double>(steps) * 0.034657);
        return feature < 0.0f ? 0.0f : feature;
    };
    // Fixed seed, so the random mantissas are the same on every run.
    std::uint32_t noise = 7;
    // Exponents -149 to 127 reach from the smallest subnormal to the largest power of two a float
    // holds.
    for (int exponent = -149; exponent <= 127; ++exponent) {
        const float base = std::ldexp(1.0f, exponent);
        // Each power of two, its neighbours on both sides and two mantissas inside its octave,
        // where an off-by-one exponent would show.
        for (float e : {base, std::nextafter(base, 0.0f), std::nextafter(base, 1e38f), base * 1.5f, base * 1.999999f}) {
            // nextafter(2^-149, 0) is zero, and zero is skipped.
            if (!std::isfinite(e) || e <= 0.0f) continue;
            ASSERT_EQ(band_feature(e), by_log2(e)) << e;
        }
        for (int i = 0; i < 50; ++i) {
            // 32-bit linear congruential step; unsigned wrap-around supplies the modulus 2^32.
            noise = noise * 1664525u + 1013904223u;
            // The top 23 bits over 2^23 give a fraction in [0, 1), so e is a random float in
            // [base, 2 x base).
            const float e = base * (1.0f + static_cast<float>(noise >> 9) / 8388608.0f);
            if (std::isfinite(e)) {
                ASSERT_EQ(band_feature(e), by_log2(e)) << e;
            }
        }
    }
}

// Band energies of one windowed 512-sample frame by a direct DFT in double.
std::array<double, 8> direct_band_energies(const std::vector<float>& x, std::size_t t, const BandTable& bands) {
    std::array<double, 8> e{};
    // Only bins 1 to 255 are summed; bin 0 and the upper half of the 512-point spectrum never are.
    for (std::size_t k = 1; k < 256; ++k) {
        if (bands[k] < 0) continue;
        std::complex<double> sum = 0;
        for (std::size_t i = 0; i < 512; ++i) {
            // The window sin^2(pi i / 512) and its product with the sample are formed in float, so
            // the product carries float rounding before it is widened for the double sum.
            const float s = static_cast<float>(std::sin(kPi * i / 512.0));
            const float w = s * s;
            sum += static_cast<double>(x[t + i] * w) * std::polar(1.0, -2 * kPi * k * i / 512.0);
        }
        // Squared magnitude of the bin, added to its band.
        e[bands[k]] += std::norm(sum);
    }
    return e;
}

TEST(Features, MatchDirectTransformOfARecord) {
    const std::size_t n = 5159;
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 1000.0 * i / 44100.0));
        // Right channel: a 120 Hz tone plus a term at 0.9 radians per sample, about 6.3 kHz, so
        // more than one band carries energy.
        right[i] = static_cast<float>(0.3 * std::sin(2 * kPi * 120.0 * i / 44100.0) + 0.1 * std::sin(0.9 * i));
    }
    FeatureAnalyzer analyzer;
    auto features = analyzer.analyze(left, right, 28, 44100);
    ASSERT_TRUE(features.ok());
    ASSERT_EQ(features->size(), 28u);
    const BandTable bands = octave_band_table(44100);
    for (std::size_t r : {0u, 13u, 27u}) {
        // Record r starts at r x n / 28 but no later than n - 512, so its frame fits: row 13
        // starts at 2395, and row 27 at 4647 rather than 4974.
        const std::size_t t = std::min(r * n / 28, n - 512);
        const auto el = direct_band_energies(left, t, bands);
        const auto er = direct_band_energies(right, t, bands);
        for (std::size_t b = 0; b < 8; ++b) {
            // Exact equality with band_feature of the reference energy narrowed to float; slots 8
            // to 15 hold the right channel.
            EXPECT_EQ((*features)[r][b], band_feature(static_cast<float>(el[b]))) << "row " << r << " band " << b;
            EXPECT_EQ((*features)[r][8 + b], band_feature(static_cast<float>(er[b]))) << "row " << r << " band " << b;
        }
    }
    // 1 kHz sits in bin 11.6: band 3 of the left channel carries it.
    EXPECT_GT((*features)[5][3], 0.3f);
}

TEST(Features, ShortSilentAndInvalidRecords) {
    FeatureAnalyzer analyzer;
    // A record of a single 512-sample frame at a constant 0.9 succeeds, and every feature it
    // yields is zero.
    const std::vector<float> short_record(512, 0.9f);
    auto few = analyzer.analyze(short_record, short_record, 28, 44100);
    ASSERT_TRUE(few.ok());
    for (const auto& v : *few)
        for (float f : v) EXPECT_EQ(f, 0.0f);

    // Silence gives zero energy in every band, and band_feature(0) is 0.
    const std::vector<float> silence(5159, 0.0f);
    auto quiet = analyzer.analyze(silence, silence, 28, 44100);
    for (const auto& v : *quiet)
        for (float f : v) EXPECT_EQ(f, 0.0f);

    std::vector<float> nan = silence;
    // One infinite sample in one channel refuses the whole call with this message.
    nan[3] = std::numeric_limits<float>::infinity();
    EXPECT_STREQ(analyzer.analyze(silence, nan, 28, 44100).error(), "Invalid spectral input channels or record count");
    // Channels of different lengths are refused.
    EXPECT_FALSE(analyzer.analyze(silence, short_record, 28, 44100).ok());
    // A record count of zero is refused.
    EXPECT_FALSE(analyzer.analyze(silence, silence, 0, 44100).ok());
}

TEST(Features, BandZeroIsEmptyAt96k) {
    std::vector<float> x(11232);
    // 150 Hz at 96 kHz is bin 150 x 512 / 96000 = 0.8. At this rate bin 1 already maps to band 1,
    // so band 0 holds no bin: slots 0 and 8 stay zero in every row while band 1 gets the tone.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.8 * std::sin(2 * kPi * 150.0 * i / 96000.0));
    FeatureAnalyzer analyzer;
    auto features = analyzer.analyze(x, x, 28, 96000);
    for (const auto& v : *features) {
        EXPECT_EQ(v[0], 0.0f);
        EXPECT_EQ(v[8], 0.0f);
    }
    EXPECT_GT((*features)[3][1], 0.0f);
}

TEST(Features, AggregateWeightsPartialRows) {
    std::vector<FeatureVector> rows(20);
    // Row r holds r in every slot; from10 views rows 10 to 19.
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r].fill(static_cast<float>(r));
    const std::span<const FeatureVector> from10(rows.data() + 10, 10);

    // Start 10 over a span of 2 at scale 1 takes the rows valued 10 and 11 whole and returns their
    // sum, 21.
    auto whole = aggregate_features(from10, 10.0, 2.0, 1.0);
    ASSERT_TRUE(whole.ok());
    EXPECT_FLOAT_EQ((*whole)[0], 10.0f + 11.0f);

    std::vector<FeatureVector> constant(20);
    for (auto& v : constant) v.fill(0.6f);
    // Scale 0.5 over a span of 2 of a constant 0.6 gives 0.5 x (0.6 + 0.6) = 0.6, so this scale
    // turns the sum into a mean.
    auto mean = aggregate_features(std::span(constant).subspan(10), 10.0, 2.0, 0.5);
    EXPECT_FLOAT_EQ((*mean)[7], 0.6f);

    // Start 10.25 with span 1 covers 0.75 of the first row and 0.25 of the next, and each row is
    // weighted by that overlap.
    auto quarter = aggregate_features(from10, 10.25, 1.0, 1.0);
    EXPECT_FLOAT_EQ((*quarter)[3], 0.75f * 10.0f + 0.25f * 11.0f);

    // A zero span, a negative start, a negative scale and a NaN span are all refused with one
    // message.
    for (auto [start, span, scale] : {std::tuple{0.0, 0.0, 1.0}, std::tuple{-0.5, 1.0, 1.0},
                                      std::tuple{0.0, 1.0, -1.0}, std::tuple<double, double, double>{0.0, NAN, 1.0}}) {
        EXPECT_STREQ(aggregate_features(from10, start, span, scale).error(), "Invalid feature interval or scale");
    }
    // No rows at all succeeds with an all-zero vector.
    auto empty = aggregate_features({}, 0.0, 1.0, 1.0);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ((*empty)[0], 0.0f);
}

}  // namespace
}  // namespace kv

// Mode 2 analysis: band energies per frame and their colours.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "engine/engines/modern/analysis.h"

namespace {

using namespace kv::modern;

constexpr double kPi = 3.14159265358979323846;

// Band of bin k, placed by (k - 1) * rate / N: the number of edges below.
int band_of_bin(std::size_t k, std::uint32_t rate, std::size_t n) {
    // Band edges in Hz; the loop counts the edges strictly below a bin's frequency, so bands run
    // from 0 to 7.
    const double edges[] = {170, 340, 680, 1360, 2720, 5440, 10880};
    // k - 1 places a bin at the frequency of the bin below. At 44100 Hz with n = 512, bin 3 sits
    // at 2 * 86.13 = 172.3 Hz, past the 170 edge, so it is in band 1.
    const double hz = static_cast<double>(k - 1) * rate / static_cast<double>(n);
    int band = 0;
    for (double e : edges) band += e < hz ? 1 : 0;
    return band;
}

// Frame f by a direct double-precision DFT of the Hann-windowed mono mix.
std::array<double, 8> direct_frame(const std::vector<float>& left, const std::vector<float>& right,
                                   std::uint32_t rate, std::size_t n, std::size_t f) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Frames hop by n / 2 and start n / 2 before the signal, so frame 0 is centred on sample
        // 0; samples outside the input count as zero.
        const long s = static_cast<long>(f * n / 2 + i) - static_cast<long>(n / 2);
        // Symmetric Hann window: the cosine divides by n - 1.
        const double w = 0.5 * (1.0 - std::cos(2.0 * kPi * i / (n - 1)));
        const bool inside = s >= 0 && s < static_cast<long>(left.size());
        x[i] = inside ? (static_cast<double>(left[s]) + right[s]) * 0.5 * w : 0.0;
    }
    std::array<double, 8> energy{};
    for (std::size_t k = 1; k < n / 2; ++k) {
        std::complex<double> sum;
        // Reducing k * i modulo n keeps each angle within one turn before it is passed to
        // std::polar.
        for (std::size_t i = 0; i < n; ++i) sum += x[i] * std::polar(1.0, -2.0 * kPi * double(k * i % n) / n);
        // Only bins 1 to n / 2 - 1 are summed, leaving out DC and Nyquist. After the division
        // below, each bin contributes 4 * |X|^2 / n^2, the squared one-sided amplitude.
        energy[band_of_bin(k, rate, n)] += 4.0 * std::norm(sum);
    }
    for (double& e : energy) e /= static_cast<double>(n) * n;
    return energy;
}

TEST(ModernAnalysis, BinPlacementUsesTheBinBelow) {
    // 44.1 kHz: bins 1 and 2 in band 0, bins 3 and 4 in band 1.
    EXPECT_EQ(band_of_bin(1, 44100, 512), 0);
    EXPECT_EQ(band_of_bin(2, 44100, 512), 0);
    EXPECT_EQ(band_of_bin(3, 44100, 512), 1);
    EXPECT_EQ(band_of_bin(4, 44100, 512), 1);
    // From these cases: 22050 and 44099 give 256, 48000 gives 512, 96000 gives 1024, and 96001
    // gives 2048.
    EXPECT_EQ(spectrum_size(48000), 512u);
    EXPECT_EQ(spectrum_size(22050), 256u);
    EXPECT_EQ(spectrum_size(44099), 256u);
    EXPECT_EQ(spectrum_size(96000), 1024u);
    EXPECT_EQ(spectrum_size(96001), 2048u);
}

// For five rates, the analyzer's per-frame band energies are compared with a direct DFT of the
// same windowed mono mix.
TEST(ModernAnalysis, FramesMatchADirectTransform) {
    SpectrumAnalyzer analyzer;
    // Tones placed so that every rate lights several bands, plus noise.
    for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
        const std::size_t n = spectrum_size(rate);
        // The length is 2.25 frames, so with a hop of n / 2 the fifth frame covers only the tail.
        const std::size_t length = n * 2 + n / 4;  // a partial last frame
        std::vector<float> left(length), right(length);
        std::uint32_t noise = 99;
        for (std::size_t i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / rate;
            // Linear congruential noise: the top 23 bits are scaled into [-0.05, 0), added to the
            // left channel and subtracted from the right, so they cancel in the mono mix.
            noise = noise * 1664525u + 1013904223u;
            const double hiss = ((noise >> 9) / 8388608.0 - 1.0) * 0.05;
            left[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 100 * t) + 0.2 * std::sin(2 * kPi * 1500 * t) + hiss);
            right[i] = static_cast<float>(0.3 * std::sin(2 * kPi * 3000 * t) - hiss);
        }
        auto rows = analyzer.features(left, right, rate);
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 5u) << rate;  // ceil(2.25 n / (n / 2))
        for (std::size_t f = 0; f < rows->size(); ++f) {
            const auto expect = direct_frame(left, right, rate, n, f);
            double total = 0;
            for (double e : expect) total += e;
            for (std::size_t b = 0; b < 8; ++b) {
                // The tolerance is 1e-5 of the frame's total energy plus 1e-4 of the band's own
                // energy.
                EXPECT_NEAR((*rows)[f][b], expect[b], 1e-5 * total + 1e-4 * expect[b])
                    << rate << " frame " << f << " band " << b;
            }
        }
        // One frame alone equals the same frame of the whole analysis.
        auto one = analyzer.feature_frame(left, right, rate, 3);
        ASSERT_TRUE(one.ok());
        EXPECT_EQ(*one, (*rows)[3]);
    }
}

TEST(ModernAnalysis, SilenceAndCancellingChannelsGiveZeroRows) {
    SpectrumAnalyzer analyzer;
    std::vector<float> left(512), right(512), zeros(512, 0.0f);
    for (std::size_t i = 0; i < 512; ++i) {
        left[i] = static_cast<float>(std::sin(0.1 * i));
        right[i] = -left[i];
    }
    // Silence, and a right channel that negates the left, both mix to zero mono. Every band and
    // colour value is then zero, and the colour bytes are 40, 40, 40.
    for (const auto& [l, r] : {std::pair{&zeros, &zeros}, std::pair{&left, &right}}) {
        auto rows = analyzer.features(*l, *r, 44100);
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 2u);
        for (const FeatureRow& row : *rows) {
            EXPECT_EQ(row, FeatureRow{});
            EXPECT_EQ(color(row), FeatureRow{});
            EXPECT_EQ(color_bytes(row), (Rgb{40, 40, 40}));
        }
    }
    // Empty input yields zero rows rather than an error.
    EXPECT_EQ(analyzer.features({}, {}, 44100)->size(), 0u);
}

TEST(ModernAnalysis, InvalidInputFails) {
    SpectrumAnalyzer analyzer;
    std::vector<float> a(512, 0.1f), b(512, 0.1f), shorter(511, 0.1f);
    std::vector<float> with_nan = a;
    with_nan[0] = std::numeric_limits<float>::quiet_NaN();  // outside frame 1's window weight
    std::vector<float> with_inf = a;
    with_inf[300] = std::numeric_limits<float>::infinity();
    const struct {
        const std::vector<float>* left;
        const std::vector<float>* right;
        std::uint32_t rate;
    } cases[] = {{&a, &shorter, 44100}, {&a, &b, 0}, {&with_nan, &b, 44100}, {&a, &with_inf, 44100}};
    // Mismatched lengths, rate 0, a NaN and an infinity each fail both features and feature_frame,
    // and features reports the same message for each.
    for (const auto& c : cases) {
        auto rows = analyzer.features(*c.left, *c.right, c.rate);
        ASSERT_FALSE(rows.ok());
        EXPECT_STREQ(rows.error(), "Invalid Beta PCM or sample rate");
        EXPECT_FALSE(analyzer.feature_frame(*c.left, *c.right, c.rate, 1).ok());
    }
}

TEST(ModernAnalysis, BrightnessOnASixtyDecibelScale) {
    const struct {
        float energy;
        float brightness;
    } cases[] = {{1.0f, 1.0f}, {1e-3f, 0.25f}, {1e-6f, 0.0f}, {1e-9f, 0.0f}, {0.0f, 0.0f},
                 {-1.0f, 0.0f}, {100.0f, 1.0f}, {std::numeric_limits<float>::infinity(), 1.0f}};
    // Reading the cases: 1e-3 (-30 dB) gives 0.25 and 1e-6 (-60 dB) or less gives 0. Energy of 1
    // or more gives 1, as does infinity; zero and negative energy give 0, and a NaN band gives 0.
    for (const auto& c : cases) {
        FeatureRow row{};
        row[3] = c.energy;
        EXPECT_FLOAT_EQ(color(row)[3], c.brightness) << c.energy;
    }
    FeatureRow nan_row{};
    nan_row[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(color(nan_row)[0], 0.0f);
}

TEST(ModernAnalysis, ColourBytesMixTheBands) {
    const struct {
        FeatureRow row;
        Rgb bytes;
    } cases[] = {
        // Band 0 at -30 dB: brightness 0.25, red 0.5 * 0.25 * 6.5 * 0.269.
        {{1e-3f, 0, 0, 0, 0, 0, 0, 0}, {55, 40, 40}},
        // Every band at 0 dB: all three channels past 1.
        {{1, 1, 1, 1, 1, 1, 1, 1}, {255, 255, 255}},
        // Band 3 alone at -30 dB: green 0.429 * 0.25 * 6.5 * 0.308 = 0.2147.
        {{0, 0, 0, 1e-3f, 0, 0, 0, 0}, {40, 54, 40}},
        // Band 7 alone at 0 dB: blue 0.4 * 6.5 * 0.423 = 1.0998.
        {{0, 0, 0, 0, 0, 0, 0, 1}, {40, 40, 255}},
        // Band 0 alone at 0 dB: red raw 0.874 gives 222.
        {{1, 0, 0, 0, 0, 0, 0, 0}, {222, 40, 40}},
    };
    // From the cases, a channel byte behaves like the raw value times 255, truncated (0.874 gives
    // 222, 0.2147 gives 54), never below 40 and capped at 255.
    for (const auto& c : cases) EXPECT_EQ(color_bytes(c.row), c.bytes) << c.bytes[0] << " " << c.bytes[1];
}

}  // namespace

// Spectral colours of 512-frame windows: band layout, levels and the two
// stream variants, checked against a direct DFT and the colour formulas.
#include "engine/engines/expansion/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace kv::expansion {
namespace {

const double kPi = 3.14159265358979323846;

using Corners = std::array<std::array<std::uint32_t, 4>, 6>;
const Corners kCorners44100{{{0, 0, 1, 1}, {1, 1, 2, 5}, {2, 5, 17, 20}, {17, 20, 20, 43}, {20, 43, 62, 87},
                             {62, 87, 116, 232}}};
const Corners kCorners48000{{{0, 0, 1, 1}, {1, 1, 2, 5}, {2, 5, 16, 18}, {16, 18, 18, 39}, {18, 39, 57, 80},
                             {57, 80, 107, 213}}};
const std::array<double, 6> kGains{3.0, 1.7, 1.0, 1.2, 1.5, 1.2};
const std::array<double, 6> kHues{0.99, 0.0, 0.36, 0.44, 0.64, 0.66};

TEST(ExpansionSpectrum, BandCornersAndWeights) {
    // Each rate is checked against its own corner table; band edges for the two rates differ from
    // band 2 onward, while the first two bands coincide.
    for (const auto& [rate, corners] : {std::pair{44100u, kCorners44100}, std::pair{48000u, kCorners48000}}) {
        Spectrum s(rate);
        EXPECT_EQ(s.corner_bins(), corners) << rate;
        // Band 0 is bin 0 alone; band 1 is flat at bin 1 and falls over 2..4.
        for (std::size_t k = 0; k < 256; ++k) EXPECT_EQ(s.weights()[0][k], k == 0 ? 3.0 : 0.0) << k;
        EXPECT_EQ(s.weights()[1][0], 0.0);
        EXPECT_EQ(s.weights()[1][1], 1.7);
        // Band 1's corners are {1, 1, 2, 5}, so the falling edge spans bins 2..4 with fraction (k
        // - 2 + 1) / 4: bin 2 gives 1.7 * sqrt(1 - 1/4) and bin 4 gives 1.7 * sqrt(1 - 3/4).
        EXPECT_EQ(s.weights()[1][2], 1.7 * std::sqrt(0.75));
        EXPECT_EQ(s.weights()[1][4], 1.7 * std::sqrt(0.25));
        EXPECT_EQ(s.weights()[1][5], 0.0);
    }
    // At 44100 Hz band 3 rises over 17..19 and falls over 20..42: no flat part.
    Spectrum s(44100);
    EXPECT_EQ(s.weights()[3][16], 0.0);
    EXPECT_EQ(s.weights()[3][17], 1.2 * std::sqrt(0.25));
    EXPECT_EQ(s.weights()[3][19], 1.2 * std::sqrt(0.75));
    // Falling edge 20..42 has length 43 - 20 = 23 plus one, hence the divisor 24.
    EXPECT_EQ(s.weights()[3][20], 1.2 * std::sqrt(1.0 - 1.0 / 24.0));
    EXPECT_EQ(s.weights()[3][42], 1.2 * std::sqrt(1.0 - 23.0 / 24.0));
    EXPECT_EQ(s.weights()[3][43], 0.0);
    // The window is Hamming, 0.54 - 0.46 cos(2 pi j / 512): 0.08 at the ends and exactly 1.0 at
    // the centre bin 256.
    EXPECT_EQ(s.window()[0], 0.54 - 0.46);
    EXPECT_EQ(s.window()[256], 1.0);
}

// ---- A direct evaluation of the colour of a window ----

struct Reference {
    // Per-band weight for each of the 256 bins, zero outside a band's corners.
    std::array<std::array<double, 256>, 6> weights{};

    // Each corner row b0, b1, b2, b3 marks a rise over [b0, b1), a flat top at the band gain over
    // [b1, b2) and a fall over [b2, b3); an empty range such as b0 == b1 simply skips that part.
    explicit Reference(const Corners& corners) {
        for (std::size_t b = 0; b < 6; ++b) {
            const auto [b0, b1, b2, b3] = corners[b];
            for (std::uint32_t k = 0; k < 256; ++k) {
                if (k >= b0 && k < b1) {
                    weights[b][k] = kGains[b] * std::sqrt(double(k - b0 + 1) / double(b1 - b0 + 1));
                } else if (k >= b1 && k < b2) {
                    weights[b][k] = kGains[b];
                } else if (k >= b2 && k < b3) {
                    weights[b][k] = kGains[b] * std::sqrt(1.0 - double(k - b2 + 1) / double(b3 - b2 + 1));
                }
            }
        }
    }

    // Plain HSV to RGB with value fixed at 1, so the largest channel is always 1; p, q and t are
    // the standard sector terms.
    static std::array<double, 3> hsv(double h, double s) {
        const int sector = static_cast<int>(std::floor(h * 6)) % 6;
        const double f = h * 6 - std::floor(h * 6);
        const double p = 1 - s, q = 1 - s * f, t = 1 - s * (1 - f);
        const std::array<std::array<double, 3>, 6> table{
            {{1, t, p}, {q, 1, p}, {p, 1, t}, {p, q, 1}, {t, p, 1}, {1, p, q}}};
        return table[sector];
    }

    // Recomputes a colour from scratch with an O(N^2) DFT, mirroring the formulas Spectrum is
    // expected to use, so analyze can be compared channel by channel.
    std::array<int, 3> color(const std::array<double, 512>& s, bool tint) const {
        double ms = 0;
        for (double v : s) ms += v * v;
        ms /= 512;
        std::array<double, 256> m{};
        for (int k = 0; k < 256; ++k) {
            double re = 0, im = 0;
            for (int j = 0; j < 512; ++j) {
                const double w = (0.54 - 0.46 * std::cos(2 * kPi * j / 512)) * s[j];
                re += w * std::cos(2 * kPi * k * j / 512);
                im -= w * std::sin(2 * kPi * k * j / 512);
            }
            // Bin 0 has no imaginary part, so its magnitude is just |re|.
            m[k] = k == 0 ? std::abs(re) : std::hypot(re, im);
        }
        // Magnitudes are normalised by the peak bin; on an all-zero window c is 0 and the loop
        // below leaves every band energy at zero.
        const double c = *std::max_element(m.begin(), m.end());
        std::array<double, 6> e{};
        for (std::size_t b = 0; b < 6 && c > 0; ++b) {
            for (int k = 0; k < 256; ++k) e[b] += m[k] / c * weights[b][k];
        }
        // DBL_MIN keeps the division finite when every band energy is zero.
        const double d = std::max(DBL_MIN, *std::max_element(e.begin(), e.end()));
        std::array<int, 6> order{0, 1, 2, 3, 4, 5};
        // Bands are summed from strongest to weakest, ties kept in band order; the order changes
        // only rounding.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return e[a] / d > e[b] / d; });
        // Starting the tint sum at FLT_MIN makes silence take the coloured branch: atan2(0, 0)
        // gives hue 0 and saturation 0.3, i.e. rgb {1, 0.7, 0.7}, which level 0 then hides.
        double wsum = tint ? FLT_MIN : 0.0, x = 0, y = 0;
        for (int b : order) {
            // The 1.5 power favours the strongest bands when the hue vector is averaged.
            const double w = std::pow(e[b] / d, 1.5);
            wsum += w;
            x += w * std::cos(2 * kPi * kHues[b]);
            y += w * std::sin(2 * kPi * kHues[b]);
        }
        std::array<double, 3> rgb{0, 0, 0};
        if (wsum > 0) {
            double h = std::atan2(y, x) / (2 * kPi);
            if (h < 0) h += 1;
            // One band alone gives |(x, y)| == wsum and saturation 1; opposing hues shrink the
            // vector towards the floor of 0.3.
            rgb = hsv(h, std::clamp(0.7 * std::hypot(x, y) / wsum + 0.3, 0.0, 1.0));
        }
        double level = 0;
        if (ms > 0) {
            const double db = 10 * std::log10(ms);
            // Two linear pieces meeting at -36 dB: -50 dB maps to 0, -43 to 0.1, -36 to 0.2, and
            // -9 dB reaches 1 on the upper piece.
            level = std::clamp(db < -36 ? (db + 50) / 70 : (db + 36) * 0.8 / 27 + 0.2, 0.0, 1.0);
        }
        std::array<int, 3> out{};
        for (int ch = 0; ch < 3; ++ch) {
            if (tint) {
                // Blending with 0.2 grey means level 0 gives 51 on every channel.
                const double v = std::clamp((rgb[ch] * level + 0.2 * (1 - level)) * 255, 0.0, 255.0);
                // Stream B truncates and clears the low bits, 3 for red and blue and 2 for green;
                // silent 51 becomes 48 in each channel.
                out[ch] = static_cast<int>(v) & (ch == 1 ? 0xFC : 0xF8);
            } else {
                // Stream A rounds the hue colour to 8 bits before blending, then rounds again.
                const double c8 = std::round(rgb[ch] * 255) / 255;
                out[ch] = static_cast<int>(std::round((c8 * level + 0.2 * (1 - level)) * 255));
            }
        }
        return out;
    }
};

std::array<double, 512> tone(std::uint32_t rate, double hz, double amplitude, double offset = 0.0) {
    std::array<double, 512> s{};
    for (int j = 0; j < 512; ++j) {
        // The 1000-sample shift and 0.3 phase keep the window off a zero crossing; hz 0 with
        // amplitude 0 gives a constant offset, i.e. pure DC.
        s[j] = offset + amplitude * std::sin(2 * kPi * hz * (j + 1000) / rate + 0.3);
    }
    return s;
}

TEST(ExpansionSpectrum, SilenceIsDarkGrey) {
    Spectrum s(44100);
    const std::array<double, 512> zeros{};
    // Silence has ms 0, so level 0 and the plain 0.2 grey (51) in stream A.
    EXPECT_EQ(s.analyze(zeros, false).rgb, (std::array<std::uint8_t, 3>{51, 51, 51}));
    EXPECT_EQ(s.analyze(zeros, true).rgb, (std::array<std::uint8_t, 3>{48, 48, 48}));
}

// Tones in every band, loud and quiet, at both rates. The transform may
// differ from the direct sum in the last bits: stream A may move by one
// level, stream B by one quantisation step.
TEST(ExpansionSpectrum, ToneColoursMatchADirectEvaluation) {
    struct Case {
        double hz, amplitude, offset;
    };
    const Case cases[] = {{0, 0, 0.5},      {20, 0.9, 0},    {150, 0.7, 0},   {1000, 0.5, 0},  {1000, 0.02, 0},
                          {2500, 0.6, 0},   {5000, 0.5, 0},  {5000, 0.004, 0}, {12000, 0.3, 0}, {9000, 0.8, 0.1},
                          {300, 0.3, -0.2}, {19000, 0.5, 0}};
    for (std::uint32_t rate : {44100u, 48000u}) {
        Spectrum spectrum(rate);
        const Reference reference(rate == 44100 ? kCorners44100 : kCorners48000);
        for (const Case& c : cases) {
            const auto window = tone(rate, c.hz, c.amplitude, c.offset);
            for (bool tint : {false, true}) {
                const Color got = spectrum.analyze(window, tint);
                const std::array<int, 3> want = reference.color(window, tint);
                for (int ch = 0; ch < 3; ++ch) {
                    // Tolerance is one unit for stream A and one quantisation step for stream B: 4
                    // on green, 8 on red and blue.
                    const int step = !tint ? 1 : ch == 1 ? 4 : 8;
                    EXPECT_LE(std::abs(got.rgb[ch] - want[ch]), step)
                        << rate << " Hz, tone " << c.hz << " x " << c.amplitude << ", tint " << tint << ", channel "
                        << ch << ": " << int(got.rgb[ch]) << " vs " << want[ch];
                }
            }
        }
    }
}

// Hue and saturation back from a loud colour (value 1, so max channel 255).
std::pair<double, double> hue_saturation(const Color& c) {
    const double r = c.rgb[0] / 255.0, g = c.rgb[1] / 255.0, b = c.rgb[2] / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // hi is the HSV value; saturation is the spread relative to it, 0 for black.
    const double s = hi > 0 ? (hi - lo) / hi : 0;
    double h = 0;
    // Grey has no hue, so 0 is returned.
    if (hi == lo) return {0, s};
    // fmod keeps the red sector in (-6, 6); a negative hue is wrapped into [0, 1) below.
    if (hi == r) h = std::fmod((g - b) / (hi - lo), 6.0);
    else if (hi == g) h = (b - r) / (hi - lo) + 2;
    else h = (r - g) / (hi - lo) + 4;
    h /= 6;
    return {h < 0 ? h + 1 : h, s};
}

TEST(ExpansionSpectrum, PureTonesTakeTheirBandHue) {
    struct Case {
        double hz;
        double hue;
        double min_saturation;
    };
    Spectrum s(44100);
    // Flat parts of bands 1, 2 and 5 (band 3 has none at this rate and
    // overlaps band 4 everywhere). 150 Hz leaks into the rising edge of band 2.
    for (const Case c : {Case{150, 0.0, 0.85}, Case{1000, 0.36, 0.95}, Case{12000, 0.66, 0.95}}) {
        const Color color = s.analyze(tone(44100, c.hz, 0.5), false);
        const auto [hue, saturation] = hue_saturation(color);
        // Hue distance is taken around the circle, so 0.99 and 0.01 are 0.02 apart.
        EXPECT_NEAR(std::min(std::abs(hue - c.hue), 1 - std::abs(hue - c.hue)), 0.0, 0.02) << c.hz;
        EXPECT_GT(saturation, c.min_saturation) << c.hz;
    }
    // A DC offset lands in bin 0, band 0: red with a touch of blue.
    const Color dc = s.analyze(tone(44100, 0, 0, 0.5), false);
    EXPECT_EQ(dc.rgb[0], 255);
    // Low green confirms the red-to-blue side of the hue circle.
    EXPECT_LT(dc.rgb[1], 30);
}

TEST(ExpansionSpectrum, LevelSetsBrightness) {
    // -36 dB gives level 0.2 and -50 dB and below a plain dark grey.
    struct Case {
        double db;
        double level;
    };
    Spectrum s(44100);
    // A bin-centred tone: its mean square over the window is a^2 / 2. The
    // hue does not depend on the amplitude, so a loud copy gives the colour.
    auto window_at = [](double db) {
        // For a sine with a whole number of periods in the window the mean square is a^2 / 2, so
        // amplitude sqrt(2) * 10^(db / 20) gives exactly db.
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, db / 20);
        std::array<double, 512> w{};
        // Twelve whole periods over 512 samples centre the tone on bin 12.
        for (int j = 0; j < 512; ++j) w[j] = amplitude * std::sin(2 * kPi * 12 * j / 512);
        return w;
    };
    const Color full = s.analyze(window_at(-3), false);
    // At -3 dB the level clamps to 1, so the colour is the pure hue at value 1.
    EXPECT_EQ(std::max({full.rgb[0], full.rgb[1], full.rgb[2]}), 255);
    for (const Case c : {Case{-60, 0.0}, Case{-50, 0.0}, Case{-43, 0.1}, Case{-36, 0.2}, Case{-9, 1.0}, Case{-3, 1.0}}) {
        const Color color = s.analyze(window_at(c.db), false);
        for (int ch = 0; ch < 3; ++ch) {
            const double mix = full.rgb[ch] / 255.0 * c.level + 0.2 * (1 - c.level);
            // Half a unit covers rounding of the blended value, with a small margin for floating
            // error.
            EXPECT_NEAR(color.rgb[ch], mix * 255, 0.5 + 1e-6) << c.db << " channel " << ch;
        }
    }
}

}  // namespace
}  // namespace kv::expansion

// Mode 2 raster: coverage of the core and the soft envelope, colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/engines/modern/raster.h"

namespace {

using namespace kv::modern;

// Minimum thickness 4, envelope value ceiling 0.23, full desaturation, no grey or invert mix, both
// knees at (1, 1) so the amplitude curve is the identity, and the outer envelope on.
constexpr RasterStyle kModern{4.0f, 0.23f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, true};
// Margins of 10 display units above the band and 1 below, unflipped.
constexpr RowMap kMap{10.0f, 1.0f, false};

// The rasteriser's definition worked through in double precision.
struct Model {
    RasterStyle s;
    RowMap map;

    // Odd-symmetric piecewise-linear map of |v| through (0, 0), both knees and (1, 1).
    double curve(double v) const {
        const double a = std::fabs(v);
        double g;
        if (a <= s.knee0_in) {
            g = a * s.knee0_out / s.knee0_in;
        } else if (a <= s.knee1_in) {
            g = s.knee0_out + (a - s.knee0_in) / (s.knee1_in - s.knee0_in) * (s.knee1_out - s.knee0_out);
        } else {
            g = s.knee1_out + (a - s.knee1_in) / (1.0 - s.knee1_in) * (1.0 - s.knee1_out);
        }
        return v < 0 ? -g : g;
    }

    // Gives 1 across [lo, hi], 1 - t² over the envelope where t is the fraction of the way to its
    // edge, and 0 beyond. For example, lo = -0.2, lo_ext = -0.5 and y = -0.35 give t = 0.5 and
    // weight 0.75. An envelope edge equal to the core edge makes its branch unreachable, so no
    // zero width is divided by.
    static double fade(double y, double lo, double hi, double lo_ext, double hi_ext) {
        if (y >= lo && y <= hi) return 1.0;
        if (y > hi && y <= hi_ext) return 1.0 - std::pow((y - hi) / (hi_ext - hi), 2);
        if (y < lo && y >= lo_ext) return 1.0 - std::pow((y - lo) / (lo_ext - lo), 2);
        return 0.0;
    }

    // Round trip through hue, saturation and value: saturation is scaled by 1 - desaturation, and
    // value is remapped so 0.2 stays put and 1 goes to value_ceiling. Under the modern style, a
    // grey of 40/255 gives 0.2 + (0.156863 - 0.2) / 0.8 * 0.03 = 0.198382 on every channel.
    std::array<double, 3> envelope(double r, double g, double b) const {
        const double v = std::max({r, g, b});
        const double mn = std::min({r, g, b});
        const double d = v - mn;
        double sat = d / (v + 1e-10);
        double hue = 0.0;
        if (d > 1e-10) {
            if (r == v) {
                hue = std::fmod((g - b) / d + 6.0, 6.0) / 6.0;
            } else if (g == v) {
                hue = ((b - r) / d + 2.0) / 6.0;
            } else {
                hue = ((r - g) / d + 4.0) / 6.0;
            }
        }
        sat *= 1.0 - s.desaturation;
        const double value = 0.2 + (v - 0.2) / 0.8 * (s.value_ceiling - 0.2);
        std::array<double, 3> out;
        const double offsets[3] = {0.0, 2.0 / 3.0, 1.0 / 3.0};
        for (int c = 0; c < 3; ++c) {
            const double x = hue + offsets[c];
            const double k = std::clamp(std::fabs((x - std::floor(x)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
            out[c] = value * (1.0 - sat + sat * k);
        }
        return out;
    }

    // Pixel of raster row j, or nothing for rows outside the band.
    std::array<double, 4> pixel(const ColumnRecord& col, std::uint32_t j, std::uint32_t height, double scale) const {
        // p is the row centre in display-scale units; the band is [top_margin, scale -
        // bottom_margin), and y runs from +1 at its top to -1 at its bottom.
        const double p = scale * (j + 0.5) / height;
        if (!(p >= map.top_margin && p < scale - map.bottom_margin)) return {0, 0, 0, 1};
        const double t = (p - map.top_margin) / (scale - map.bottom_margin - map.top_margin);
        const double y = (0.5 - t) * 2.0;
        const double lo = curve(col.lo), hi = curve(col.hi), lo_ext = curve(col.lo_ext), hi_ext = curve(col.hi_ext);
        // Half the shortfall against min_thickness / scale widens each side: column 1 at scale 250
        // needs 0.016, so its zero-height core becomes 0.092..0.108.
        const double wc = std::max(0.0, s.min_thickness / scale - (hi - lo)) / 2.0;
        const double we = std::max(0.0, s.min_thickness / scale - (hi_ext - lo_ext)) / 2.0;
        // e fades the widened core through the widened envelope, and f fades the unwidened one
        // when outer_envelope is set. Where both are 0, the background takes invert_mix per
        // channel and alpha 1 - grey_mix.
        const double e = fade(y, lo - wc, hi + wc, lo_ext - we, hi_ext + we);
        const double f = s.outer_envelope ? fade(y, lo, hi, lo_ext, hi_ext) : 0.0;
        if (e == 0.0 && f == 0.0) return {s.invert_mix, s.invert_mix, s.invert_mix, 1.0 - s.grey_mix};
        const auto a = envelope(col.r, col.g, col.b);
        const double rgb[3] = {col.r, col.g, col.b};
        double c[3];
        // In the unwidened core f = 1 and the column colour shows, so column 0 under the modern
        // style gives bytes 204, 102, 51.
        for (int k = 0; k < 3; ++k) c[k] = (1 - f) * e * a[k] + f * rgb[k];
        const double mean = e * (a[0] + a[1] + a[2]) / 3.0;
        // With grey_mix and invert_mix both 0, as in the modern style, c passes through and alpha
        // is 1.
        for (double& v : c) v = s.grey_mix * mean + (1 - s.grey_mix) * v;
        const double m[3][3] = {
            {-0.40181, 1.17373, 0.22617}, {0.59763, 0.17409, 0.22882}, {0.59884, 1.17463, -0.77126}};
        std::array<double, 4> out;
        for (int k = 0; k < 3; ++k) {
            const double mc = m[k][0] * c[0] + m[k][1] * c[1] + m[k][2] * c[2];
            out[k] = (1 - s.invert_mix) * c[k] + s.invert_mix * (1 - mc);
        }
        out[3] = s.grey_mix * e + (1 - s.grey_mix);
        return out;
    }
};

// Fields are lo, hi, lo_ext, hi_ext, then r, g, b. Silence is byte 127 decoded, (127 / 255 - 0.5)
// * 2, with colour 40 / 255.
const ColumnRecord kColumns[] = {
    {-0.2f, 0.3f, -0.5f, 0.6f, 0.8f, 0.4f, 0.2f},        // core inside a wider envelope
    {0.1f, 0.1f, 0.05f, 0.3f, 0.1f, 0.7f, 0.9f},         // thinner than the minimum: widened
    {-0.0039216f, -0.0039216f, -0.0039216f, -0.0039216f, 0.1568627f, 0.1568627f, 0.1568627f},  // silence
    {-1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 0.0f},        // full scale
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},          // the record of an invalid column
    {-0.6f, -0.4f, -0.7f, 0.2f, 0.3f, 0.3f, 0.9f},       // envelope reaching across zero
};

// Scale equal to the height maps rows one to one onto band positions; scale 400 compresses or
// stretches them.
TEST(ModernRaster, ModernStyleMatchesTheDefinition) {
    const Model model{kModern, kMap};
    for (const std::uint32_t height : {63u, 250u, 300u}) {
        for (const float scale : {static_cast<float>(height), 400.0f}) {
            Raster raster;
            render_columns(kColumns, std::size(kColumns), height, kModern, kMap, scale, raster);
            ASSERT_EQ(raster.pixels.size(), std::size(kColumns) * height);
            for (std::uint32_t k = 0; k < std::size(kColumns); ++k) {
                for (std::uint32_t j = 0; j < height; ++j) {
                    const auto expect = model.pixel(kColumns[k], j, height, scale);
                    for (int ch = 0; ch < 4; ++ch) {
                        ASSERT_NEAR(raster.at(k, j)[ch], expect[ch], 2e-5)
                            << "column " << k << " row " << j << " channel " << ch << " height " << height;
                    }
                }
            }
        }
    }
}

// At scale and height 200, y = (0.5 - (p - 10) / 189) * 2 over rows 10 to 198. The core takes
// about 47 rows, the envelope's outer parts about 57, and black the rest. Rows between the core
// and the envelope edge are only counted, since their value is a fade.
TEST(ModernRaster, CoreShowsTheColumnColourAndTheEnvelopeFadesToBlack) {
    Raster raster;
    const ColumnRecord col = kColumns[0];
    render_columns({&col, 1}, 1, 200, kModern, kMap, 200.0f, raster);
    std::uint32_t core = 0, black = 0, between = 0;
    for (std::uint32_t j = 0; j < 200; ++j) {
        const double p = j + 0.5;
        const double y = (0.5 - (p - 10.0) / 189.0) * 2.0;
        const RasterPixel& px = raster.at(0, j);
        const std::uint8_t bytes[4] = {pixel_byte(px[0]), pixel_byte(px[1]), pixel_byte(px[2]), pixel_byte(px[3])};
        EXPECT_EQ(bytes[3], 255);
        if (p < 10.0 || p >= 199.0 || y > 0.6 || y < -0.5) {
            EXPECT_EQ(bytes[0] + bytes[1] + bytes[2], 0) << j;
            ++black;
        } else if (y >= -0.2 && y <= 0.3) {
            EXPECT_EQ(bytes[0], 204) << j;
            EXPECT_EQ(bytes[1], 102) << j;
            EXPECT_EQ(bytes[2], 51) << j;
            ++core;
        } else {
            ++between;
        }
    }
    EXPECT_GT(core, 40u);
    EXPECT_GT(black, 40u);
    EXPECT_GT(between, 40u);
}

// Full desaturation leaves only the maximum channel: pure red gives 0.2 + 0.8 / 0.8 * 0.03 = 0.23,
// and black gives 0.2 - 0.2 / 0.8 * 0.03 = 0.1925.
TEST(ModernRaster, EnvelopeIsADimGreyForEveryHue) {
    const struct {
        float r, g, b;
        float grey;
    } cases[] = {
        {1.0f, 0.0f, 0.0f, 0.23f}, {0.0f, 1.0f, 0.0f, 0.23f}, {0.2f, 0.4f, 1.0f, 0.23f},
        {0.0f, 0.0f, 0.0f, 0.1925f}, {0.8f, 0.8f, 0.8f, 0.2225f}, {40 / 255.0f, 40 / 255.0f, 40 / 255.0f, 0.198382f},
    };
    for (const auto& c : cases) {
        const auto a = envelope_color(c.r, c.g, c.b, kModern);
        for (float v : a) EXPECT_NEAR(v, c.grey, 1e-6f) << c.r << " " << c.g << " " << c.b;
    }
}

// These styles have bent knees, nonzero mixes and, in the first style, no outer envelope. At scale
// 150 and height 120, rows 0 to 4 and 118 to 119 lie outside the band.
TEST(ModernRaster, OtherStylesFollowTheSameDefinition) {
    const RasterStyle styles[] = {
        {8.0f, 0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.25f, 0.8f, 0.7f, false},
        {2.0f, 0.3f, 0.0f, 0.2f, 0.0f, 0.3f, 0.5f, 0.9f, 0.95f, true},
    };
    const RowMap map{6.0f, 3.0f, false};
    for (const RasterStyle& style : styles) {
        const Model model{style, map};
        Raster raster;
        render_columns(kColumns, std::size(kColumns), 120, style, map, 150.0f, raster);
        for (std::uint32_t k = 0; k < std::size(kColumns); ++k) {
            for (std::uint32_t j = 0; j < 120; ++j) {
                const auto expect = model.pixel(kColumns[k], j, 120, 150.0);
                for (int ch = 0; ch < 4; ++ch) {
                    ASSERT_NEAR(raster.at(k, j)[ch], expect[ch], 5e-5) << k << " " << j << " " << ch;
                }
            }
        }
    }
}

// With knees (0.5, 0.25) and (0.8, 0.7): 0.25 * 0.25 / 0.5 = 0.125, 0.25 + 0.1 / 0.3 * 0.45 = 0.4,
// and 0.7 + 0.1 / 0.2 * 0.3 = 0.85.
TEST(ModernRaster, AmplitudeCurveThroughTheKnees) {
    const RasterStyle s{4.0f, 0.23f, 1.0f, 0.0f, 0.0f, 0.5f, 0.25f, 0.8f, 0.7f, true};
    EXPECT_FLOAT_EQ(amplitude_curve(0.25f, s), 0.125f);
    EXPECT_FLOAT_EQ(amplitude_curve(0.6f, s), 0.4f);
    EXPECT_FLOAT_EQ(amplitude_curve(0.9f, s), 0.85f);
    EXPECT_FLOAT_EQ(amplitude_curve(-0.9f, s), -0.85f);
    EXPECT_FLOAT_EQ(amplitude_curve(1.0f, s), 1.0f);
    EXPECT_TRUE(std::isnan(amplitude_curve(std::numeric_limits<float>::quiet_NaN(), s)));
    for (float v : {-1.0f, -0.37f, 0.0f, 0.0039f, 0.5f, 1.0f}) EXPECT_EQ(amplitude_curve(v, kModern), v);
}

// Row 10 has p = 10.5, a fraction 0.5 / 89 into the 89-unit band, so y is just under 1.
TEST(ModernRaster, RowsOutsideTheBandHaveNoValue) {
    float y = 0.0f;
    // scale 100, height 100: rows 10 to 98 carry values from +1 down to -1.
    EXPECT_FALSE(row_value(9, 100, kMap, 100.0f, y));
    ASSERT_TRUE(row_value(10, 100, kMap, 100.0f, y));
    EXPECT_NEAR(y, (0.5 - 0.5 / 89.0) * 2.0, 1e-6);
    ASSERT_TRUE(row_value(98, 100, kMap, 100.0f, y));
    EXPECT_NEAR(y, (0.5 - 88.5 / 89.0) * 2.0, 1e-6);
    EXPECT_FALSE(row_value(99, 100, kMap, 100.0f, y));
    // Margins that leave no band: every row is empty.
    const RowMap closed{60.0f, 50.0f, false};
    for (std::uint32_t j = 0; j < 100; ++j) EXPECT_FALSE(row_value(j, 100, closed, 100.0f, y)) << j;
    const RowMap flipped{10.0f, 1.0f, true};
    ASSERT_TRUE(row_value(10, 100, flipped, 100.0f, y));
    EXPECT_NEAR(y, -(0.5 - 0.5 / 89.0) * 2.0, 1e-6);
}

// Centres lie at 1/6, 1/2 and 5/6, with channels scaled by 1/255 and interpolated linearly. At
// 0.25 the fraction past centre 0 is (0.25 - 1/6) * 3 = 0.25; at 4/6 the colour is half way from
// white to (255, 0, 51).
TEST(ModernRaster, ColoursInterpolateBetweenIntervalCentres) {
    const std::vector<Rgb> colors{{0, 0, 0}, {255, 255, 255}, {255, 0, 51}};
    const struct {
        float position;
        std::array<float, 3> expect;
    } cases[] = {
        {0.0f, {0, 0, 0}},             // before the first centre: the first colour
        {1.0f / 6.0f, {0, 0, 0}},      // centre of interval 0
        {0.25f, {0.25f, 0.25f, 0.25f}},
        {0.5f, {1, 1, 1}},             // centre of interval 1
        {4.0f / 6.0f, {1, 0.5f, 0.6f}},
        {1.0f, {1, 0, 0.2f}},          // past the last centre: the last colour
    };
    for (const auto& c : cases) {
        const auto got = sample_color(colors, c.position);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], c.expect[ch], 1e-6) << c.position << " " << ch;
    }
}

// Values are scaled by 255, rounded half away from zero and clamped to 0..255, with NaN giving 0.
// For example, 0.198382 becomes 50.59, so 51, and 127.5 / 255 becomes 128.
TEST(ModernRaster, BytesRoundHalfAwayFromZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value;
        std::uint8_t byte;
    } cases[] = {
        {0.0f, 0}, {1.0f, 255}, {-0.5f, 0}, {2.0f, 255}, {nan, 0}, {std::numeric_limits<float>::infinity(), 255},
        {0.198382f, 51}, {0.5f / 255.0f, 1}, {0.49f / 255.0f, 0}, {127.5f / 255.0f, 128}, {0.2f, 51},
    };
    std::vector<float> run;
    for (const auto& c : cases) {
        EXPECT_EQ(pixel_byte(c.value), c.byte) << c.value;
        run.push_back(c.value);
    }
    // The run converter gives the same bytes, in its vector and tail parts.
    std::uint32_t noise = 7;
    // A fixed linear congruential sequence pads the run to 1000 values in [-0.2, 1.2), reaching
    // both clamps.
    while (run.size() < 1000) {
        noise = noise * 1664525u + 1013904223u;
        run.push_back(static_cast<float>(noise >> 8) / 16777216.0f * 1.4f - 0.2f);
    }
    for (std::size_t length : {run.size(), std::size_t{37}, std::size_t{15}}) {
        std::vector<std::uint8_t> bytes(length);
        pixel_bytes({run.data(), length}, bytes.data());
        for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(bytes[i], pixel_byte(run[i])) << run[i];
    }
}

}  // namespace

// Brightness matching and its tables.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "SharedUi/BrightnessMatch.h"
#include "SharedUi/BrightnessTables.h"

namespace kelvane {
namespace {

// One coefficient a per mode, 0 to 12; lifted and the scale test derive expected gains from these
// values on their own, so tables that drift from them are caught.
constexpr double kCurve[13] = {0.8,      0.354891, 0.488054,  0.370114,  0.315833, 0.543166, 0.350632,
                               0.00767155, 0.0399361, 0.181441, 0.0160927, 0.110835, 0.506809};

// What the curve promises for one colour channel, independent of the tables.
int lifted(int c, int m, int mode) {
    // The mode indexes the array as given; callers here keep it in 0..12, while brightnessScale
    // itself clamps.
    const double a = kCurve[mode];
    // The gain falls from 1 + a as m nears 0 to exactly 1 at m = 255. For mode 0 with m = 60 it is
    // 1.8 / (1 + 0.8 x 60 / 255) = 1.8 / 1.188 ≈ 1.515.
    const double gain = (1.0 + a) / (1.0 + a * m / 255.0);
    // std::lround rounds halves away from zero, and the clamp keeps the result inside a byte; with
    // the gain above, c = 60, 30 and 15 give 91, 45 and 23.
    return std::clamp(static_cast<int>(std::lround(c * gain)), 0, 255);
}

// Builds a one-row ARGB image with one pixel per colour, left to right; it starts cleared to
// transparent and each given colour replaces its pixel.
juce::Image opaque(std::initializer_list<juce::Colour> colours) {
    juce::Image image(juce::Image::ARGB, static_cast<int>(colours.size()), 1, true);
    int x = 0;
    for (const auto& c : colours) image.setPixelAt(x++, 0, c);
    return image;
}

TEST(BrightnessTables, ScaleRunsFromNothingAtBlackToExactlyOneAtFullBrightness) {
    for (int mode = 0; mode < 13; ++mode) {
        SCOPED_TRACE(mode);
        // Zero at m = 0 rather than 1 + a, so black gets no gain.
        EXPECT_EQ(brightnessScale(mode, 0), 0.0f);
        EXPECT_EQ(brightnessScale(mode, 255), 1.0f);
        EXPECT_FLOAT_EQ(brightnessScale(mode, 1), static_cast<float>((1 + kCurve[mode]) / (1 + kCurve[mode] / 255)));
        // Non-increasing from m = 1 to 255: a darker maximum always gets at least the gain of a
        // brighter one.
        for (int m = 2; m < 256; ++m) EXPECT_LE(brightnessScale(mode, m), brightnessScale(mode, m - 1));
    }
    // Mode 0 at m = 51: 1 + 0.8 x 51 / 255 = 1.16, so the scale is 1.8 / 1.16.
    EXPECT_FLOAT_EQ(brightnessScale(0, 51), 1.8f / 1.16f);
    // Modes below 0 clamp to 0, and modes above 12 clamp to 12.
    EXPECT_EQ(brightnessScale(-2, 100), brightnessScale(0, 100));
    EXPECT_EQ(brightnessScale(40, 100), brightnessScale(12, 100));
}

TEST(BrightnessTables, ChannelTableRoundsHalvesAwayFromZeroAndClamps) {
    const auto& table = brightnessChannels();
    // Both calls must return the same object, so the table is not rebuilt on each call.
    EXPECT_EQ(&table, &brightnessChannels()); // built once
    // Sampled modes and maxima; c runs only up to m, as no channel exceeds its pixel's maximum, in
    // steps of 3.
    for (int mode : {0, 7, 12})
        for (int m : {1, 37, 128, 254, 255})
            for (int c = 0; c <= m; c += 3) {
                SCOPED_TRACE(testing::Message() << mode << "/" << m << "/" << c);
                EXPECT_EQ(table[mode][m][c], lifted(c, m, mode));
            }
    // The table also holds entries with c above m; mode 0 at m = 1 has a scale near 1.794, so c =
    // 255 overflows and clamps.
    EXPECT_EQ(table[0][1][255], 255); // 255 x 1.8 clamps
    EXPECT_EQ(scaleChannel(5, 0.5f), 3); // 2.5 rounds away from zero
    EXPECT_EQ(scaleChannel(3, 0.5f), 2);
    EXPECT_EQ(scaleChannel(200, 2.0f), 255);
}

TEST(BrightnessMatch, LiftsDimColoursAndKeepsBlackWhiteAndHue) {
    const juce::Colour dim(60, 30, 15), mid(0, 128, 200);
    // Black (m = 0), white and pure red (m = 255) must come out unchanged; dim and mid are lifted
    // by the gain of their brightest channel.
    const auto source = opaque({juce::Colours::black, juce::Colours::white, dim, mid, juce::Colour(255, 0, 0)});
    for (int mode = 0; mode < 13; ++mode) {
        SCOPED_TRACE(mode);
        const auto out = matchWaveformBrightness(source, mode);
        EXPECT_EQ(out.getPixelAt(0, 0), juce::Colours::black);
        EXPECT_EQ(out.getPixelAt(1, 0), juce::Colours::white);
        // Every channel of dim uses the gain for m = 60, its red channel, so the ratios between
        // its channels roughly hold.
        EXPECT_EQ(out.getPixelAt(2, 0), juce::Colour(static_cast<juce::uint8>(lifted(60, 60, mode)),
                                                     static_cast<juce::uint8>(lifted(30, 60, mode)),
                                                     static_cast<juce::uint8>(lifted(15, 60, mode))));
        // A zero channel stays zero under any gain; blue is mid's maximum, so it uses m = 200.
        EXPECT_EQ(out.getPixelAt(3, 0), juce::Colour(0, static_cast<juce::uint8>(lifted(128, 200, mode)),
                                                     static_cast<juce::uint8>(lifted(200, 200, mode))));
        EXPECT_EQ(out.getPixelAt(4, 0), juce::Colour(255, 0, 0)); // full brightness stays
        // The source still holds dim after each mode, so matching leaves its input alone.
        EXPECT_EQ(source.getPixelAt(2, 0), dim); // the source is not touched
    }
    // Mode 0 lifts the most: a dark brown whose brightest channel is 60 gains about 51 %.
    EXPECT_EQ(matchWaveformBrightness(source, 0).getPixelAt(2, 0), juce::Colour(91, 45, 23));
}

// Pixels are stored premultiplied; matching must lift the straight colour and keep alpha.
TEST(BrightnessMatch, TranslucentPixelsKeepTheirAlpha) {
    juce::Image source(juce::Image::ARGB, 3, 1, true);
    source.setPixelAt(0, 0, juce::Colour::fromRGBA(100, 50, 20, 128));
    source.setPixelAt(1, 0, juce::Colour::fromRGBA(0, 0, 0, 90));
    // pixel 2 stays fully transparent
    const auto out = matchWaveformBrightness(source, 0);

    // getPixelAt returns the unpremultiplied colour, so in0 and out0 are compared as straight
    // colours.
    const auto in0 = source.getPixelAt(0, 0), out0 = out.getPixelAt(0, 0);
    EXPECT_EQ(out0.getAlpha(), 128);
    EXPECT_GT(out0.getRed(), in0.getRed());
    EXPECT_NEAR(out0.getRed(), lifted(in0.getRed(), in0.getRed(), 0), 2); // premultiplied storage loses a little
    EXPECT_EQ(out.getPixelAt(1, 0).getAlpha(), 90);
    // A black pixel at alpha 90 has m = 0 and is skipped, keeping its alpha and its zero channels.
    EXPECT_EQ(out.getPixelAt(1, 0).getRed(), 0);
    // A fully transparent pixel stays all zero.
    EXPECT_EQ(out.getPixelAt(2, 0), juce::Colour(0x00000000));
}

// The definition, pixel by pixel through JUCE's colour accessors.
juce::Image matchedByColours(const juce::Image& source, int mode) {
    // Works on a copy, so the source is never written.
    juce::Image out = source.createCopy();
    // getPixelColour unpremultiplies the stored bytes and setPixelColour premultiplies them again,
    // so this reference takes the same round trip as any colour set through JUCE.
    juce::Image::BitmapData bits(out, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < bits.height; ++y)
        for (int x = 0; x < bits.width; ++x) {
            const auto c = bits.getPixelColour(x, y);
            const int m = std::max({c.getRed(), c.getGreen(), c.getBlue()});
            // Black and fully transparent pixels read as m = 0 and are left byte for byte,
            // matching brightnessScale's 0 there.
            if (m == 0) continue;
            const float gain = brightnessScale(mode, m);
            // Alpha is passed through, so only the colour is lifted.
            bits.setPixelColour(x, y, juce::Colour(scaleChannel(c.getRed(), gain), scaleChannel(c.getGreen(), gain),
                                                   scaleChannel(c.getBlue(), gain), c.getAlpha()));
        }
    return out;
}

// Both the copying and the into-target forms are checked against matchedByColours for every mode.
TEST(BrightnessMatch, EveryPixelOfEveryModeMatchesTheColourByColourDefinition) {
    // Random premultiplied pixels: a third opaque, a few transparent, the rest translucent.
    juce::Image source(juce::Image::ARGB, 64, 48, true);
    // The fixed seed gives the same pixels on every run.
    juce::Random random(5);
    {
        juce::Image::BitmapData bits(source, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < bits.height; ++y)
            for (int x = 0; x < bits.width; ++x) {
                const int kind = random.nextInt(10);
                // kind 0 to 2 (about 30 %) is opaque, 3 is transparent, and 4 to 9 take an alpha
                // from 1 to 254.
                const auto alpha = static_cast<juce::uint8>(kind < 3 ? 255 : kind == 3 ? 0 : 1 + random.nextInt(254));
                // setPixelColour premultiplies, so the stored bytes agree with their alpha.
                bits.setPixelColour(x, y, juce::Colour(static_cast<juce::uint8>(random.nextInt(256)),
                                                       static_cast<juce::uint8>(random.nextInt(256)),
                                                       static_cast<juce::uint8>(random.nextInt(256)), alpha));
            }
    }
    for (int mode = 0; mode < 13; ++mode) {
        SCOPED_TRACE(mode);
        const auto expected = matchedByColours(source, mode);
        // Created without clearing; the call must write every pixel for the byte comparison to
        // pass.
        juce::Image into(juce::Image::ARGB, 64, 48, false);
        matchWaveformBrightness(source, mode, into);
        const auto copy = matchWaveformBrightness(source, mode);
        const juce::Image::BitmapData e(expected, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData a(copy, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b(into, juce::Image::BitmapData::readOnly);
        int mismatches = 0;
        for (int y = 0; y < e.height; ++y) {
            // 64 pixels x 4 bytes is one ARGB row; raw bytes are compared, so premultiplied
            // rounding must match exactly, and each differing row counts once.
            mismatches += std::memcmp(e.getLinePointer(y), a.getLinePointer(y), 64 * 4) != 0;
            mismatches += std::memcmp(e.getLinePointer(y), b.getLinePointer(y), 64 * 4) != 0;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Goes past the colour-level test to bytes that setPixelColour would never write.
TEST(BrightnessMatch, EveryStoredAlphaAndChannelValueMatchesTheDefinition) {
    // Raw premultiplied bytes for every alpha and every channel value, even
    // channels above their alpha, as a careless writer might leave them.
    juce::Image source(juce::Image::ARGB, 256, 256, false);
    {
        juce::Image::BitmapData bits(source, juce::Image::BitmapData::writeOnly);
        for (int a = 0; a < 256; ++a)
            for (int c = 0; c < 256; ++c) {
                // Column c holds channel value c and row a holds alpha a, so every pair of the two
                // occurs.
                std::uint8_t* p = bits.getPixelPointer(c, a);
                p[0] = static_cast<std::uint8_t>(c);
                // The other two channels are derived from c so they differ from it; (c x 7) % 256
                // wraps to spread them.
                p[1] = static_cast<std::uint8_t>(c / 3);
                p[2] = static_cast<std::uint8_t>((c * 7) % 256);
                // The fourth byte is alpha.
                p[3] = static_cast<std::uint8_t>(a);
            }
    }
    // Three modes only: the lowest, a middle one and the highest.
    for (int mode : {0, 7, 12}) {
        SCOPED_TRACE(mode);
        const auto expected = matchedByColours(source, mode);
        const auto actual = matchWaveformBrightness(source, mode);
        const juce::Image::BitmapData e(expected, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData a(actual, juce::Image::BitmapData::readOnly);
        int mismatches = 0;
        // 256 pixels x 4 bytes per row.
        for (int y = 0; y < 256; ++y) mismatches += std::memcmp(e.getLinePointer(y), a.getLinePointer(y), 256 * 4) != 0;
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(BrightnessMatch, NullSourceGivesNullAndModesAreClamped) {
    // A null source gives a null result.
    EXPECT_TRUE(matchWaveformBrightness(juce::Image(), 3).isNull());
    juce::Image target = opaque({juce::Colours::grey});
    // The into-target form turns a valid target null as well.
    matchWaveformBrightness(juce::Image(), 3, target);
    EXPECT_TRUE(target.isNull());

    const auto source = opaque({juce::Colour(40, 40, 40)});
    // Mode 99 behaves as 12, and -5 as 0.
    EXPECT_EQ(matchWaveformBrightness(source, 99).getPixelAt(0, 0), matchWaveformBrightness(source, 12).getPixelAt(0, 0));
    EXPECT_EQ(matchWaveformBrightness(source, -5).getPixelAt(0, 0), matchWaveformBrightness(source, 0).getPixelAt(0, 0));
}

TEST(BrightnessMatch, IntoATargetReusesItOnlyWhenNobodyElseHoldsIt) {
    const auto source = opaque({juce::Colour(60, 30, 15), juce::Colour(10, 20, 30)});
    const auto expected = matchWaveformBrightness(source, 5);

    juce::Image target(juce::Image::ARGB, 2, 1, true);
    // Records where the unshared target's pixels live, to check that the call writes into them
    // rather than allocating.
    const auto* pixels = juce::Image::BitmapData(target, juce::Image::BitmapData::readOnly).data;
    matchWaveformBrightness(source, 5, target);
    EXPECT_EQ(juce::Image::BitmapData(target, juce::Image::BitmapData::readOnly).data, pixels);
    for (int x = 0; x < 2; ++x) EXPECT_EQ(target.getPixelAt(x, 0), expected.getPixelAt(x, 0));

    // Copying a juce::Image shares its pixel data, so target now has a second holder.
    const juce::Image shown = target; // the view holds the previous result
    const auto brighter = opaque({juce::Colour(120, 60, 30), juce::Colour(10, 20, 30)});
    // With a second holder present, the call must give target new pixels and leave shown's
    // untouched.
    matchWaveformBrightness(brighter, 5, target);
    // Image equality compares the shared pixel data, so false means target was replaced.
    EXPECT_FALSE(target == shown);
    EXPECT_EQ(shown.getPixelAt(0, 0), expected.getPixelAt(0, 0));
    EXPECT_EQ(target.getPixelAt(0, 0), matchWaveformBrightness(brighter, 5).getPixelAt(0, 0));

    // A source of another pixel format is matched colour by colour, never
    // copied byte for byte into the ARGB target.
    juce::Image rgb(juce::Image::RGB, 2, 1, true);
    // The same colours as source in an opaque RGB image, so the result must equal the ARGB
    // source's.
    rgb.setPixelAt(0, 0, juce::Colour(60, 30, 15));
    rgb.setPixelAt(1, 0, juce::Colour(10, 20, 30));
    juce::Image argbTarget(juce::Image::ARGB, 2, 1, true);
    matchWaveformBrightness(rgb, 5, argbTarget);
    for (int x = 0; x < 2; ++x) EXPECT_EQ(argbTarget.getPixelAt(x, 0), expected.getPixelAt(x, 0));
}

} // namespace
} // namespace kelvane

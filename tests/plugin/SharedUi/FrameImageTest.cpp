// Engine RGBA bytes to a JUCE image.
#include <cstring>

#include <gtest/gtest.h>

#include "SharedUi/FrameImage.h"

namespace kelvane {
namespace {

// The raw premultiplied bytes of pixel (x, y): blue, green, red, alpha.
std::array<int, 4> rawPixel(const juce::Image& image, int x, int y) {
    // Reading through BitmapData bypasses getPixelAt's unpremultiply, so the premultiplied bytes
    // are seen as stored.
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
    const std::uint8_t* p = bits.getPixelPointer(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Flattens RGBA quads into one byte buffer in the given order, 4 bytes per pixel.
std::vector<std::uint8_t> pixels(std::initializer_list<std::array<std::uint8_t, 4>> rgba) {
    std::vector<std::uint8_t> out;
    for (const auto& p : rgba) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FrameImage, ConvertsStraightRgbaToPremultipliedArgb) {
    struct Case {
        std::array<std::uint8_t, 4> rgba;
        // Stored bytes are in reverse channel order and premultiplied by (c x a + 127) >> 8, with
        // opaque and transparent pixels handled apart.
        std::array<int, 4> bgra; // stored bytes
    };
    // At alpha 128, red 255 gives (32640 + 127) >> 8 = 127, green 128 gives 64 and blue 1 gives 0;
    // at alpha 1, red 200 gives (200 + 127) >> 8 = 1.
    const Case cases[] = {
        {{10, 200, 30, 255}, {30, 200, 10, 255}},     // opaque: colours unchanged
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
        {{0, 0, 0, 255}, {0, 0, 0, 255}},
        {{250, 120, 9, 0}, {0, 0, 0, 0}},             // transparent: all zero
        {{255, 128, 1, 128}, {(1 * 128 + 127) >> 8, (128 * 128 + 127) >> 8, (255 * 128 + 127) >> 8, 128}},
        {{200, 100, 50, 1}, {0, 0, 1, 1}},
        {{255, 255, 255, 254}, {253, 253, 253, 254}},  // (255 x 254 + 127) >> 8
    };
    // All cases sit side by side in one row, one pixel each.
    std::vector<std::uint8_t> rgba;
    for (const auto& c : cases) rgba.insert(rgba.end(), c.rgba.begin(), c.rgba.end());
    const int width = static_cast<int>(std::size(cases));

    // A null target; rgbaToImage must create the image.
    juce::Image image;
    rgbaToImage(rgba, width, 1, image);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getFormat(), juce::Image::ARGB);
    for (int x = 0; x < width; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(rawPixel(image, x, 0), cases[x].bgra);
    }
}

TEST(FrameImage, LongRowsOfMixedPixelsFollowTheSameRule) {
    // Runs of opaque pixels with translucent and transparent ones between them,
    // at an odd width, so every alignment of a run occurs.
    constexpr int width = 203, height = 7;
    // 4 bytes per pixel, with rows packed one after another.
    std::vector<std::uint8_t> rgba(width * height * 4);
    juce::Random random(9);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>(random.nextInt(256));
        // kind 0 to 8 (75 %) is opaque, 9 is transparent, and 10 and 11 take any alpha from 0 to
        // 255.
        const int kind = random.nextInt(12);
        rgba[i + 3] = static_cast<std::uint8_t>(kind < 9 ? 255 : kind == 9 ? 0 : random.nextInt(256));
    }
    juce::Image image;
    rgbaToImage(rgba, width, height, image);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgba[static_cast<std::size_t>((y * width + x) * 4)];
            const int a = p[3];
            // Alpha 255 keeps c exactly because the general rule would change it: 255 x 255 + 127
            // = 65152, and 65152 >> 8 is 254.
            const auto premultiplied = [a](int c) { return a == 255 ? c : a == 0 ? 0 : (c * a + 127) >> 8; };
            // Stored order is blue, green, red, alpha, so the source's colour bytes go in reverse
            // with alpha last.
            const std::array<int, 4> expected{premultiplied(p[2]), premultiplied(p[1]), premultiplied(p[0]), a};
            // Counts each pixel whose four bytes differ.
            wrong += rawPixel(image, x, y) != expected;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(FrameImage, RowsRunTopToBottom) {
    const auto rgba = pixels({{1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}, {4, 0, 0, 255}, {5, 0, 0, 255},
                              {6, 0, 0, 255}});
    juce::Image image;
    // Six pixels at width 3 fill two rows, and the first three go to the top row.
    rgbaToImage(rgba, 3, 2, image);
    ASSERT_EQ(image.getWidth(), 3);
    ASSERT_EQ(image.getHeight(), 2);
    EXPECT_EQ(image.getPixelAt(0, 0).getRed(), 1);
    EXPECT_EQ(image.getPixelAt(2, 0).getRed(), 3);
    EXPECT_EQ(image.getPixelAt(0, 1).getRed(), 4);
    EXPECT_EQ(image.getPixelAt(2, 1).getRed(), 6);
}

TEST(FrameImage, ReusesAnUnsharedTargetAndNeverWritesIntoASharedOne) {
    const auto red = pixels({{255, 0, 0, 255}, {255, 0, 0, 255}});
    const auto blue = pixels({{0, 0, 255, 255}, {0, 0, 255, 255}});
    juce::Image target;
    rgbaToImage(red, 2, 1, target);
    // The first result's pixel address, kept to see whether the next call reuses it.
    const juce::Image::BitmapData before(target, juce::Image::BitmapData::readOnly);
    const auto* pixelsBefore = before.data;

    rgbaToImage(blue, 2, 1, target); // unshared, same size: written in place
    EXPECT_EQ(juce::Image::BitmapData(target, juce::Image::BitmapData::readOnly).data, pixelsBefore);
    EXPECT_EQ(target.getPixelAt(1, 0), juce::Colours::blue);

    // The copy shares the pixel data, so target is now held twice.
    const juce::Image view = target; // a view still shows this one
    // With a second holder, the conversion must give target fresh pixels.
    rgbaToImage(red, 2, 1, target);
    EXPECT_FALSE(target == view);
    // The earlier holder keeps the blue frame.
    EXPECT_EQ(view.getPixelAt(0, 0), juce::Colours::blue);
    EXPECT_EQ(target.getPixelAt(0, 0), juce::Colours::red);

    rgbaToImage(pixels({{0, 255, 0, 255}}), 1, 1, target); // new size: new image
    EXPECT_EQ(target.getWidth(), 1);
    EXPECT_EQ(target.getPixelAt(0, 0), juce::Colour(0, 255, 0));

    juce::Image rgbTarget(juce::Image::RGB, 2, 1, true); // wrong format: replaced
    rgbaToImage(red, 2, 1, rgbTarget);
    EXPECT_EQ(rgbTarget.getFormat(), juce::Image::ARGB);
}

TEST(FrameImage, AnRgbFrameHoldsExactlyWhatItsArgbFrameShowsOverBlack) {
    // Opaque, translucent and transparent pixels at an odd width, two rows
    // only opaque, and a last row that the bytes only half fill.
    constexpr int width = 203, height = 5;
    // Four full rows plus width / 2 = 101 pixels of the fifth, so the last 102 pixels have no
    // bytes.
    std::vector<std::uint8_t> rgba(width * (height - 1) * 4 + width / 2 * 4);
    juce::Random random(17);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>(random.nextInt(256));
        const int kind = random.nextInt(4);
        // Byte offsets from width x 4 up to width x 3 x 4 are rows 1 and 2, which are made fully
        // opaque.
        const bool opaqueRow = i >= width * 4 && i < width * 3 * 4;
        // Elsewhere kind 2 and 3 is opaque, 0 is transparent, and 1 takes any alpha.
        rgba[i + 3] = static_cast<std::uint8_t>(opaqueRow || kind > 1 ? 255 : kind == 0 ? 0 : random.nextInt(256));
    }
    juce::Image argb, rgb;
    rgbaToImage(rgba, width, height, argb);
    // The format argument asks for an RGB image; without it the result is ARGB.
    rgbaToImage(rgba, width, height, rgb, juce::Image::RGB);
    ASSERT_EQ(rgb.getFormat(), juce::Image::RGB);

    // The view draws an ARGB frame over black; an RGB one it copies.
    juce::Image shownArgb(juce::Image::RGB, width, height, false), shownRgb(juce::Image::RGB, width, height, false);
    {
        juce::Graphics g(shownArgb);
        g.fillAll(juce::Colours::black);
        g.drawImageAt(argb, 0, 0);
    }
    {
        juce::Graphics g(shownRgb);
        // An RGB image has no alpha, so drawing it must cover every white pixel.
        g.fillAll(juce::Colours::white); // none of it may show through
        g.drawImageAt(rgb, 0, 0);
    }
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            differing += shownArgb.getPixelAt(x, y) != shownRgb.getPixelAt(x, y);
            // The RGB frame must also hold, pixel for pixel, the ARGB frame as composited over
            // black.
            differing += shownArgb.getPixelAt(x, y) != rgb.getPixelAt(x, y);
        }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(rgb.getPixelAt(width - 1, height - 1), juce::Colours::black); // beyond the bytes

    // Reused in place while unshared and of the same format; an ARGB target is replaced.
    const auto* before = juce::Image::BitmapData(rgb, juce::Image::BitmapData::readOnly).data;
    rgbaToImage(rgba, width, height, rgb, juce::Image::RGB);
    EXPECT_EQ(juce::Image::BitmapData(rgb, juce::Image::BitmapData::readOnly).data, before);
    // The ARGB image given as target with RGB asked for is replaced by an RGB image.
    rgbaToImage(rgba, width, height, argb, juce::Image::RGB);
    EXPECT_EQ(argb.getFormat(), juce::Image::RGB);
}

TEST(FrameImage, OpaqueRunsWithOneOtherPixelAnywhereConvertToRgbByTheRule) {
    // Long opaque rows go sixteen pixels at a time; one translucent or
    // transparent pixel at each place of such a group, or in the rest of
    // the row, must not disturb its neighbours. Row 0 is opaque throughout.
    constexpr int width = 203;
    // 203 = 12 x 16 + 11, so columns 192 to 202 are the rest of the row; the list puts a pixel at
    // the start, middle and end of groups and inside that rest.
    const int odd[] = {0, 1, 3, 4, 11, 12, 15, 16, 17, 47, 48, 63, 64, 190, 191, 192, 201, 202};
    // Row 0 is opaque, then one transparent and one translucent row per position: 1 + 2 x 18 = 37
    // rows.
    const int height = 1 + 2 * static_cast<int>(std::size(odd));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height) * 4);
    juce::Random random(41);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>(random.nextInt(256));
        rgba[i + 3] = 255;
    }
    for (std::size_t k = 0; k < std::size(odd); ++k) {
        // Row 1 + 2k gets a transparent pixel at column odd[k], and row 2 + 2k a translucent one
        // with alpha 1 to 254.
        rgba[static_cast<std::size_t>((1 + 2 * k) * width + odd[k]) * 4 + 3] = 0;
        rgba[static_cast<std::size_t>((2 + 2 * k) * width + odd[k]) * 4 + 3] = static_cast<std::uint8_t>(1 + random.nextInt(254));
    }
    const auto expectRule = [&](const juce::Image& image) {
        const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = &rgba[static_cast<std::size_t>(y * width + x) * 4];
                const int a = p[3];
                // The expected value is the colour over black; alpha 0 needs no special case, as
                // 127 >> 8 is 0.
                const auto over = [a](int c) { return a == 255 ? c : (c * a + 127) >> 8; };
                const std::uint8_t* q = bits.getPixelPointer(x, y);
                // Only the three colour bytes are compared, in reverse of the source's order.
                wrong += std::array<int, 3>{q[0], q[1], q[2]} != std::array<int, 3>{over(p[2]), over(p[1]), over(p[0])};
            }
        EXPECT_EQ(wrong, 0);
    };
    juce::Image full;
    rgbaToImage(rgba, width, height, full, juce::Image::RGB);
    expectRule(full);

    // The same rows reached by moving a picture along: its newest 190
    // columns converted anew.
    std::vector<std::uint8_t> shifted(rgba.size());
    for (int y = 0; y < height; ++y)
        std::memcpy(&shifted[static_cast<std::size_t>(y * width + 13) * 4], &rgba[static_cast<std::size_t>(y * width) * 4],
                    static_cast<std::size_t>(width - 13) * 4);
    juce::Image previous, moved;
    rgbaToImage(shifted, width, height, previous, juce::Image::RGB);
    // Moving 13 columns left keeps previous's columns 13 to 25, which are rgba's 0 to 12, and
    // converts rgba's remaining 190 columns anew.
    ASSERT_TRUE(moveRgbImage(previous, 13, 190, rgba, width, height, moved));
    expectRule(moved);
}

TEST(FrameImage, AnRgbImageMovedAlongHoldsWhatAConversionInFullDoes) {
    // A picture of random opaque, translucent and transparent pixels, moved
    // `shift` columns left with its newest `redrawn` columns drawn anew.
    constexpr int width = 203, height = 4;
    juce::Random random(29);
    // Shares the seeded generator, so each call draws new pixels: half opaque, a quarter
    // transparent, a quarter any alpha.
    const auto randomPixels = [&](std::size_t count) {
        std::vector<std::uint8_t> out(count * 4);
        for (std::size_t i = 0; i < out.size(); i += 4) {
            for (int c = 0; c < 3; ++c) out[i + c] = static_cast<std::uint8_t>(random.nextInt(256));
            const int kind = random.nextInt(4);
            out[i + 3] = static_cast<std::uint8_t>(kind > 1 ? 255 : kind == 0 ? 0 : random.nextInt(256));
        }
        return out;
    };
    const std::vector<std::uint8_t> first = randomPixels(width * height);
    juce::Image previous;
    rgbaToImage(first, width, height, previous, juce::Image::RGB);

    struct Case {
        int shift, redrawn;
    };
    // Each shift is at most its redrawn count; {0, 66} redraws without moving, {5, 5} keeps 198
    // columns, and {40, 203} redraws everything.
    for (const Case c : {Case{1, 67}, Case{0, 66}, Case{5, 5}, Case{40, 203}, Case{3, 70}}) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << ", redrawn " << c.redrawn);
        std::vector<std::uint8_t> next(first.size());
        const std::vector<std::uint8_t> fresh = randomPixels(static_cast<std::size_t>(c.redrawn) * height);
        // Columns carried over from the previous picture.
        const int kept = width - c.redrawn;
        for (int y = 0; y < height; ++y) {
            // Each row of next is first's columns from shift on, then the fresh ones; for {1, 67}
            // that is first's columns 1 to 136 followed by 67 new pixels.
            std::memcpy(&next[static_cast<std::size_t>(y * width) * 4], &first[static_cast<std::size_t>(y * width + c.shift) * 4],
                        static_cast<std::size_t>(kept) * 4);
            std::memcpy(&next[static_cast<std::size_t>(y * width + kept) * 4], &fresh[static_cast<std::size_t>(y * c.redrawn) * 4],
                        static_cast<std::size_t>(c.redrawn) * 4);
        }
        juce::Image moved, full;
        // moved must match a full conversion of next pixel for pixel.
        ASSERT_TRUE(moveRgbImage(previous, c.shift, c.redrawn, next, width, height, moved));
        rgbaToImage(next, width, height, full, juce::Image::RGB);
        int differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) differing += moved.getPixelAt(x, y) != full.getPixelAt(x, y);
        EXPECT_EQ(differing, 0);
    }

    // What cannot be moved along: another size or format, more columns
    // moved than drawn anew, or the previous image itself as the target.
    const std::vector<std::uint8_t> same = first;
    juce::Image target, argb, narrower;
    // An ARGB image of the right size, for the format check.
    rgbaToImage(first, width, height, argb);
    rgbaToImage(first, width - 1, height, narrower, juce::Image::RGB);
    EXPECT_FALSE(moveRgbImage(argb, 1, 67, same, width, height, target));
    EXPECT_FALSE(moveRgbImage(narrower, 1, 67, same, width, height, target));
    // Shift 68 with 67 redrawn keeps 136 columns from column 68 on, which would reach column 203
    // of a picture 203 wide.
    EXPECT_FALSE(moveRgbImage(previous, 68, 67, same, width, height, target));
    // Sixteen bytes hold only four pixels for the full size.
    EXPECT_FALSE(moveRgbImage(previous, 1, 67, std::vector<std::uint8_t>(16), width, height, target));
    // alias shares previous's pixel data, so as a target it is the previous image itself.
    juce::Image alias = previous;
    EXPECT_FALSE(moveRgbImage(previous, 1, 67, same, width, height, alias));
}

TEST(FrameImage, StackedBandsMovedAlongEachTheirOwnWayHoldWhatAConversionInFullDoes) {
    // Three bands of 3 rows (the lanes of a stacked frame): each moves its
    // own number of columns with its own newest columns drawn anew, or is
    // drawn anew in full ({0, width}).
    constexpr int width = 131, band = 3, height = 3 * band;
    juce::Random random(41);
    const auto randomPixels = [&](std::size_t count) {
        std::vector<std::uint8_t> out(count * 4);
        for (std::size_t i = 0; i < out.size(); i += 4) {
            for (int c = 0; c < 3; ++c) out[i + c] = static_cast<std::uint8_t>(random.nextInt(256));
            // About a third of pixels take any alpha; the rest are opaque.
            out[i + 3] = static_cast<std::uint8_t>(random.nextInt(3) == 0 ? random.nextInt(256) : 255);
        }
        return out;
    };
    const std::vector<std::uint8_t> first = randomPixels(width * height);
    juce::Image previous;
    rgbaToImage(first, width, height, previous, juce::Image::RGB);

    // One BandMove per band, top to bottom; {0, width} keeps no columns.
    const std::vector<std::vector<BandMove>> cases = {
        {{1, 67}, {2, 68}, {0, width}},
        {{0, width}, {3, 3}, {0, 66}},
        {{9, 70}, {9, 70}, {9, 70}},
    };
    for (const auto& moves : cases) {
        SCOPED_TRACE(testing::Message() << "top band " << moves[0].shift << "/" << moves[0].redrawn);
        std::vector<std::uint8_t> next = randomPixels(width * height); // drawn anew everywhere first
        for (int y = 0; y < height; ++y) {
            // y / band picks the row's band: rows 0 to 2 belong to the top one.
            const BandMove m = moves[static_cast<std::size_t>(y / band)];
            std::memcpy(&next[static_cast<std::size_t>(y * width) * 4], &first[static_cast<std::size_t>(y * width + m.shift) * 4],
                        static_cast<std::size_t>(width - m.redrawn) * 4);
        }
        juce::Image moved, full;
        ASSERT_TRUE(moveRgbBands(previous, moves, band, next, width, height, moved));
        rgbaToImage(next, width, height, full, juce::Image::RGB);
        int differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) differing += moved.getPixelAt(x, y) != full.getPixelAt(x, y);
        EXPECT_EQ(differing, 0);
    }

    // Bands that do not fill the height, or one impossible move among them.
    juce::Image target;
    // Two bands of 3 rows cover only 6 of the 9 rows.
    EXPECT_FALSE(moveRgbBands(previous, {{1, 67}, {1, 67}}, band, first, width, height, target));
    // Three bands of 4 rows would cover 12 rows.
    EXPECT_FALSE(moveRgbBands(previous, {{1, 67}, {1, 67}, {1, 67}}, band + 1, first, width, height, target));
    // No bands at all.
    EXPECT_FALSE(moveRgbBands(previous, {}, band, first, width, height, target));
    // The middle band moves more columns than it redraws.
    EXPECT_FALSE(moveRgbBands(previous, {{1, 67}, {68, 67}, {1, 67}}, band, first, width, height, target));
    // The middle band redraws more columns than the width.
    EXPECT_FALSE(moveRgbBands(previous, {{1, 67}, {0, width + 1}, {1, 67}}, band, first, width, height, target));
}

TEST(FrameImage, MissingPixelsAreOpaqueBlackAndEmptySizesGiveNoImage) {
    juce::Image image;
    const auto partial = pixels({{9, 9, 9, 255}, {8, 8, 8, 255}, {7, 7, 7, 255}}); // 3 of 6 pixels, then 2 stray bytes
    auto withStray = partial;
    withStray.push_back(200);
    withStray.push_back(200);
    // 14 bytes for a 2 x 3 image: three whole pixels and 2 stray bytes.
    rgbaToImage(withStray, 2, 3, image);
    ASSERT_EQ(image.getHeight(), 3);
    // The third pixel lands at (0, 1), since rows are 2 pixels wide.
    EXPECT_EQ(image.getPixelAt(0, 1), juce::Colour(7, 7, 7));
    // The fourth pixel has only two stray bytes and reads as opaque black, like every pixel after
    // it.
    EXPECT_EQ(image.getPixelAt(1, 1), juce::Colours::black);
    EXPECT_EQ(image.getPixelAt(1, 2), juce::Colours::black);

    // No bytes at all give a 4 x 4 image of opaque black.
    rgbaToImage({}, 4, 4, image);
    EXPECT_EQ(image.getPixelAt(3, 3), juce::Colours::black);

    // A zero or negative dimension makes the target null even though it held an image.
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 4}}) {
        rgbaToImage(partial, w, h, image);
        EXPECT_TRUE(image.isNull());
    }
}

} // namespace
} // namespace kelvane

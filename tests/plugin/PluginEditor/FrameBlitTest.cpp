// Copying opaque frames straight into the software renderer's target: every
// byte of the target as JUCE's own image fill leaves it, for the contexts a
// window's repaint makes (back buffer offsets, lists of clip rectangles,
// components' origins), and no copy at all where that cannot hold.
#include <cstring>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "PluginEditor/FrameBlit.h"

namespace kelvane {
namespace {

// Every pixel a colour of its own, so a shifted row or column cannot hide.
juce::Image distinctPixels(juce::Image::PixelFormat format, int width, int height) {
    juce::Image image(format, width, height, false, juce::SoftwareImageType());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(x * 7 + y), static_cast<juce::uint8>(y * 29 + 3),
                                                static_cast<juce::uint8>(x >> 3 ^ y << 4), juce::uint8{255}));
    return image;
}

// A target full of noise, so that any pixel written outside the clip shows.
juce::Image noiseTarget(juce::Image::PixelFormat format, int width, int height) {
    juce::Image image(format, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
    juce::Random random(5);
    for (int y = 0; y < height; ++y)
        random.fillBitsRandomly(bits.getLinePointer(y), static_cast<std::size_t>(width * bits.pixelStride));
    return image;
}

// Bytes of the two targets' pixels that differ.
int differingBytes(const juce::Image& a, const juce::Image& b) {
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int i = 0; i < a.getWidth() * da.pixelStride; ++i) n += da.getLinePointer(y)[i] != db.getLinePointer(y)[i];
    return n;
}

// A window repaint's context: the back buffer at an offset, a list of areas.
struct Context {
    juce::Point<int> origin;
    juce::RectangleList<int> clip;
    std::function<void(juce::Graphics&)> prepare; // what a component's paint does first
};

// Draws through `draw` into a copy of `target` in the given context.
juce::Image drawn(const juce::Image& target, const Context& c, const std::function<void(juce::Graphics&)>& draw) {
    juce::Image out = target.createCopy();
    juce::LowLevelGraphicsSoftwareRenderer renderer(out, c.origin, c.clip);
    juce::Graphics g(renderer);
    if (c.prepare) c.prepare(g);
    draw(g);
    return out;
}

// JUCE's own fill of the columns, as the view draws them without the copy.
void juceFill(juce::Graphics& g, const juce::Image& image, int x0, int sx, int cw) {
    juce::Graphics::ScopedSaveState saved(g);
    g.setFillType(juce::FillType(image, juce::AffineTransform::translation(static_cast<float>(x0 - sx), 0.0f)));
    g.fillRect(x0, 0, cw, image.getHeight());
}

TEST(FrameBlit, CopiesWhatJucesImageFillDraws) {
    struct Case {
        const char* name;
        int imageWidth, imageHeight;
        int x0, sx, cw;
        Context context;
        bool visible = true; // false: the clip hides every column
    };
    const juce::RectangleList<int> whole(juce::Rectangle<int>(0, 0, 120, 40));
    juce::RectangleList<int> pieces; // apart, overlapping the image's edges, one beyond the target
    pieces.add({3, 2, 17, 9});
    pieces.add({40, 0, 33, 40});
    pieces.add({90, 25, 60, 30});
    const Case cases[] = {
        {"whole rows (16-pixel steps and a tail)", 120, 40, 0, 0, 120, {{}, whole, {}}},
        {"one column", 120, 40, 57, 57, 1, {{}, whole, {}}},
        {"narrow image right-aligned", 37, 40, 83, 0, 37, {{}, whole, {}}},
        {"wide image's middle", 300, 40, 0, 101, 120, {{}, whole, {}}},
        {"back buffer offset and clip pieces", 120, 30, 0, 0, 120, {{-7, 4}, pieces, {}}},
        {"component origin and clip", 120, 20, 2, 5, 90,
         {{}, pieces, [](juce::Graphics& g) {
              g.setOrigin(11, 6);
              g.reduceClipRegion(0, 0, 80, 30);
          }}},
        {"excluded middle", 120, 40, 0, 0, 120,
         {{}, whole, [](juce::Graphics& g) { g.excludeClipRegion({30, 10, 20, 5}); }}},
        {"nothing visible", 120, 40, 0, 0, 120,
         {{}, whole, [](juce::Graphics& g) { g.reduceClipRegion(200, 0, 10, 10); }},
         false},
    };
    for (const auto format : {juce::Image::ARGB, juce::Image::RGB})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(format == juce::Image::ARGB ? "ARGB target" : "RGB target");
            const juce::Image frame = distinctPixels(juce::Image::RGB, c.imageWidth, c.imageHeight);
            const juce::Image target = noiseTarget(format, 120, 40);
            const juce::Image expected = drawn(target, c.context, [&](juce::Graphics& g) { juceFill(g, frame, c.x0, c.sx, c.cw); });
            bool copied = false;
            const juce::Image actual = drawn(target, c.context, [&](juce::Graphics& g) {
                copied = copyOpaqueColumns(g, frame, c.x0, c.sx, c.cw);
            });
            EXPECT_TRUE(copied);
            EXPECT_EQ(differingBytes(expected, actual), 0);
            EXPECT_EQ(differingBytes(target, expected) > 0, c.visible);
        }
}

TEST(FrameBlit, LeavesWhatItCannotCopyExactlyToJuce) {
    struct Case {
        const char* name;
        juce::Image::PixelFormat frameFormat;
        std::function<void(juce::Graphics&)> prepare;
        int sx = 0, cw = 60; // of a frame 60 columns wide
    };
    const Case cases[] = {
        {"translucent frame", juce::Image::ARGB, {}},
        {"scaled context", juce::Image::RGB, [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::scale(2.0f)); }},
        {"clip of a path", juce::Image::RGB, [](juce::Graphics& g) {
             juce::Path round;
             round.addEllipse(0.0f, 0.0f, 60.0f, 30.0f);
             g.reduceClipRegion(round);
         }},
        // An image fill repeats the image there.
        {"columns beyond the right edge", juce::Image::RGB, {}, 20, 50},
        {"columns before the left edge", juce::Image::RGB, {}, -5, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::Image frame = distinctPixels(c.frameFormat, 60, 30);
        const juce::Image target = noiseTarget(juce::Image::ARGB, 60, 30);
        const Context context{{}, juce::RectangleList<int>(target.getBounds()), c.prepare};
        bool copied = true;
        const juce::Image actual = drawn(target, context, [&](juce::Graphics& g) {
            copied = copyOpaqueColumns(g, frame, 0, c.sx, c.cw);
        });
        EXPECT_FALSE(copied);
        EXPECT_EQ(differingBytes(target, actual), 0);
    }
}

} // namespace
} // namespace kelvane

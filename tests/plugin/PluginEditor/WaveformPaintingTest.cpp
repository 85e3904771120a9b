// Frames of another height than the view: rows picked ahead show what the
// stretched paint shows, pixel for pixel.
#include <gtest/gtest.h>

#include "PluginEditor/WaveformPainting.h"

namespace kelvane {
namespace {

// Every row a colour of its own, so a wrong pick cannot hide.
juce::Image rowsImage(juce::Image::PixelFormat format, int width, int height) {
    juce::Image image(format, width, height, false, juce::SoftwareImageType());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(y * 37 + x), static_cast<juce::uint8>(y),
                                                static_cast<juce::uint8>(y >> 8 | (x & 0xf) << 4),
                                                static_cast<juce::uint8>(format == juce::Image::ARGB ? 255 - y % 64 : 255)));
    return image;
}

juce::Image painted(const juce::Image& frame, int width, int height) {
    juce::Image view(juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(view);
    LockView lock;
    lock.laneCount = 3;
    paintWaveform(g, width, height, frame, lock, 0);
    return view;
}

TEST(WaveformPainting, PickedRowsShowWhatTheStretchedFrameShows) {
    struct Case {
        int imageHeight, viewHeight, imageWidth;
        juce::Image::PixelFormat format;
    };
    // Lanes of the smallest height stacked taller than the view, shorter
    // frames stretched up, exact multiples, and an image narrower than the view.
    const Case cases[] = {{504, 221, 300, juce::Image::RGB}, {504, 220, 300, juce::Image::RGB},
                          {189, 250, 300, juce::Image::RGB}, {126, 63, 300, juce::Image::ARGB},
                          {441, 1000, 300, juce::Image::RGB}, {504, 217, 200, juce::Image::ARGB},
                          {63, 48, 300, juce::Image::RGB}};
    StretchedRows rows; // one pick kept across the cases, as a view keeps it
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.imageHeight << " rows in a view " << c.viewHeight << " high");
        const juce::Image frame = rowsImage(c.format, c.imageWidth, c.imageHeight);
        juce::Image picked;
        stretchRows(frame, c.viewHeight, picked, rows);
        ASSERT_EQ(picked.getHeight(), c.viewHeight);
        const juce::Image expected = painted(frame, 300, c.viewHeight);
        const juce::Image actual = painted(picked, 300, c.viewHeight);
        int differing = 0;
        for (int y = 0; y < c.viewHeight; ++y)
            for (int x = 0; x < 300; ++x)
                if (expected.getPixelAt(x, y) != actual.getPixelAt(x, y)) ++differing;
        EXPECT_EQ(differing, 0);
    }
}

} // namespace
} // namespace kelvane

#pragma once
// Looking at rendered pixels: colours within a tolerance, and counting the
// pixels of an area that pass a test (text, lines).
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

namespace kelvane::test {

// True when every channel (alpha ignored) is within `tolerance` levels.
inline bool near(juce::Colour a, juce::Colour b, int tolerance = 2) {
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

inline ::testing::AssertionResult pixelIs(const juce::Image& image, int x, int y, juce::Colour expected,
                                          int tolerance = 2) {
    const juce::Colour actual = image.getPixelAt(x, y);
    if (near(actual, expected, tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString(false)
                                         << ", expected " << expected.toDisplayString(false);
}

// Pixels of `area` (clipped to the image) for which `test` holds.
inline int countPixels(const juce::Image& image, juce::Rectangle<int> area,
                       const std::function<bool(juce::Colour)>& test) {
    area = area.getIntersection(image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test(image.getPixelAt(x, y))) ++count;
    return count;
}

// Anything drawn over black: text, lines, pictures.
inline bool notBlack(juce::Colour c) { return c.getRed() > 24 || c.getGreen() > 24 || c.getBlue() > 24; }

// Grey text of about this colour (antialiased edges are darker).
inline std::function<bool(juce::Colour)> greyTextLike(juce::Colour colour) {
    return [colour](juce::Colour c) {
        const int level = colour.getRed();
        return std::abs(c.getRed() - c.getGreen()) <= 12 && std::abs(c.getGreen() - c.getBlue()) <= 12 &&
               c.getRed() >= level / 2 && c.getRed() <= level + 8;
    };
}

} // namespace kelvane::test

#pragma once
// The editor as a user sees it on screen: its title strip, a painted view and
// the live waveform, in a screenshot of the editor alone or of a whole host
// window around it.
#include <cstdlib>
#include <optional>

#include <juce_graphics/juce_graphics.h>

#include "test_host/WindowCapture.h"

namespace kelvane::test {

inline bool greyish(juce::Colour c, int low, int high) {
    return std::abs(c.getRed() - c.getGreen()) <= 12 && std::abs(c.getGreen() - c.getBlue()) <= 12 &&
           c.getRed() >= low && c.getRed() <= high;
}

// The editor's title strip: "KELVANE" on the left (when the editor is wide
// enough), the dark rule at row 31, black under it.
inline bool showsTitleStrip(const juce::Image& shot) {
    const int w = shot.getWidth();
    if (w < 120 || shot.getHeight() < 48) return false;
    for (int x : {0, w / 2, w - 1}) {
        if (shot.getPixelAt(x, 31) != juce::Colour(0xff191919)) return false;
        if (shot.getPixelAt(x, 32) != juce::Colours::black) return false;
    }
    if (w < 696) return true;
    int title = 0;
    for (int y = 2; y < 30; ++y)
        for (int x = 10; x < w - 514; ++x) title += greyish(shot.getPixelAt(x, y), 0x5c, 0xc0) ? 1 : 0;
    return title > 30;
}

// Something is drawn in the waveform's area below the strip: the waiting
// message or a waveform.
inline bool viewIsPainted(const juce::Image& shot) {
    for (int y = 34; y < shot.getHeight() - 20; ++y)
        for (int x = 1; x < shot.getWidth() - 20; ++x)
            if (shot.getPixelAt(x, y).getBrightness() > 0.1f) return true;
    return false;
}

// The live waveform, not the waiting message: lit pixels near the right edge
// of the view, where the newest audio is drawn and no message reaches.
inline bool showsWaveform(const juce::Image& shot) {
    int lit = 0;
    for (int y = 34; y < shot.getHeight() - 20; ++y)
        for (int x = shot.getWidth() * 3 / 4; x < shot.getWidth() - 20; ++x)
            lit += shot.getPixelAt(x, y).getBrightness() > 0.1f ? 1 : 0;
    return lit > 20;
}

inline juce::Image toImage(const testhost::WindowPixels& pixels) {
    juce::Image image(juce::Image::ARGB, pixels.width, pixels.height, false);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            image.setPixelAt(x, y, juce::Colour(pixels.argb[static_cast<std::size_t>(y) * pixels.width + x]));
    return image;
}

// The editor inside a host window's screenshot: found by the rule of its
// title strip, the longest run of its colour in one row; the editor reaches
// from 31 rows above that rule to the bottom of the window.
inline std::optional<juce::Rectangle<int>> findEditor(const juce::Image& shot) {
    juce::Rectangle<int> best;
    for (int y = 31; y < shot.getHeight(); ++y) {
        int x = 0;
        while (x < shot.getWidth()) {
            if (shot.getPixelAt(x, y) != juce::Colour(0xff191919)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < shot.getWidth() && shot.getPixelAt(x, y) == juce::Colour(0xff191919)) ++x;
            if (x - start > best.getWidth()) best = {start, y - 31, x - start, shot.getHeight() - (y - 31)};
        }
    }
    if (best.getWidth() < 120) return std::nullopt;
    return best;
}

} // namespace kelvane::test

/*
 * Lays out and paints the strip above the waveform. The toolbar is right-aligned in it, and the
 * view fills the space below the rule. The editor asks for both rectangles in resized() and paints
 * the strip in paint().
 */
#include "PluginEditor/TitleStrip.h"

#include <algorithm>

namespace kelvane::titleStrip {

namespace {

constexpr int kToolbarSpan = 514; // toolbar width plus its two 5-pixel margins
constexpr int kToolbarTop = 3, kToolbarHeight = 26;
const juce::Colour kTitleColour{0xffb9b9b9};
const juce::Colour kRuleColour{0xff191919};
constexpr float kTitleFontHeight = 13.0f;

} // namespace

juce::Rectangle<int> toolbarBounds(int editorWidth) noexcept {
    // Width 800 gives x = 291 and width 504, ending 5 pixels from the right; width 300 gives x = 5
    // and width 290.
    return {std::max(editorWidth, kToolbarSpan) - (kToolbarSpan - 5), kToolbarTop,
            std::min(editorWidth, kToolbarSpan) - 10, kToolbarHeight};
}

juce::Rectangle<int> viewBounds(int editorWidth, int editorHeight) noexcept {
    // Clamped at 0 so an editor shorter or narrower than the strip and border gets an empty
    // rectangle rather than a negative one.
    return {1, kHeight + 1, std::max(0, editorWidth - 2), std::max(0, editorHeight - kHeight - 2)};
}

void paint(juce::Graphics& g, int editorWidth) {
    if (editorWidth >= kMinTitleWidth) {
        g.setColour(kTitleColour);
        g.setFont(kTitleFontHeight);
        // The title box stops 10 pixels short of the toolbar's span.
        g.drawText("KELVANE", 10, 2, editorWidth - (kToolbarSpan + 10), 28, juce::Justification::centredLeft, true);
    }
    g.setColour(kRuleColour);
    g.drawHorizontalLine(kRuleY, 0.0f, static_cast<float>(editorWidth));
}

} // namespace kelvane::titleStrip

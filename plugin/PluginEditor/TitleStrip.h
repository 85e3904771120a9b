#pragma once
// The editor's strip above the waveform: the product name on the left, the
// toolbar on the right, a dark rule underneath.
#include <juce_graphics/juce_graphics.h>

namespace kelvane::titleStrip {

inline constexpr int kHeight = 33;          // strip above the view, rule included
inline constexpr int kRuleY = 31;           // the rule under the strip
inline constexpr int kMinTitleWidth = 696;  // narrower editors show no title

// Where the toolbar sits in an editor `editorWidth` wide: right-aligned,
// 5 pixels from both edges, at most 504 wide, 26 high.
juce::Rectangle<int> toolbarBounds(int editorWidth) noexcept;

// The waveform's area: below the strip, 1 pixel in from every edge.
juce::Rectangle<int> viewBounds(int editorWidth, int editorHeight) noexcept;

// The strip's title and rule; the editor fills its background first.
void paint(juce::Graphics& g, int editorWidth);

} // namespace kelvane::titleStrip

#pragma once
// Where a pinned floating window goes: the nearer of its display's top and
// bottom edge, full width (up to the largest window), its own height. Any thread.
#include <juce_graphics/juce_graphics.h>

namespace kelvane {

inline constexpr int kMaxPinnedWidth = 8192;

// True when the window's top edge is nearer the area's top than its bottom
// edge is to the area's bottom; a tie pins to the bottom.
bool nearestPinIsTop(juce::Rectangle<int> window, juce::Rectangle<int> area) noexcept;

// The window along the area's top (or bottom) edge: the area's full width (at
// most 8192) and the window's height (at most the area's).
juce::Rectangle<int> pinnedWindowBounds(juce::Rectangle<int> window, juce::Rectangle<int> area, bool top) noexcept;

} // namespace kelvane

/*
 * Places a pinned floating window on a display area. It picks the nearer of the area's top and
 * bottom edges, then builds the bounds along that edge.
 */
#include "PluginEditor/PinGeometry.h"

#include <algorithm>
#include <cstdlib>

namespace kelvane {

bool nearestPinIsTop(juce::Rectangle<int> window, juce::Rectangle<int> area) noexcept {
    const long long toTop = std::llabs(static_cast<long long>(window.getY()) - area.getY());
    const long long toBottom = std::llabs(static_cast<long long>(area.getBottom()) - window.getBottom());
    return toTop < toBottom;
}

juce::Rectangle<int> pinnedWindowBounds(juce::Rectangle<int> window, juce::Rectangle<int> area, bool top) noexcept {
    const int width = std::min(area.getWidth(), kMaxPinnedWidth);
    const int height = std::min(window.getHeight(), area.getHeight());
    // Bottom pin: an area at y = 0, 1080 high, and a window 200 high give y = 880.
    return {area.getX(), top ? area.getY() : area.getBottom() - height, width, height};
}

} // namespace kelvane

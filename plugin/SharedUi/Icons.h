#pragma once
// The toolbar's vector icons, as outlines to be stroked 1.35 pixels wide with
// curved joints and round caps. Any thread.
#include <juce_graphics/juce_graphics.h>

namespace kelvane {

// Which drawing an IconButton shows (3 is unused).
enum Icon : int {
    kIconFreeze = 0,
    kIconDetach = 1,
    kIconPin = 2,
    kIconZoomOut = 4,
    kIconZoomIn = 5,
    kIconSync = 6,
    kIconMenu = 7,
    kIconBrightness = 8,
    kIconMultiTrack = 9,
};

inline constexpr float kIconStroke = 1.35f;

// The outline of `icon` centred in `bounds`, its radius 0.29 of the shorter
// side; empty for an unknown icon.
juce::Path iconPath(int icon, juce::Rectangle<float> bounds);

} // namespace kelvane

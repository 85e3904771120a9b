#pragma once
// Copying an opaque frame straight into the pixels JUCE's software renderer
// draws on (a window's back buffer): its own image fill converts and stores
// one pixel at a time.
#include <juce_graphics/juce_graphics.h>

namespace kelvane {

// Draws image columns sx .. sx + cw - 1 (all inside the image) at view
// columns x0 .. x0 + cw - 1, image rows 1:1 at view rows from 0, exactly as a
// 1:1 image fill of that rectangle would, by copying rows into the context's
// target. Only for an RGB (opaque) `image` drawn by JUCE's software renderer
// onto an RGB or ARGB image, translated only and clipped to rectangles; for
// anything else it draws nothing and returns false (the caller fills through
// `g`). Message thread.
bool copyOpaqueColumns(juce::Graphics& g, const juce::Image& image, int x0, int sx, int cw);

} // namespace kelvane

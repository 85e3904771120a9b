#pragma once
// Engine pixels to a drawable image.
#include <cstdint>
#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace kelvane {

// Converts engine pixels (row-major, top row first, 4 bytes per pixel in the
// order red, green, blue, alpha, straight alpha) into `target`, reusing it when
// it is an unshared ARGB image of exactly this size. Pixels that `rgba` is too
// short to hold are drawn opaque black. A width or height of 0 or less makes
// `target` a null image. Render thread.
void rgbaToImage(const std::vector<std::uint8_t>& rgba, int width, int height, juce::Image& target);

} // namespace kelvane

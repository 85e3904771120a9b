#pragma once
// Engine pixels to a drawable image.
#include <cstdint>
#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace kelvane {

// Converts engine pixels (row-major, top row first, 4 bytes per pixel in the
// order red, green, blue, alpha, straight alpha) into `target`, reusing it when
// it is an unshared image of exactly this size and `format`. ARGB keeps the
// alpha (premultiplied); RGB holds the pixels as drawn over black, which a
// view copies to the screen without blending them. Pixels that `rgba` is too
// short to hold are drawn opaque black. A width or height of 0 or less makes
// `target` a null image. Render thread.
void rgbaToImage(const std::vector<std::uint8_t>& rgba, int width, int height, juce::Image& target,
                 juce::Image::PixelFormat format = juce::Image::ARGB);

// The same as rgbaToImage into an RGB image, when `rgba` is the pixels of
// `previous` (an RGB image rgbaToImage made of the same size) moved `shift`
// columns left with the newest `redrawn` columns drawn again: copies the
// moved pixels and converts only the newest columns. False when `previous`
// does not fit or is `target` (convert in full then). Render thread.
bool moveRgbImage(const juce::Image& previous, int shift, int redrawn, const std::vector<std::uint8_t>& rgba,
                  int width, int height, juce::Image& target);

// How one band of a frame changed since the previous image: moved `shift`
// columns left with its newest `redrawn` columns drawn again. {0, width}
// converts the band in full.
struct BandMove {
    int shift = 0;
    int redrawn = 0;
};

// moveRgbImage for a frame of bands stacked top to bottom, each
// `bandHeight` rows, each moved as `moves` says (one per band, the top one
// first). False when `previous` does not fit, the bands do not fill
// `height`, a move is impossible or `previous` is `target`. Render thread.
bool moveRgbBands(const juce::Image& previous, const std::vector<BandMove>& moves, int bandHeight,
                  const std::vector<std::uint8_t>& rgba, int width, int height, juce::Image& target);

} // namespace kelvane

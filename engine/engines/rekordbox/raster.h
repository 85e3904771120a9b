#pragma once
// Coverage rasteriser for the detail shapes: fractional coverage at shape
// edges, accumulated per pixel, then un-premultiplied to straight alpha.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engines/rekordbox/shape.h"

namespace kv::rekordbox {

// Buffers reused across renders. The accumulator is all zero between
// calls; only the rows a shape touched are converted and cleared.
struct RasterScratch {
    std::vector<float> accumulator;  // column-major, red, green, blue, alpha per pixel
    std::vector<std::uint32_t> touched_begin;
    std::vector<std::uint32_t> touched_end;
};

// Writes columns x rows RGBA pixels (row-major, straight alpha) into `out`;
// `scale` is the display height in shape units. `grey` replaces each colour
// by its luminance.
void raster(std::span<const Shape> shapes, std::uint32_t columns, std::uint32_t rows, bool grey, double scale,
            RasterScratch& scratch, std::vector<std::uint8_t>& out);

}  // namespace kv::rekordbox

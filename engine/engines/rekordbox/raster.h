#pragma once
// Coverage rasteriser for the detail shapes: fractional coverage at shape
// edges, accumulated per pixel in shape order, then un-premultiplied to
// straight alpha.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engines/rekordbox/shape.h"

namespace kv::rekordbox {

// Buffers reused across renders. Pixels are accumulated one column at a
// time (shapes sweep left to right), so the float accumulator holds one
// column, not the image.
struct RasterScratch {
    std::vector<std::uint32_t> by_left_edge;  // shape indices, stably sorted by first column
    std::vector<std::uint32_t> active;        // shapes covering the current column, in shape order
    std::vector<float> column;                // red, green, blue, alpha per row; zero between columns
    std::vector<double> row_tops;             // top of each pixel row in scale units, plus the bottom

    // Written by raster: per column the rows [begin, end) that shapes
    // touched; every other pixel is (0, 0, 0, 0).
    struct Rows {
        std::uint32_t begin, end;
    };
    std::vector<Rows> touched;
};

// Writes columns x rows RGBA pixels (row-major, straight alpha) into `out`;
// `scale` is the display height in shape units. `grey` replaces each colour
// by its luminance.
void raster(std::span<const Shape> shapes, std::uint32_t columns, std::uint32_t rows, bool grey, double scale,
            RasterScratch& scratch, std::vector<std::uint8_t>& out);

}  // namespace kv::rekordbox

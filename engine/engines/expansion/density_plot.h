#pragma once
// Mode 12 ("djay Spectral Density"): how often the left and right sample
// values fall at each height, per column, accumulated in linear light and
// tinted by the stream-B spectral colours.
#include <cstdint>
#include <vector>

#include "engine/engines/expansion/columns.h"
#include "engine/engines/expansion/pixels.h"

namespace kv {
struct Expansion;
}  // namespace kv

namespace kv::expansion {

// Per-render working buffers, kept between renders to avoid reallocation;
// cleared at the start of every render.
struct DensityScratch {
    std::vector<std::uint8_t> grid;        // rows x width intensities, row-major
    std::vector<std::uint32_t> histogram;  // sample count per grid row of one column
    std::vector<std::uint32_t> partial;    // four partial histograms while counting
    std::vector<std::uint32_t> output_row; // grid row shown by each output row
    std::vector<Tint> tints;        // per output column

    std::uint64_t retained_bytes() const;
};

void render_density_plot(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                         std::uint32_t height, double display_scale, DensityScratch& scratch, std::uint8_t* image);

}  // namespace kv::expansion

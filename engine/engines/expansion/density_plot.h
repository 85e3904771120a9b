#pragma once
// Mode 12 ("djay Spectral Density"): how often the left and right sample
// values fall at each height, per column, accumulated in linear light and
// tinted by the stream-B spectral colours.
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "engine/engines/expansion/columns.h"
#include "engine/engines/expansion/pixels.h"

namespace kv {
struct Expansion;
}  // namespace kv

namespace kv::expansion {

// The brush strengths of the columns drawn last. A column wholly inside the
// retained frames has the same ones in every render with the same grid
// geometry, so a steady scroll works out only the columns that came in.
struct ColumnBrushes {
    // Geometry the entries belong to.
    double frames_per_column = 0.0;
    double rows = 0.0;
    double scale = 0.0;
    std::size_t capacity = 0;  // slot of column c: c mod capacity

    std::vector<std::int64_t> column;  // per slot; kEmpty when unused
    std::vector<std::uint32_t> first;  // rows [first, last] hold samples
    std::vector<std::uint32_t> last;
    // Per slot and row: what the brush adds at weight 0.75, 1 and 1.5.
    std::vector<std::array<std::uint8_t, 3>> strength;

    static constexpr std::int64_t kEmpty = INT64_MIN;
};

// Per-render working buffers, kept between renders to avoid reallocation;
// cleared at the start of every render.
struct DensityScratch {
    std::vector<std::uint8_t> grid;        // rows x width intensities, row-major
    std::vector<std::uint32_t> histogram;  // sample count per grid row of one column
    std::vector<std::uint32_t> partial;    // four partial histograms while counting
    std::vector<std::uint32_t> output_row; // grid row shown by each output row
    std::vector<Tint> tints;        // per output column
    ColumnBrushes brushes;
    std::vector<std::array<std::uint8_t, 3>> column_strength;  // a column not kept in `brushes`

    std::uint64_t retained_bytes() const;
};

void render_density_plot(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                         std::uint32_t height, double display_scale, DensityScratch& scratch, std::uint8_t* image);

}  // namespace kv::expansion

#include "engine/engines/expansion/density_plot.h"

#include <algorithm>
#include <cmath>

#include "engine/engines/expansion/alpha_lut.h"
#include "engine/expansion.h"

namespace kv {
namespace {

constexpr double kRowsPerScale = 142.85714285714286;  // 1000 / 7 grid rows per unit of scale
constexpr double kBrushPerScale = 1.2;
constexpr double kSampleSpan = 0.7;  // share of the grid a full-scale sample spans
constexpr double kViewTop = 0.15;    // first grid row shown, as a share of the grid
constexpr double kFloorCount = 0.3;  // count given to empty rows inside a column's extent
constexpr double kIntensityGain = 70.0;
constexpr double kCountGain = 10.0;

// Grid row of one sample value; 1 to rows - 2.
inline std::uint32_t sample_row(float value, double rows) {
    const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
    const double row = std::min(rows - 2.0, std::max(1.0, v * kSampleSpan * rows * 0.5 + rows * 0.5));
    return static_cast<std::uint32_t>(row);
}

}  // namespace

std::uint64_t DensityScratch::retained_bytes() const {
    return grid.capacity() + histogram.capacity() * sizeof(std::uint32_t) +
           output_row.capacity() * sizeof(std::uint32_t) + tints.capacity() * sizeof(Tint);
}

void render_density_plot(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                         std::uint32_t height, double display_scale, DensityScratch& scratch, std::uint8_t* image) {
    if (height <= 3) return;
    const double scale = static_cast<double>(height) / display_scale;
    if (!std::isfinite(scale) || scale < 1.0) return;
    const double rows_d = std::floor(std::min(static_cast<double>(height), kRowsPerScale * scale));
    if (rows_d < 4.0) return;
    const std::uint32_t rows = static_cast<std::uint32_t>(rows_d);
    const std::uint32_t brush = static_cast<std::uint32_t>(std::ceil(kBrushPerScale * scale));
    const std::int64_t brush_offset = brush / 2;

    const AlphaLut& lut = alpha_lut();
    std::vector<std::uint8_t>& cells = scratch.grid;
    cells.assign(static_cast<std::size_t>(rows) * width, 0);
    std::vector<std::uint32_t>& counts = scratch.histogram;
    counts.resize(rows);

    for (std::uint32_t x = 0; x < width; ++x) {
        const std::optional<FrameSpan> span = grid.frames(x);
        if (!span) continue;
        std::fill(counts.begin(), counts.end(), 0u);
        const FrameHistory::Runs runs = expansion.frames.region(span->begin, span->end);
        for (const std::span<const StereoFrame> run : {runs.first, runs.second}) {
            for (const StereoFrame& f : run) {
                ++counts[sample_row(f.left, rows_d)];
                ++counts[sample_row(f.right, rows_d)];
            }
        }
        std::uint32_t first = 0;
        while (first < rows && counts[first] == 0) ++first;
        if (first == rows) continue;
        std::uint32_t last = rows - 1;
        while (counts[last] == 0) --last;

        const double frames = static_cast<double>(span->end - span->begin);
        const double count_scale = kCountGain * static_cast<double>(last - first + 1) / (frames * scale);
        for (std::uint32_t r = first; r <= last; ++r) {
            const double h = std::min(frames, std::max(kFloorCount, static_cast<double>(counts[r]))) * count_scale;
            const double intensity = std::min(255.0, kIntensityGain * std::pow(h, 0.25));
            std::uint8_t* row = &cells[static_cast<std::size_t>(r) * width];
            // Brush of `brush` columns from x - brush / 2; a wide brush is
            // heavier in the middle and lighter at its ends.
            for (std::uint32_t i = 0; i < brush; ++i) {
                const std::int64_t column = static_cast<std::int64_t>(x) - brush_offset + i;
                if (column < 0 || column >= static_cast<std::int64_t>(width)) continue;
                double weight = 1.0;
                if (brush >= 3) {
                    if (i == 0 || i + 1 == brush) {
                        weight = 0.75;
                    } else if (column == static_cast<std::int64_t>(x)) {
                        weight = 1.5;
                    }
                }
                const double added = std::trunc(std::clamp(weight * intensity, 0.0, 255.0));
                std::uint8_t& cell = row[column];
                cell = lut[static_cast<std::size_t>(cell) * 256 + static_cast<std::size_t>(added)];
            }
        }
    }

    expansion.density(grid, width, scratch.tints);

    // Output rows show grid rows 15 % to 85 %: -1 at the top, +1 at the bottom.
    std::vector<std::uint32_t>& source = scratch.output_row;
    source.resize(height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const double g = std::floor((static_cast<double>(y) + 0.5) * kSampleSpan * rows_d / static_cast<double>(height) +
                                    kViewTop * rows_d);
        source[y] = std::min(rows - 1, static_cast<std::uint32_t>(g));
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &cells[static_cast<std::size_t>(source[y]) * width];
        std::uint8_t* out = image + static_cast<std::size_t>(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double f = row[x];
            const Tint& t = scratch.tints[x];
            out[4 * x + 0] = static_cast<std::uint8_t>(std::clamp(std::floor(t.red * f), 0.0, 255.0));
            out[4 * x + 1] = static_cast<std::uint8_t>(std::clamp(std::floor(t.green * f), 0.0, 255.0));
            out[4 * x + 2] = static_cast<std::uint8_t>(std::clamp(std::floor(t.blue * f), 0.0, 255.0));
        }
    }
}

}  // namespace kv

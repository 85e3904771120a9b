#pragma once
// Modes 10 and 11: symmetric bars about the centre line, outer part up to
// the peak amplitude, lighter inner part up to the RMS amplitude.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engines/expansion/columns.h"
#include "engine/engines/expansion/pixels.h"

namespace kv {
struct Expansion;
}  // namespace kv

namespace kv::expansion {

// Distance of each row from the centre line: 0 there, 1 at the top and
// bottom edges. Worked out once per render.
void bar_distances(std::uint32_t height, std::vector<double>& distances);

// One bar into column x of an RGBA image `width` wide and distances.size()
// high; nothing when peak <= 0. Rows whose distance is at most `peak` are
// drawn, in the inner colour where it is at most `rms`.
void draw_bar_column(std::uint8_t* image, std::uint32_t width, std::span<const double> distances, std::uint32_t x,
                     RgbBytes outer, double peak, double rms);

// What draw_bar_column draws in one column; equal looks give equal pixels.
struct BarLook {
    bool drawn = false;  // false: the column stays black
    RgbBytes outer{};
    double peak = 0.0;
    double rms = 0.0;
    bool operator==(const BarLook&) const = default;
};

// The previous bar render: its geometry, column looks and pixels (absolute
// column c in column c mod width).
struct BarScratch {
    std::vector<BarLook> looks;
    bool valid = false;
    std::uint32_t mode = 0, width = 0, height = 0;
    std::int64_t first_column = 0;
    std::vector<BarLook> previous_looks;
    std::vector<std::uint8_t> ring;
    std::uint64_t retained_bytes() const {
        return (looks.capacity() + previous_looks.capacity()) * sizeof(BarLook) + ring.capacity();
    }
};

// "CUSTOM V1": blocks coloured by their three band levels.
void three_band_looks(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                      std::vector<BarLook>& looks);

// "SPECTRAL 6-BAND": coloured by the spectrum colour of the loudest envelope.
void spectral_band_looks(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                         std::vector<BarLook>& looks);

// The bars of scratch.looks into `image` (width x distances.size() RGBA,
// resized). Columns that look as they did at the same place in time in the
// previous render of `mode` are kept from it; the others are drawn.
void draw_bars(std::uint32_t mode, std::int64_t first_column, std::uint32_t width, std::span<const double> distances,
               BarScratch& scratch, std::vector<std::uint8_t>& image);

}  // namespace kv::expansion

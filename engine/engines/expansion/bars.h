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

// "CUSTOM V1": blocks coloured by their three band levels.
void render_three_band(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                       std::span<const double> distances, std::uint8_t* image);

// "SPECTRAL 6-BAND": coloured by the spectrum colour of the loudest envelope.
void render_spectral_bands(const Expansion& expansion, const ColumnGrid& grid, std::uint32_t width,
                           std::span<const double> distances, std::uint8_t* image);

}  // namespace kv::expansion

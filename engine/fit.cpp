/*
 * Fit works out, for a mode and an output height, how the image that mode draws maps onto the
 * requested height, then copies the chosen rows. The constructor picks one of three geometries:
 * Traktor (a source taller by two rows and rounded to even, with row 0 skipped), Rekordbox detail
 * styles with peak_flag (a taller image with a band cropped from 18% down), and otherwise one to
 * one. source_row maps each output row's centre into [first_row, first_row + span) and clamps the
 * result.
 */
#include "engine/fit.h"

#include <cmath>
#include <cstring>

#include "engine/modes.h"

namespace kv {

Fit::Fit(std::uint32_t mode, std::uint32_t height, bool peak_flag) {
    // An out-of-range mode falls back to mode 0's family rather than indexing past the table.
    const FamilyModes& family = family_of(mode < kModeCount ? mode : 0);
    // Rekordbox's first two styles draw a taller image once there is signal.
    const bool detail_style = family.id == FamilyId::rekordbox && mode < family.first_mode + 2;
    if (family.id == FamilyId::traktor) {
        // (height + 2) rounded down to even: the Traktor raster never shows row 0.
        source_rows = (static_cast<std::uint64_t>(height) + 2) & ~std::uint64_t{1};
        first_row = 1.0;
        span = static_cast<double>(source_rows - 1);
    } else if (detail_style && peak_flag) {
        // For example, height 100 gives ceil(156.25) = 157 rows, first_row 28.26 and span 100.48.
        const double tall = std::ceil(static_cast<double>(height) / 0.64);
        source_rows = static_cast<std::uint64_t>(tall);
        first_row = 0.18 * static_cast<double>(source_rows);
        span = 0.64 * static_cast<double>(source_rows);
    } else {
        source_rows = height;
        first_row = 0.0;
        span = height;
    }
}

std::uint64_t Fit::source_row(std::uint32_t j, std::uint32_t height) const {
    // In the one-to-one case with height 100, row j maps to floor(j + 0.5) = j.
    const double r = std::floor((static_cast<double>(j) + 0.5) / static_cast<double>(height) * span + first_row);
    if (!(r > 0.0)) return 0;  // negative or NaN
    const double last = static_cast<double>(source_rows - 1);
    return r > last ? source_rows - 1 : static_cast<std::uint64_t>(r);
}

void Fit::copy_to(const std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* out) const {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    // Only the one-to-one geometry can match, since the Traktor one is always taller, and then a
    // single copy replaces the row loop.
    if (height == source_rows) {
        std::memcpy(out, image.data(), row_bytes * height);
        return;
    }
    for (std::uint32_t j = 0; j < height; ++j) {
        std::memcpy(out + row_bytes * j, image.data() + row_bytes * source_row(j, height), row_bytes);
    }
}

}  // namespace kv

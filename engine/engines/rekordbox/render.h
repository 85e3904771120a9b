#pragma once
// Drawing of the three Rekordbox styles from the analysis histories.
#include <cstdint>
#include <vector>

#include "engine/engines/rekordbox/analysis.h"
#include "engine/engines/rekordbox/columns.h"
#include "engine/engines/rekordbox/raster.h"
#include "engine/engines/rekordbox/shape.h"

namespace kv::rekordbox {

struct DetailScratch {
    std::vector<Shape> shapes;
    RasterScratch raster;
    std::vector<std::uint8_t> pixels;  // straight-alpha raster, one column wider than the image
};

// Resizes `image` to `pixels` RGBA pixels of (0, 0, 0, 255).
void fill_opaque_black(std::vector<std::uint8_t>& image, std::size_t pixels);

// BLUE (style 0) or RGB (style 1): width x rows opaque RGBA into `image`.
void render_detail(const Analysis& analysis, int style, std::int64_t first_column, std::uint32_t width,
                   std::uint32_t rows, double display_scale, const ColumnWindow& window, DetailScratch& scratch,
                   std::vector<std::uint8_t>& image);

// 3BAND: three centred bars, tallest first, coloured by which bands overlap.
// Only output columns [x0, x1) when that is not the whole width; the image
// is then already sized and its other columns are kept.
void render_bands(const Analysis& analysis, std::int64_t first_column, std::uint32_t width, std::uint32_t rows,
                  const ColumnWindow& window, std::vector<std::uint8_t>& image, std::uint32_t x0 = 0,
                  std::uint32_t x1 = static_cast<std::uint32_t>(-1));

// Whether 3BAND draws column c: inside the window and its entries emitted.
bool bands_column_drawn(const Analysis& analysis, std::int64_t c, const ColumnWindow& window);

}  // namespace kv::rekordbox

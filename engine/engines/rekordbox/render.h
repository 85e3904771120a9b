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
void render_bands(const Analysis& analysis, std::int64_t first_column, std::uint32_t width, std::uint32_t rows,
                  const ColumnWindow& window, std::vector<std::uint8_t>& image);

}  // namespace kv::rekordbox

#pragma once
// Drawing of the three Rekordbox styles from the analysis histories.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/engines/rekordbox/analysis.h"
#include "engine/engines/rekordbox/columns.h"
#include "engine/engines/rekordbox/raster.h"
#include "engine/engines/rekordbox/shape.h"

namespace kv::rekordbox {

// What one output column of a detail render shows: its shape's vertical
// extent and colours (its horizontal place is its column), and whether the
// column is drawn at all. Equal looks give equal pixels.
struct ColumnLook {
    std::uint8_t kind = 0;  // 0 no shape, 1 rectangle, 2 mesh
    bool drawn = false;
    std::array<float, 6> y{};
    std::array<Rgba, 6> colour{};
    bool operator==(const ColumnLook&) const = default;
};

struct DetailScratch {
    std::vector<Shape> shapes;
    RasterScratch raster;
    std::vector<std::uint8_t> pixels;  // straight-alpha raster of the columns drawn
    std::vector<ColumnLook> looks;
    std::vector<Shape> fresh_shapes;          // shapes of the columns drawn, one column each
    std::vector<std::uint32_t> fresh_columns;  // their output columns

    // The previous render: its geometry, column looks and pixels (absolute
    // column c in column c mod width). A column that looks the same at the
    // same place in time is kept from it.
    struct Previous {
        bool valid = false;
        int style = 0;
        std::uint32_t width = 0, rows = 0;
        double display_scale = 0.0;
        std::int64_t first_column = 0;
        std::vector<ColumnLook> looks;
        std::vector<std::uint8_t> image;
    } previous;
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

#pragma once
// Rasterises display columns: a full-colour core over each column's
// amplitude range inside a soft envelope that reaches the neighbours'
// extremes and fades through a dim grey to black.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engines/modern/analysis.h"

namespace kv::modern {

// One display column: amplitude range (-1 to 1), the extremes of it and its
// two neighbours, and its colour (0 to 1).
struct ColumnRecord {
    float lo = 0.0f;
    float hi = 0.0f;
    float lo_ext = 0.0f;
    float hi_ext = 0.0f;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

struct RasterStyle {
    float min_thickness;  // in display_scale pixels
    float value_ceiling;  // envelope brightness for a fully bright column
    float desaturation;   // share of saturation removed from the envelope colour
    float grey_mix;
    float invert_mix;
    float knee0_in, knee0_out, knee1_in, knee1_out;  // amplitude curve
    bool outer_envelope;  // also draw the unwidened envelope
};

// Vertical band of the raster that carries the drawing, in display_scale
// pixels from the top and bottom.
struct RowMap {
    float top_margin;
    float bottom_margin;
    bool flip;
};

// Red, green, blue, alpha as floats.
using RasterPixel = std::array<float, 4>;

// A column in y units (+1 top, -1 bottom) after the curve and widening,
// with its envelope and core colours.
struct ColumnShape {
    float lo, hi, lo_ext, hi_ext;      // unwidened
    float wlo, whi, wlo_ext, whi_ext;  // widened
    std::array<float, 3> envelope;
    std::array<float, 3> color;
};

void shape_columns(std::span<const ColumnRecord> columns, const RasterStyle& style, float scale,
                   std::vector<ColumnShape>& shapes);

// Row value y of raster row j; false for rows outside the drawing band.
bool row_value(std::uint32_t j, std::uint32_t height, const RowMap& row_map, float scale, float& y);

// One raster row across all columns; a row without a value is opaque black.
void shade_row(std::span<const ColumnShape> shapes, bool has_value, float y, const RasterStyle& style,
               RasterPixel* out);

// width x height pixels, row-major, top row first. Reused between renders.
struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<RasterPixel> pixels;
    std::vector<ColumnShape> shapes;  // scratch

    const RasterPixel& at(std::uint32_t x, std::uint32_t y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
};

// Draws `width` column records into `raster`; every pixel starts opaque black.
void render_columns(std::span<const ColumnRecord> columns, std::uint32_t width, std::uint32_t height,
                    const RasterStyle& style, const RowMap& row_map, float scale, Raster& raster);

// Raster value to byte: clamped to 0 to 1, times 255, rounded half away
// from zero in single precision; NaN gives 0.
std::uint8_t pixel_byte(float p);
// pixel_byte over a run of values.
void pixel_bytes(std::span<const float> values, std::uint8_t* out);

// Colour at `position` (0 to 1) across the chunk, interpolated between
// interval centres; channels 0 to 1.
std::array<float, 3> sample_color(std::span<const Rgb> colors, float position);

// The amplitude curve: piecewise linear through the knees, odd-symmetric.
float amplitude_curve(float v, const RasterStyle& style);

// The envelope colour of a column colour.
std::array<float, 3> envelope_color(float r, float g, float b, const RasterStyle& style);

}  // namespace kv::modern

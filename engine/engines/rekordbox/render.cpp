#include "engine/engines/rekordbox/render.h"

#include <cmath>

#include "engine/engines/rekordbox/detail.h"

namespace kv::rekordbox {

namespace {

// Straight alpha laid onto black, rounded half away from zero.
std::uint8_t over_black(std::uint8_t value, std::uint8_t alpha) {
    const double v = std::round(alpha / 255.0 * value);
    return static_cast<std::uint8_t>(v > 255.0 ? 255.0 : v);
}

}  // namespace

void render_detail(const Analysis& analysis, int style, std::int64_t first_column, std::uint32_t width,
                   std::uint32_t rows, double display_scale, const ColumnWindow& window, DetailScratch& scratch,
                   std::vector<std::uint8_t>& image) {
    // The shapes start one column early; that column is dropped below.
    const std::uint32_t columns = width + 1;
    const double c = window.column_seconds;
    const DetailRequest request{static_cast<float>(static_cast<double>(first_column - 1) * c),
                                static_cast<float>(static_cast<double>(columns) * c), columns, display_scale};
    detail_source(DetailSource(analysis), style, PcmSource(analysis), request, scratch.shapes);
    raster(scratch.shapes, columns, rows, false, display_scale, scratch.raster, scratch.pixels);

    scratch.valid.resize(width);
    for (std::uint32_t x = 0; x < width; ++x) scratch.valid[x] = window.valid(first_column + x);

    image.resize(static_cast<std::size_t>(width) * rows * 4);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = &scratch.pixels[(static_cast<std::size_t>(y) * columns + 1) * 4];
        std::uint8_t* out = &image[static_cast<std::size_t>(y) * width * 4];
        for (std::uint32_t x = 0; x < width; ++x, src += 4, out += 4) {
            const std::uint8_t alpha = src[3];
            if (scratch.valid[x] && alpha != 0) {
                out[0] = over_black(src[0], alpha);
                out[1] = over_black(src[1], alpha);
                out[2] = over_black(src[2], alpha);
            } else {
                out[0] = out[1] = out[2] = 0;
            }
            out[3] = 255;
        }
    }
}

}  // namespace kv::rekordbox

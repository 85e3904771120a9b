#include "engine/engines/rekordbox/render.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/engines/rekordbox/detail.h"

namespace kv::rekordbox {

namespace {

// Straight alpha laid onto black, rounded half away from zero, for every
// (alpha, value) pair: built once per process, read-only afterwards.
const std::uint8_t* over_black_table() {
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(256 * 256);
        for (int alpha = 0; alpha < 256; ++alpha) {
            for (int value = 0; value < 256; ++value) {
                const double v = std::round(alpha / 255.0 * value);
                t[alpha * 256 + value] = static_cast<std::uint8_t>(v > 255.0 ? 255.0 : v);
            }
        }
        return t;
    }();
    return table.data();
}

}  // namespace

void fill_opaque_black(std::vector<std::uint8_t>& image, std::size_t pixels) {
    image.resize(pixels * 4);
    constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
    std::uint8_t* out = image.data();
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(out + 4 * i, kBlack, 4);
}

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

    fill_opaque_black(image, static_cast<std::size_t>(width) * rows);
    const std::uint8_t* const over_black = over_black_table();
    for (std::uint32_t x = 0; x < width; ++x) {
        if (!window.valid(first_column + x)) continue;
        const RasterScratch::Rows touched = scratch.raster.touched[x + 1];
        for (std::uint32_t y = touched.begin; y < touched.end; ++y) {
            const std::uint8_t* src = &scratch.pixels[(static_cast<std::size_t>(y) * columns + x + 1) * 4];
            std::uint8_t* out = &image[(static_cast<std::size_t>(y) * width + x) * 4];
            const std::uint8_t* row = over_black + src[3] * 256;
            out[0] = row[src[0]];
            out[1] = row[src[1]];
            out[2] = row[src[2]];
        }
    }
}

}  // namespace kv::rekordbox

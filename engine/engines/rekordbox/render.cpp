#include "engine/engines/rekordbox/render.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/engines/rekordbox/detail.h"
#include "engine/image_columns.h"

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

std::uint32_t column_of(const Rectangle& r) { return static_cast<std::uint32_t>(r.x0); }
std::uint32_t column_of(const Mesh& m) { return static_cast<std::uint32_t>(m.vertices[0].x); }

ColumnLook look_of(const Shape& shape) {
    ColumnLook look;
    if (const auto* r = std::get_if<Rectangle>(&shape)) {
        look.kind = 1;
        look.y[0] = r->y0;
        look.y[1] = r->y1;
        look.colour[0] = r->colour;
    } else {
        const Mesh& m = std::get<Mesh>(shape);
        look.kind = 2;
        for (std::size_t v = 0; v < m.vertices.size(); ++v) {
            look.y[v] = m.vertices[v].y;
            look.colour[v] = m.vertices[v].colour;
        }
    }
    return look;
}

// The shape moved to column x, [x, x + 1).
Shape moved(const Shape& shape, float x) {
    if (const auto* r = std::get_if<Rectangle>(&shape)) return Rectangle{x, r->y0, x + 1.0f, r->y1, r->colour};
    Mesh m = std::get<Mesh>(shape);
    const float left = m.vertices[0].x;
    for (Vertex& v : m.vertices) v.x = v.x == left ? x : x + 1.0f;
    return m;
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

    // Every shape covers exactly its own column [e, e + 1): a column's
    // pixels depend on its shape's extent and colours alone.
    std::vector<ColumnLook>& looks = scratch.looks;
    looks.assign(width, ColumnLook{});
    std::vector<const Shape*> shape_of(width, nullptr);
    for (const Shape& shape : scratch.shapes) {
        const auto e = std::visit([](const auto& s) { return column_of(s); }, shape);
        if (e < 1 || e > width) continue;  // column 0 is the one dropped
        const std::uint32_t x = e - 1;
        shape_of[x] = &shape;
        looks[x] = look_of(shape);
    }
    for (std::uint32_t x = 0; x < width; ++x) looks[x].drawn = window.valid(first_column + x);

    DetailScratch::Previous& p = scratch.previous;
    const bool same = p.valid && p.style == style && p.width == width && p.rows == rows &&
                      p.display_scale == display_scale;
    const auto unchanged = [&](std::uint32_t x) {
        const std::int64_t pk = first_column + static_cast<std::int64_t>(x) - p.first_column;
        return same && pk >= 0 && pk < static_cast<std::int64_t>(width) &&
               p.looks[static_cast<std::size_t>(pk)] == looks[x];
    };

    // The changed columns' shapes, moved side by side, are rasterised alone.
    scratch.fresh_shapes.clear();
    scratch.fresh_columns.clear();
    std::vector<std::uint8_t> changed(width, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
        if (unchanged(x)) continue;
        changed[x] = 1;
        if (shape_of[x] == nullptr || !looks[x].drawn) continue;
        scratch.fresh_shapes.push_back(moved(*shape_of[x], static_cast<float>(scratch.fresh_columns.size())));
        scratch.fresh_columns.push_back(x);
    }
    const auto fresh = static_cast<std::uint32_t>(scratch.fresh_columns.size());
    if (fresh > 0) raster(scratch.fresh_shapes, fresh, rows, false, display_scale, scratch.raster, scratch.pixels);

    // The kept picture is a ring of columns: absolute column c lives in
    // slot c mod width, so kept columns stay put and only changed ones are
    // written; the ring is copied out once, in order.
    const auto slot = [&](std::uint32_t x) { return ring_slot(first_column + static_cast<std::int64_t>(x), width); };
    std::vector<std::uint8_t>& ring = p.image;
    ring.resize(static_cast<std::size_t>(width) * rows * 4);
    for (std::uint32_t x = 0; x < width;) {
        if (!changed[x]) {
            ++x;
            continue;
        }
        // A run of changed columns, cut where the ring wraps.
        const std::uint32_t s = slot(x);
        std::uint32_t end = x + 1;
        while (end < width && changed[end] && s + (end - x) < width) ++end;
        fill_black_columns(ring.data(), width, rows, s, s + (end - x));
        x = end;
    }
    const std::uint8_t* const over_black = over_black_table();
    for (std::uint32_t i = 0; i < fresh; ++i) {
        const std::uint32_t x = slot(scratch.fresh_columns[i]);
        const RasterScratch::Rows touched = scratch.raster.touched[i];
        for (std::uint32_t y = touched.begin; y < touched.end; ++y) {
            const std::uint8_t* src = &scratch.pixels[(static_cast<std::size_t>(y) * fresh + i) * 4];
            std::uint8_t* out = &ring[(static_cast<std::size_t>(y) * width + x) * 4];
            const std::uint8_t* row = over_black + src[3] * 256;
            out[0] = row[src[0]];
            out[1] = row[src[1]];
            out[2] = row[src[2]];
        }
    }
    image.resize(static_cast<std::size_t>(width) * rows * 4);
    copy_ring_out(ring.data(), first_column, image.data(), width, rows);

    p.valid = true;
    p.style = style;
    p.width = width;
    p.rows = rows;
    p.display_scale = display_scale;
    p.first_column = first_column;
    p.looks.assign(looks.begin(), looks.end());
}

}  // namespace kv::rekordbox

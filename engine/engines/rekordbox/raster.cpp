/*
 * Rasterises per-column shapes into a straight-alpha RGBA image by sweeping output columns left to
 * right. An active list holds the shapes covering the current column, kept in shape-index order,
 * so each pixel blends its shapes in input order. Each shape adds coverage-weighted colour to a
 * one-column float accumulator, where coverage is horizontal overlap times vertical overlap in
 * pixels. The touched rows are then un-premultiplied into the output and zeroed for the next
 * column. A column covered by one rectangle alone skips the accumulator.
 */
#include "engine/engines/rekordbox/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::rekordbox {

namespace {

// Channels are held as doubles so gradients and blends keep fractions until write_pixel rounds
// them.
struct Colour {
    double red, green, blue, alpha;
};

Colour colour_of(Rgba c) {
    return {static_cast<double>(c.red), static_cast<double>(c.green), static_cast<double>(c.blue),
            static_cast<double>(c.alpha)};
}

// Linear per-channel interpolation: u = 0 gives a, u = 1 gives b.
Colour mix(const Colour& a, const Colour& b, double u) {
    return {a.red + (b.red - a.red) * u, a.green + (b.green - a.green) * u, a.blue + (b.blue - a.blue) * u,
            a.alpha + (b.alpha - a.alpha) * u};
}

// The box a shape covers, in scale units, and the pixels it touches.
struct Box {
    float x0, y0, x1, y1;
};

using Span = RasterScratch::Rows;

Box box_of(const Rectangle& r) { return {r.x0, r.y0, r.x1, r.y1}; }
// A six-vertex bar spans its centre vertices across and its edges down.
Box box_of(const Mesh& m) { return {m.vertices[0].x, m.vertices[2].y, m.vertices[1].x, m.vertices[4].y}; }
Box box_of(const Shape& s) {
    return std::visit([](const auto& v) { return box_of(v); }, s);
}

// Maps a position to an index in [0, limit]: zero, negative and NaN give 0, and anything at or
// past limit gives limit.
std::uint32_t clamp_index(double v, std::uint32_t limit) {
    if (!(v > 0.0)) return 0;
    return v >= limit ? limit : static_cast<std::uint32_t>(v);
}

// Paints into the scratch column and row tops by reference, so both must outlive it and hold rows
// * 4 and rows + 1 entries.
class ColumnPainter {
public:
    ColumnPainter(std::vector<float>& column, const std::vector<double>& row_tops, std::uint32_t rows, double q)
        : column_(column), row_tops_(row_tops), rows_(rows), q_(q) {}

    // Rows are rounded outwards: with q = 2, y from 10.3 to 20.0 gives rows [20, 40).
    Span rows_of(const Box& b) const {
        return {clamp_index(std::floor(b.y0 * q_), rows_), clamp_index(std::ceil(b.y1 * q_), rows_)};
    }

    // A box from 2.25 to 3.0 covers column 2 by 0.75 and column 3 by nothing.
    static double horizontal(std::uint32_t x, const Box& b) {
        const double left = std::max(static_cast<double>(b.x0), static_cast<double>(x));
        const double right = std::min(static_cast<double>(b.x1), x + 1.0);
        return std::max(0.0, right - left);
    }

    // Vertical coverage of row r by [y0, y1], in pixels.
    double vertical(std::uint32_t r, float y0, float y1) const {
        // With q = 2, row 20 spans 10 to 10.5, so a box starting at 10.3 covers 0.4 pixels of it.
        const double top = std::max(row_tops_[r], static_cast<double>(y0));
        const double bottom = std::min(row_tops_[r + 1], static_cast<double>(y1));
        return q_ * std::max(0.0, bottom - top);
    }

    // An opaque colour at full coverage gives t = 0 and replaces the pixel; at half coverage half
    // of the old pixel remains.
    void blend(std::uint32_t r, const Colour& c, double cov) {
        float* px = &column_[static_cast<std::size_t>(r) * 4];
        // The colour is weighted by coverage only; its alpha sets how much
        // of what lies below shows through.
        const double t = 1.0 - c.alpha * cov / 255.0;
        px[0] = static_cast<float>(px[0] * t + c.red * cov);
        px[1] = static_cast<float>(px[1] * t + c.green * cov);
        px[2] = static_cast<float>(px[2] * t + c.blue * cov);
        px[3] = static_cast<float>(c.alpha * cov + t * px[3]);
    }

    void paint(std::uint32_t x, const Rectangle& rect, Span rows) {
        const double h = horizontal(x, box_of(rect));
        const Colour c = colour_of(rect.colour);
        for (std::uint32_t r = rows.begin; r < rows.end; ++r) blend(r, c, h * vertical(r, rect.y0, rect.y1));
    }

    // Colour runs from the centre line out to each edge, by row middle.
    void paint(std::uint32_t x, const Mesh& mesh, Span rows) {
        const Box b = box_of(mesh);
        const double yc = mesh.vertices[0].y;
        const Colour centre = colour_of(mesh.vertices[0].colour);
        const Colour top = colour_of(mesh.vertices[2].colour);
        const Colour bottom = colour_of(mesh.vertices[4].colour);
        const double h = horizontal(x, b);
        for (std::uint32_t r = rows.begin; r < rows.end; ++r) {
            const double ym = (r + 0.5) / q_;
            // Above the centre line the colour moves toward the top colour by the fraction of the
            // way to the top edge, and below it toward the bottom colour; clamping holds rows past
            // an edge at that edge's colour.
            const Colour c = ym < yc ? mix(centre, top, std::clamp((yc - ym) / (yc - b.y0), 0.0, 1.0))
                                     : mix(centre, bottom, std::clamp((ym - yc) / (b.y1 - yc), 0.0, 1.0));
            blend(r, c, h * vertical(r, b.y0, b.y1));
        }
    }

private:
    std::vector<float>& column_;
    const std::vector<double>& row_tops_;  // r / q
    std::uint32_t rows_;
    double q_;  // pixels per scale unit
};

// A channel of 127.5 at alpha 255 gives 127, because the result is truncated.
std::uint8_t unpremultiplied(double channel, double a) {
    const double v = std::trunc(channel * 255.0 / a);
    return static_cast<std::uint8_t>(v > 255.0 ? 255.0 : (v < 0.0 ? 0.0 : v));
}

// Writes one output pixel from a column accumulator pixel.
void write_pixel(const float* px, bool grey, std::uint8_t* o) {
    const double a = std::clamp(static_cast<double>(px[3]), 0.0, 255.0);
    // A pixel with no alpha leaves the output untouched, which is all zero here.
    if (!(a > 0.0)) return;
    const std::uint8_t red = unpremultiplied(px[0], a);
    const std::uint8_t green = unpremultiplied(px[1], a);
    const std::uint8_t blue = unpremultiplied(px[2], a);
    if (grey) {
        // These are the Rec. 709 luma weights, applied after un-premultiplying.
        const double luma = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
        o[0] = o[1] = o[2] = static_cast<std::uint8_t>(std::min(255.0, std::trunc(luma)));
    } else {
        o[0] = red;
        o[1] = green;
        o[2] = blue;
    }
    o[3] = static_cast<std::uint8_t>(std::round(a));
}

// A column covered by one rectangle alone: each pixel is that rectangle
// blended onto nothing, which depends only on the pixel's coverage. The
// rows inside the rectangle share a handful of coverages (row heights
// differ only by rounding), so each coverage is worked out once per column.
void paint_alone(std::uint32_t x, const Rectangle& rect, const ColumnPainter& painter, std::uint32_t columns,
                 bool grey, RasterScratch& scratch, std::vector<std::uint8_t>& out) {
    const Box box = box_of(rect);
    const Span span = painter.rows_of(box);
    if (span.begin >= span.end) return;
    scratch.touched[x] = span;
    const double h = ColumnPainter::horizontal(x, box);
    const Colour c = colour_of(rect.colour);
    struct Known {
        double cover;
        std::uint8_t pixel[4];
    };
    // Once all 16 slots are full, the oldest one is overwritten in turn.
    constexpr std::size_t kKnown = 16;
    Known known[kKnown];
    std::size_t count = 0, next = 0;
    for (std::uint32_t r = span.begin; r < span.end; ++r) {
        const double cover = h * painter.vertical(r, rect.y0, rect.y1);
        const Known* hit = nullptr;
        for (std::size_t k = 0; k < count; ++k) {
            // Exact comparison: only rows with bit-identical coverage share a pixel.
            if (known[k].cover == cover) {
                hit = &known[k];
                break;
            }
        }
        if (hit == nullptr) {
            // ColumnPainter::blend on a zero accumulator pixel.
            float px[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            const double t = 1.0 - c.alpha * cover / 255.0;
            px[0] = static_cast<float>(px[0] * t + c.red * cover);
            px[1] = static_cast<float>(px[1] * t + c.green * cover);
            px[2] = static_cast<float>(px[2] * t + c.blue * cover);
            px[3] = static_cast<float>(c.alpha * cover + t * px[3]);
            Known& slot = known[next];
            next = (next + 1) % kKnown;
            count = std::min(count + 1, kKnown);
            // The slot starts at zero because write_pixel writes nothing when alpha is zero.
            slot = {cover, {0, 0, 0, 0}};
            write_pixel(px, grey, slot.pixel);
            hit = &slot;
        }
        // This path never touches the accumulator, so it stays zero for the next column.
        std::memcpy(&out[(static_cast<std::size_t>(r) * columns + x) * 4], hit->pixel, 4);
    }
}

}  // namespace

void raster(std::span<const Shape> shapes, std::uint32_t columns, std::uint32_t rows, bool grey, double scale,
            RasterScratch& scratch, std::vector<std::uint8_t>& out) {
    // Every pixel starts as (0, 0, 0, 0), so rows that no shape reaches need no writes.
    out.resize(static_cast<std::size_t>(columns) * rows * 4);
    std::memset(out.data(), 0, out.size());
    // The accumulator only grows; new entries are zero, and every path leaves it zero after each
    // column.
    if (scratch.column.size() < static_cast<std::size_t>(rows) * 4) scratch.column.resize(std::size_t{rows} * 4, 0.0f);

    // For example, 100 rows over a scale of 50 give q = 2, so row r starts at r / 2.
    const double q = static_cast<double>(rows) / scale;
    scratch.row_tops.resize(std::size_t{rows} + 1);
    for (std::uint32_t r = 0; r <= rows; ++r) scratch.row_tops[r] = r / q;
    scratch.touched.assign(columns, Span{0, 0});
    ColumnPainter painter(scratch.column, scratch.row_tops, rows, q);

    // Sweep the columns left to right; each pixel still sees the shapes
    // that cover it in their original order.
    std::vector<std::uint32_t>& order = scratch.by_left_edge;
    order.resize(shapes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // A shape covers the columns from the floor of its left edge to the ceiling of its right edge,
    // clamped to [0, columns].
    auto left_of = [&](std::uint32_t i) { return clamp_index(std::floor(box_of(shapes[i]).x0), columns); };
    auto right_of = [&](std::uint32_t i) { return clamp_index(std::ceil(box_of(shapes[i]).x1), columns); };
    auto by_left = [&](std::uint32_t a, std::uint32_t b) { return left_of(a) < left_of(b); };
    // Shapes usually arrive left to right already; sorting would allocate.
    if (!std::is_sorted(order.begin(), order.end(), by_left)) std::stable_sort(order.begin(), order.end(), by_left);
    std::vector<std::uint32_t>& active = scratch.active;
    active.clear();
    std::size_t next = 0;

    for (std::uint32_t x = 0; x < columns; ++x) {
        std::erase_if(active, [&](std::uint32_t i) { return right_of(i) <= x; });
        // Because order is sorted by first column, next only moves forward and each shape is
        // admitted at most once.
        for (; next < order.size() && left_of(order[next]) <= x; ++next) {
            const std::uint32_t i = order[next];
            // A shape that ends at or before x, such as one of zero width, is never activated.
            if (right_of(i) <= x) continue;
            // Inserting by index keeps active in shape order, which fixes the blend order.
            active.insert(std::upper_bound(active.begin(), active.end(), i), i);
        }
        if (active.empty()) continue;

        if (active.size() == 1 && std::holds_alternative<Rectangle>(shapes[active[0]])) {
            paint_alone(x, std::get<Rectangle>(shapes[active[0]]), painter, columns, grey, scratch, out);
            continue;
        }

        // This starts as an empty range and widens to the union of the shapes' rows.
        Span touched{rows, 0};
        for (const std::uint32_t i : active) {
            const Span span = painter.rows_of(box_of(shapes[i]));
            if (span.begin >= span.end) continue;
            touched = {std::min(touched.begin, span.begin), std::max(touched.end, span.end)};
            std::visit([&](const auto& s) { painter.paint(x, s, span); }, shapes[i]);
        }
        if (touched.begin < touched.end) scratch.touched[x] = touched;

        // Rows in the union that no shape covers have zero alpha and are skipped; each pixel is
        // zeroed after it is written.
        for (std::uint32_t r = touched.begin; r < touched.end; ++r) {
            float* px = &scratch.column[static_cast<std::size_t>(r) * 4];
            write_pixel(px, grey, &out[(static_cast<std::size_t>(r) * columns + x) * 4]);
            px[0] = px[1] = px[2] = px[3] = 0.0f;
        }
    }
}

}  // namespace kv::rekordbox

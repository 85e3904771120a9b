#include "engine/engines/rekordbox/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::rekordbox {

namespace {

struct Colour {
    double red, green, blue, alpha;
};

Colour colour_of(Rgba c) {
    return {static_cast<double>(c.red), static_cast<double>(c.green), static_cast<double>(c.blue),
            static_cast<double>(c.alpha)};
}

Colour mix(const Colour& a, const Colour& b, double u) {
    return {a.red + (b.red - a.red) * u, a.green + (b.green - a.green) * u, a.blue + (b.blue - a.blue) * u,
            a.alpha + (b.alpha - a.alpha) * u};
}

class Canvas {
public:
    Canvas(RasterScratch& s, std::uint32_t columns, std::uint32_t rows, double scale)
        : s_(s), columns_(columns), rows_(rows), q_(static_cast<double>(rows) / scale) {}

    // Rows [begin, end) and columns [x_begin, x_end) that the box covers.
    struct Bounds {
        std::uint32_t x_begin, x_end, r_begin, r_end;
    };
    Bounds bounds(float x0, float y0, float x1, float y1) const {
        auto clamp_to = [](double v, std::uint32_t hi) {
            if (!(v > 0.0)) return std::uint32_t{0};
            return v >= hi ? hi : static_cast<std::uint32_t>(v);
        };
        return {clamp_to(std::floor(x0), columns_), clamp_to(std::ceil(x1), columns_),
                clamp_to(std::floor(y0 * q_), rows_), clamp_to(std::ceil(y1 * q_), rows_)};
    }

    // Vertical coverage of row r by [y0, y1] in pixels.
    double vertical(std::uint32_t r, float y0, float y1) const {
        const double top = std::max(r / q_, static_cast<double>(y0));
        const double bottom = std::min((r + 1) / q_, static_cast<double>(y1));
        return q_ * std::max(0.0, bottom - top);
    }
    // Middle of row r in scale units.
    double row_middle(std::uint32_t r) const { return (r + 0.5) / q_; }

    void blend(std::uint32_t x, std::uint32_t r, const Colour& c, double cov) {
        float* px = &s_.accumulator[(static_cast<std::size_t>(x) * rows_ + r) * 4];
        // The colour is weighted by coverage only; its alpha sets how much
        // of what lies below shows through.
        const double t = 1.0 - c.alpha * cov / 255.0;
        px[0] = static_cast<float>(px[0] * t + c.red * cov);
        px[1] = static_cast<float>(px[1] * t + c.green * cov);
        px[2] = static_cast<float>(px[2] * t + c.blue * cov);
        px[3] = static_cast<float>(c.alpha * cov + t * px[3]);
    }

    void touch(std::uint32_t x, std::uint32_t r_begin, std::uint32_t r_end) {
        s_.touched_begin[x] = std::min(s_.touched_begin[x], r_begin);
        s_.touched_end[x] = std::max(s_.touched_end[x], r_end);
    }

    static double horizontal(std::uint32_t x, float x0, float x1) {
        return std::max(0.0, std::min(static_cast<double>(x1), x + 1.0) - std::max(static_cast<double>(x0), static_cast<double>(x)));
    }

    void draw(const Rectangle& rect) {
        const Bounds b = bounds(rect.x0, rect.y0, rect.x1, rect.y1);
        if (b.r_begin >= b.r_end) return;
        const Colour c = colour_of(rect.colour);
        for (std::uint32_t x = b.x_begin; x < b.x_end; ++x) {
            const double h = horizontal(x, rect.x0, rect.x1);
            touch(x, b.r_begin, b.r_end);
            for (std::uint32_t r = b.r_begin; r < b.r_end; ++r) blend(x, r, c, h * vertical(r, rect.y0, rect.y1));
        }
    }

    // The six-vertex bar: its bounding rectangle with the colour running
    // from the centre line out to each edge.
    void draw(const Mesh& mesh) {
        const float x0 = mesh.vertices[0].x;
        const float x1 = mesh.vertices[1].x;
        const float yc = mesh.vertices[0].y;
        const float y0 = mesh.vertices[2].y;
        const float y1 = mesh.vertices[4].y;
        const Colour centre = colour_of(mesh.vertices[0].colour);
        const Colour top = colour_of(mesh.vertices[2].colour);
        const Colour bottom = colour_of(mesh.vertices[4].colour);
        const Bounds b = bounds(x0, y0, x1, y1);
        if (b.r_begin >= b.r_end) return;
        for (std::uint32_t x = b.x_begin; x < b.x_end; ++x) {
            const double h = horizontal(x, x0, x1);
            touch(x, b.r_begin, b.r_end);
            for (std::uint32_t r = b.r_begin; r < b.r_end; ++r) {
                const double ym = row_middle(r);
                const Colour c = ym < yc ? mix(centre, top, std::clamp((yc - ym) / (yc - y0), 0.0, 1.0))
                                         : mix(centre, bottom, std::clamp((ym - yc) / (y1 - yc), 0.0, 1.0));
                blend(x, r, c, h * vertical(r, y0, y1));
            }
        }
    }

private:
    RasterScratch& s_;
    std::uint32_t columns_;
    std::uint32_t rows_;
    double q_;  // pixels per scale unit
};

std::uint8_t unpremultiplied(double channel, double a) {
    const double v = std::trunc(channel * 255.0 / a);
    return static_cast<std::uint8_t>(v > 255.0 ? 255.0 : (v < 0.0 ? 0.0 : v));
}

}  // namespace

void raster(std::span<const Shape> shapes, std::uint32_t columns, std::uint32_t rows, bool grey, double scale,
            RasterScratch& scratch, std::vector<std::uint8_t>& out) {
    // The accumulator is zero outside touched rows, so a change of layout
    // only needs room, not clearing.
    const std::size_t pixels = static_cast<std::size_t>(columns) * rows;
    if (scratch.accumulator.size() < pixels * 4) scratch.accumulator.resize(pixels * 4, 0.0f);
    if (scratch.touched_begin.size() < columns) {
        scratch.touched_begin.resize(columns, UINT32_MAX);
        scratch.touched_end.resize(columns, 0);
    }

    Canvas canvas(scratch, columns, rows, scale);
    for (const Shape& shape : shapes) std::visit([&](const auto& s) { canvas.draw(s); }, shape);

    out.resize(pixels * 4);
    std::memset(out.data(), 0, out.size());
    for (std::uint32_t x = 0; x < columns; ++x) {
        const std::uint32_t begin = scratch.touched_begin[x];
        const std::uint32_t end = scratch.touched_end[x];
        for (std::uint32_t r = begin; r < end; ++r) {
            float* px = &scratch.accumulator[(static_cast<std::size_t>(x) * rows + r) * 4];
            const double a = std::clamp(static_cast<double>(px[3]), 0.0, 255.0);
            if (a > 0.0) {
                std::uint8_t* o = &out[(static_cast<std::size_t>(r) * columns + x) * 4];
                const std::uint8_t red = unpremultiplied(px[0], a);
                const std::uint8_t green = unpremultiplied(px[1], a);
                const std::uint8_t blue = unpremultiplied(px[2], a);
                if (grey) {
                    const double luma = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
                    o[0] = o[1] = o[2] = static_cast<std::uint8_t>(std::min(255.0, std::trunc(luma)));
                } else {
                    o[0] = red;
                    o[1] = green;
                    o[2] = blue;
                }
                o[3] = static_cast<std::uint8_t>(std::round(a));
            }
            px[0] = px[1] = px[2] = px[3] = 0.0f;
        }
        scratch.touched_begin[x] = UINT32_MAX;
        scratch.touched_end[x] = 0;
    }
}

}  // namespace kv::rekordbox

#include "engine/engines/v1/column.h"

#include <cmath>

#include "engine/core/renderer.h"

namespace kv::v1::column {
namespace {

constexpr double kLogicalRatio = 92.0;     // logical raster rows per 72 bins
constexpr double kBandTop = 10.0;          // of 92: first logical row shown
constexpr double kBandBottom = 82.0;       // of 92: end of the rows shown
constexpr double kProfileScale = 1.2432432174682617;  // 92 / 74 in single precision
constexpr double kProfileEntries = 74.0;
constexpr std::uint64_t kMaxLogicalHeight = 16384;

std::uint8_t clamp_entry(double x) {
    if (!(x > 0.0)) return 0;  // negative or NaN
    return x >= kProfileEntries - 1.0 ? static_cast<std::uint8_t>(kProfileEntries - 1.0)
                                      : static_cast<std::uint8_t>(x);
}

}  // namespace

void source_into(const FeatureVector* features, const DensityCounts& counts, std::size_t margin, bool plain,
                 std::span<SourceEntry> out) {
    const Rgb colour = features == nullptr || plain ? Rgb{0, 0, 0} : feature_color(features, 0, false);
    for (SourceEntry& e : out) e = SourceEntry{};
    bool visited = false;
    std::size_t previous = 0;
    for (std::size_t b = 0; b < kDensityBins && margin + b < out.size(); ++b) {
        if (counts[b] == 0) continue;
        const SourceEntry entry{colour.red, colour.green, colour.blue,
                                static_cast<std::uint8_t>(counts[b] < 255 ? counts[b] : 255)};
        out[margin + b] = entry;
        if (visited && b > previous + 1) out[margin + b - 1] = entry;  // fill the empty bin below
        visited = true;
        previous = b;
    }
}

std::vector<SourceEntry> source(const FeatureVector* features, const DensityCounts& counts, std::size_t margin,
                                bool plain) {
    std::vector<SourceEntry> out(kDensityBins + 2 * margin);
    source_into(features, counts, margin, plain, out);
    return out;
}

std::uint64_t logical_height(std::uint32_t height) {
    const double l = std::ceil(static_cast<double>(height) * kLogicalRatio / 72.0);
    const std::uint64_t whole = l > 0.0 ? static_cast<std::uint64_t>(l) : 0;
    return whole < kMaxLogicalHeight ? whole : kMaxLogicalHeight;
}

void row_map(std::uint32_t height, std::vector<RowSample>& out) {
    out.resize(height);
    const double l = static_cast<double>(logical_height(height));
    const double h = height;
    const double top = l * kBandTop / kLogicalRatio;
    const double band = l * kBandBottom / kLogicalRatio - top;
    for (std::uint32_t j = 0; j < height; ++j) {
        const double y = std::floor(band * ((static_cast<double>(j) + 0.5) / h) + top);
        const double u = (y + 0.5) / l;  // 0 at the top of the logical raster
        const double s = ((0.5 - u) * kProfileScale + 0.5) * kProfileEntries - 0.5;
        const double below = std::floor(s);
        out[j] = RowSample{clamp_entry(below), clamp_entry(below + 1.0), s - below};
    }
}

Rgb shade(const SourceEntry& lo, const SourceEntry& hi, double fraction, const intensity::Table& palette) {
    const double f = fraction;
    const double g = 1.0 - f;
    const double count = (hi.count * f + lo.count * g) / 255.0;
    const double red = (hi.red * f + lo.red * g) / 255.0;
    const double green = (hi.green * f + lo.green * g) / 255.0;
    const double blue = (hi.blue * f + lo.blue * g) / 255.0;
    const double a = count * 512.0 - 0.5;
    return {intensity::look_up(palette, a, red * 256.0 - 0.5), intensity::look_up(palette, a, green * 256.0 - 0.5),
            intensity::look_up(palette, a, blue * 256.0 - 0.5)};
}

namespace {

// The fast path of draw. It multiplies by 1/255 instead of dividing, takes a
// colour (or a whole entry) shared by both sides of a row as is whatever the
// fraction, and skips the final division and multiplication by 255. Each
// moves the value before rounding by far less than 1e-9 (the bilinear value
// is continuous and changes by at most 255 per unit of either coordinate),
// so its rounding can differ from shade's only within kTie of a half; such
// pixels are handed to shade.
constexpr double kInverse255 = 1.0 / 255.0;
constexpr double kTie = 1e-7;

// For coordinates from byte channels and a fraction in [0, 1]: a in
// [-0.5, 511.5] and b in [-0.5, 255.5] up to rounding, so floor(a) and
// floor(b) index the padded palette directly.
inline std::int32_t floor_index(double x) {
    const std::int32_t t = static_cast<std::int32_t>(x);
    return t - (static_cast<double>(t) > x ? 1 : 0);
}

// Padded palette column of floor(b) and the weight of the next column.
struct Component {
    std::int32_t offset;
    double fb;
};

inline Component component(double b) {
    const std::int32_t c0 = floor_index(b);
    return {c0 + 1, b - c0};
}

inline Component component(std::uint8_t lo, std::uint8_t hi, double f, double g) {
    return component((hi * f + lo * g) * kInverse255 * 256.0 - 0.5);
}

// Components of the last colour that both entries of a row shared; in the
// body of a waveform every row has the column's colour.
struct SolidColour {
    std::uint8_t red = 0, green = 0, blue = 0;
    Component components[3] = {component(-0.5), component(-0.5), component(-0.5)};

    const Component* of(const SourceEntry& e) {
        if (e.red != red || e.green != green || e.blue != blue) {
            red = e.red;
            green = e.green;
            blue = e.blue;
            components[0] = component(red * kInverse255 * 256.0 - 0.5);
            components[1] = component(green * kInverse255 * 256.0 - 0.5);
            components[2] = component(blue * kInverse255 * 256.0 - 0.5);
        }
        return components;
    }
};

inline double bilinear(const std::uint8_t* row0, double fa, Component c) {
    const std::uint8_t* p0 = row0 + c.offset;
    const std::uint8_t* p1 = p0 + intensity::Table::kStride;
    return (1.0 - fa) * ((1.0 - c.fb) * p0[0] + c.fb * p0[1]) + fa * ((1.0 - c.fb) * p1[0] + c.fb * p1[1]);
}

// Rounds a value in [0, 256] to the nearest whole number; `sure` is cleared
// when it lies too close to a half for the direction to be trusted.
inline std::uint8_t settle(double value, bool& sure) {
    constexpr double kShift = 4503599627370496.0;  // 2^52: adding it rounds to a whole number
    const double nearest = (value + kShift) - kShift;
    sure = sure && std::fabs(value - nearest) < 0.5 - kTie;
    const auto whole = static_cast<std::int32_t>(nearest);
    return static_cast<std::uint8_t>(whole < 255 ? whole : 255);
}

// shade for a fraction in [0, 1], on the padded palette; `sure` tells
// whether the fast path settled it (else shade did).
inline Rgb estimate(const SourceEntry& lo, const SourceEntry& hi, double f, const intensity::Table& palette,
                    SolidColour& solid, bool& sure) {
    const double g = 1.0 - f;
    const double a = (hi.count * f + lo.count * g) * kInverse255 * 512.0 - 0.5;
    const std::int32_t i0 = floor_index(a);
    const double fa = a - i0;
    const std::uint8_t* row0 = palette.padded.data() + static_cast<std::size_t>(i0 + 1) * intensity::Table::kStride;

    Component c[3];
    if (lo.red == hi.red && lo.green == hi.green && lo.blue == hi.blue) {
        const Component* shared = solid.of(lo);
        c[0] = shared[0];
        c[1] = shared[1];
        c[2] = shared[2];
    } else {
        c[0] = component(lo.red, hi.red, f, g);
        c[1] = component(lo.green, hi.green, f, g);
        c[2] = component(lo.blue, hi.blue, f, g);
    }
    sure = true;
    const Rgb rgb{settle(bilinear(row0, fa, c[0]), sure), settle(bilinear(row0, fa, c[1]), sure),
                  settle(bilinear(row0, fa, c[2]), sure)};
    return sure ? rgb : shade(lo, hi, f, palette);
}

}  // namespace

void draw(std::span<const SourceEntry, kEntries> entries, std::span<const RowSample> rows,
          const intensity::Table& palette, std::uint8_t* top, std::size_t stride) {
    SolidColour solid;
    // Between two equal entries the pixel does not depend on the fraction:
    // the last such pixel that the fast path settled is reused.
    SourceEntry plateau{};
    Rgb plateau_rgb{};
    bool plateau_known = false;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const RowSample& r = rows[y];
        const SourceEntry& lo = entries[r.lo < kEntries ? r.lo : kEntries - 1];
        const SourceEntry& hi = entries[r.hi < kEntries ? r.hi : kEntries - 1];
        if (lo.empty() && hi.empty()) continue;  // background
        const double f = r.fraction;
        Rgb rgb;
        if (!(f >= 0.0 && f <= 1.0)) {
            rgb = shade(lo, hi, f, palette);  // not from row_map: coordinates may leave the palette
        } else if (plateau_known && lo == hi && lo == plateau) {
            rgb = plateau_rgb;
        } else {
            bool sure = false;
            rgb = estimate(lo, hi, f, palette, solid, sure);
            if (lo == hi) {
                plateau = lo;
                plateau_rgb = rgb;
                plateau_known = sure;
            }
        }
        std::uint8_t* px = top + y * stride;
        px[0] = rgb.red;
        px[1] = rgb.green;
        px[2] = rgb.blue;
        px[3] = 255;
    }
}

}  // namespace kv::v1::column

/*
 * Draws the three-band style into an RGBA image, one pixel column per output column. Each column's
 * low, mid and high levels and its envelope are read from the analysis's band-column and envelope
 * rings, interpolated at the column's centre and raised to every entry inside it. The bands become
 * centred bars stacked tallest first, each coloured by the set of bands drawn so far. Rows cut by
 * a bar edge are blended by how much of the row each bar covers. bands_column_drawn applies the
 * same two tests that decide whether render_bands paints a column.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>

#include "engine/engines/rekordbox/render.h"
#include "engine/image_columns.h"

namespace kv::rekordbox {

namespace {

constexpr double kPi = 3.14159265358979323846;

enum Band : int { kLow = 0, kMid = 1, kHigh = 2 };

// Colour of a band by the set of bands drawn so far, itself included
// (bit 1 low, bit 2 mid, bit 4 high).
constexpr std::array<std::array<double, 3>, 8> kSetColours = {{
    {0, 0, 0},
    {1, 82, 225},      // low
    {255, 164, 0},     // mid
    {179, 101, 6},     // low + mid
    {255, 255, 255},   // high
    {210, 220, 250},   // low + high
    {255, 240, 214},   // mid + high
    {244, 234, 214},   // all
}};
constexpr int kAllBands = 7;

// Display values of one entry: low, mid, high and the envelope.
using Values = std::array<double, 4>;

// Entry i scaled for display: low and mid linearly, and high through 1 - cos(high·π/32768), which
// runs from 0 to 2 and so tops out near 229. Returns nothing for a negative index or when either
// ring returns null for it.
std::optional<Values> values_at(const Analysis& analysis, std::int64_t i) {
    if (i < 0) return std::nullopt;
    const BandColumn* band = analysis.band_columns().get(static_cast<std::uint64_t>(i));
    const float* envelope = analysis.envelope().get(static_cast<std::uint64_t>(i));
    if (band == nullptr || envelope == nullptr) return std::nullopt;
    return Values{static_cast<double>(band->low) * 1.17 / 256.0, static_cast<double>(band->mid) * 1.87 / 256.0,
                  (1.0 - std::cos(static_cast<double>(band->high) * kPi / 32768.0)) * 64.0 * 1.79,
                  static_cast<double>(*envelope)};
}

// IEEE total order as a signed integer key (-0 below +0, NaNs at the ends).
std::int64_t total_order_key(double v) {
    std::int64_t bits = std::bit_cast<std::int64_t>(v);
    // For a negative value the arithmetic shift gives all ones, and the unsigned shift turns that
    // into every bit except the sign. The XOR then reverses the order of negatives and leaves
    // positives as they are.
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

// The column's values: interpolated at its centre, raised to every entry
// whose centre lies inside it. Nothing when an entry is not held.
std::optional<Values> column_values(const Analysis& analysis, double t0, double column_seconds) {
    // s and e are the column's edges in entries; entry i is centred at i + 0.5. Example: t0 = 1 s
    // with 0.02 s columns gives s = 150, e = 153 and x = 151, so entries 151 and 152 blend with f
    // = 0, then rise to the maximum of entries 150 to 152.
    const double s = t0 * static_cast<double>(kEntriesPerSecond);
    const double e = (t0 + column_seconds) * static_cast<double>(kEntriesPerSecond);
    const double x = std::max(0.0, (s + e) / 2.0 - 0.5);
    const double d = std::floor(x);
    const double f = x - d;
    const auto a = values_at(analysis, static_cast<std::int64_t>(d));
    const auto b = values_at(analysis, static_cast<std::int64_t>(d) + 1);
    if (!a || !b) return std::nullopt;
    Values v;
    for (std::size_t k = 0; k < 4; ++k) v[k] = (*a)[k] + ((*b)[k] - (*a)[k]) * f;

    // Entries whose centres lie in [s, e]. In a column narrower than an entry, first can pass last
    // and nothing is raised.
    const std::int64_t first = static_cast<std::int64_t>(std::max(0.0, std::ceil(s - 0.5)));
    const std::int64_t last = static_cast<std::int64_t>(std::max(0.0, std::floor(e - 0.5)));
    for (std::int64_t i = first; i <= last; ++i) {
        const auto inside = values_at(analysis, i);
        if (!inside) return std::nullopt;
        for (std::size_t k = 0; k < 4; ++k) v[k] = std::max(v[k], (*inside)[k]);
    }
    return v;
}

// Pixel row of a position, clamped to [0, rows].
std::uint32_t row_index(double v, std::uint32_t rows) {
    // The negated test also sends NaN to row 0.
    if (!(v > 0.0)) return 0;
    return v >= rows ? rows : static_cast<std::uint32_t>(v);
}

bool whole(double k) { return k == 0.0 || k == 1.0; }

std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0, 255.0))); }

}  // namespace

bool bands_column_drawn(const Analysis& analysis, std::int64_t c, const ColumnWindow& window) {
    return window.valid(c) &&
           column_values(analysis, static_cast<double>(c) * window.column_seconds, window.column_seconds).has_value();
}

void render_bands(const Analysis& analysis, std::int64_t first_column, std::uint32_t width, std::uint32_t rows,
                  const ColumnWindow& window, std::vector<std::uint8_t>& image, std::uint32_t x0, std::uint32_t x1) {
    // The whole image is cleared when [x0, x1) spans its width; otherwise only those columns are
    // cleared.
    x1 = std::min(x1, width);
    if (x0 == 0 && x1 == width) {
        fill_opaque_black(image, static_cast<std::size_t>(width) * rows);
    } else {
        fill_black_columns(image.data(), width, rows, x0, x1);
    }
    const double half = rows * 0.5;

    for (std::uint32_t x = x0; x < x1; ++x) {
        const std::int64_t c = first_column + x;
        if (!window.valid(c)) continue;
        const auto v = column_values(analysis, static_cast<double>(c) * window.column_seconds, window.column_seconds);
        if (!v) continue;

        // A bar's half-height is its level's share of p times reach, so the tallest bar reaches
        // envelope × half.
        const double p = std::max({0.0, (*v)[kLow], (*v)[kMid], (*v)[kHigh]});
        const double reach = (*v)[3] * half;

        // Tallest band first; equal values keep the order low, mid, high.
        std::array<int, 3> order = {kLow, kMid, kHigh};
        // Insertion sort that swaps only on a strictly greater key, so ties keep the order low,
        // mid, high.
        for (int i = 1; i < 3; ++i) {
            for (int j = i; j > 0 && total_order_key((*v)[order[j]]) > total_order_key((*v)[order[j - 1]]); --j) {
                std::swap(order[j], order[j - 1]);
            }
        }
        double top[3], bottom[3];
        const std::array<double, 3>* colour[3];
        int drawn = 0;
        // Rows 100, levels 2, 1, 0.5 and envelope 0.5 give reach 25 and r = 1, 0.5, 0.25. The bars
        // then span rows 24–76, 36.5–63.5 and 42.75–57.25, coloured by sets 1, 3 and 7. When p is
        // 0, every bar takes r = 1 and the all-bands colour.
        for (int i = 0; i < 3; ++i) {
            const double r = p > 0.0 ? (*v)[order[i]] / p : 1.0;
            drawn |= 1 << order[i];
            colour[i] = &kSetColours[p > 0.0 ? drawn : kAllBands];
            top[i] = half - r * reach - 1.0;
            bottom[i] = half + r * reach + 1.0;
        }

        const double lowest = std::min({top[0], top[1], top[2]});
        const double highest = std::max({bottom[0], bottom[1], bottom[2]});
        const std::uint32_t y_begin = row_index(std::floor(lowest), rows);
        const std::uint32_t y_end = row_index(std::ceil(highest), rows);
        for (std::uint32_t y = y_begin; y < y_end; ++y) {
            double k[3];
            for (int i = 0; i < 3; ++i) {
                // Fraction of row [y, y + 1) inside each bar; in the example, row 36 gets k = 1,
                // 0.5 and 0, so it is blended.
                k[i] = std::clamp(std::min(y + 1.0, bottom[i]) - std::max(static_cast<double>(y), top[i]), 0.0, 1.0);
            }
            std::uint8_t* out = &image[(static_cast<std::size_t>(y) * width + x) * 4];
            if (whole(k[0]) && whole(k[1]) && whole(k[2])) {
                // Inside every edge: the innermost band covering the row.
                const int inner = k[2] == 1.0 ? 2 : (k[1] == 1.0 ? 1 : (k[0] == 1.0 ? 0 : -1));
                for (int ch = 0; ch < 3; ++ch) {
                    out[ch] = inner < 0 ? 0 : static_cast<std::uint8_t>((*colour[inner])[ch]);
                }
                continue;
            }
            for (int ch = 0; ch < 3; ++ch) {
                // Tallest painted first, the shorter bands over it.
                const double value = (((*colour[0])[ch] * k[0]) * (1.0 - k[1]) + (*colour[1])[ch] * k[1]) *
                                         (1.0 - k[2]) +
                                     (*colour[2])[ch] * k[2];
                // Each shorter bar is laid over the ones before it with its coverage as opacity,
                // then the result is rounded to a byte.
                out[ch] = byte_of(value);
            }
        }
    }
}

}  // namespace kv::rekordbox

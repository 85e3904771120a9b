/*
 * Turns per-column amplitude ranges and colours into a float RGBA raster and converts floats to
 * bytes. render_columns first calls shape_columns: each column's four extremes go through
 * amplitude_curve, the core and envelope are widened to the minimum thickness, and the envelope
 * colour is derived. Then, for each row, row_value maps the row to a y value and shade_row blends
 * envelope and core coverage for every column at that y. The shapes live in the raster's scratch
 * vector, so shade_row always reads shapes built with the same style and scale in the same render.
 */
#include "engine/engines/modern/raster.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::modern {
namespace {

constexpr float kHueEpsilon = 1e-10f;
constexpr float kRoundHalf = 0.49999997f;  // the float just below 0.5
constexpr float kValueBase = 0.2f;   // envelope value of a black column
constexpr float kValueSpan = 0.8f;

// Rows of the matrix applied to the colour by the invert mix.
constexpr float kInvert[3][3] = {
    {-0.40181f, 1.17373f, 0.22617f},
    {0.59763f, 0.17409f, 0.22882f},
    {0.59884f, 1.17463f, -0.77126f},
};

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

float frac(float v) { return v - std::floor(v); }

// Coverage of row value y: 1 inside [lo, hi], fading as 1 - u^2 towards the
// outer edge on y's side, 0 beyond [lo_ext, hi_ext].
inline float coverage(float y, float lo, float hi, float lo_ext, float hi_ext) {
    // For example, with the core at [-0.2, 0.2], an outer edge at 0.6 and y = 0.4, the point is
    // above the core, u = 0.5 and coverage is 0.75.
    if (lo <= y && y <= hi) return 1.0f;
    // A NaN y fails both range tests and gets 0.
    if (!(lo_ext <= y && y <= hi_ext)) return 0.0f;
    const bool above = y > hi;
    const float inner = above ? hi : lo;
    const float outer = above ? hi_ext : lo_ext;
    const float u = (y - inner) / (outer - inner);  // y lies strictly between: outer != inner
    return 1.0f - u * u;
}

}  // namespace

std::uint8_t pixel_byte(float p) {
    float c = p > 0.0f ? p : 0.0f;  // NaN gives 0
    c = c < 1.0f ? c : 1.0f;
    // Non-negative and below 256: the conversion truncates, no upper clamp.
    return static_cast<std::uint8_t>(static_cast<int>(c * 255.0f + kRoundHalf));
}

void pixel_bytes(std::span<const float> values, std::uint8_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four at a time, the same operations: max(p, 0) gives 0 for NaN like
    // the scalar form, and the conversion truncates.
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 full = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(kRoundHalf);
    // Blocks of 16 values fill one 16-byte store. Any values left over go through the scalar loop
    // below.
    for (; i + 16 <= values.size(); i += 16) {
        __m128i quads[4];
        for (int q = 0; q < 4; ++q) {
            __m128 c = _mm_max_ps(_mm_loadu_ps(values.data() + i + 4 * q), zero);
            c = _mm_min_ps(c, one);
            quads[q] = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, full), half));
        }
        // Each lane is already 0 to 255, so the signed 16-bit pack and then the unsigned 8-bit
        // pack pass it through without saturating.
        const __m128i words = _mm_packs_epi32(quads[0], quads[1]);
        const __m128i words2 = _mm_packs_epi32(quads[2], quads[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words2));
    }
#endif
    for (; i < values.size(); ++i) out[i] = pixel_byte(values[i]);
}

float amplitude_curve(float v, const RasterStyle& s) {
    const float a = std::fabs(v);
    float g;
    // There are three linear segments: 0 to knee0, knee0 to knee1, and knee1 to 1. For example,
    // with knees (0.1, 0.3) and (0.5, 0.8), a = 0.3 gives 0.3 + 0.2 * 0.5 / 0.4 = 0.55. When
    // knee1_in equals knee0_in the middle branch is never reached, so it cannot divide by zero.
    if (a <= s.knee0_in) {
        // When knee0_in is 0, reaching here means a is 0, and the guard avoids dividing 0 by 0.
        g = s.knee0_in == 0.0f ? 0.0f : a * s.knee0_out / s.knee0_in;
    } else if (a <= s.knee1_in) {
        g = s.knee0_out + (a - s.knee0_in) * (s.knee1_out - s.knee0_out) / (s.knee1_in - s.knee0_in);
    } else if (s.knee1_in < 1.0f) {
        g = s.knee1_out + (a - s.knee1_in) * (1.0f - s.knee1_out) / (1.0f - s.knee1_in);
    } else {
        g = s.knee1_out + (a - s.knee1_in);  // beyond the curve's domain: slope 1
    }
    return std::copysign(g, v);  // NaN stays NaN
}

std::array<float, 3> envelope_color(float r, float g, float b, const RasterStyle& s) {
    // This is an RGB to HSV conversion. The epsilon keeps saturation defined, at 0, for a black
    // column.
    const float value = std::max(r, std::max(g, b));
    const float low = std::min(r, std::min(g, b));
    const float delta = value - low;
    float saturation = delta / (value + kHueEpsilon);
    float hue = 0.0f;
    if (delta > kHueEpsilon) {
        if (r == value) {
            // Hue is computed in sixths, and fmod keeps the sign of its first argument, so the
            // negative case is wrapped. For example, r = 1, g = 0, b = 0.5 gives -0.5, then 5.5,
            // then a hue of 0.917.
            hue = std::fmod((g - b) / delta, 6.0f);
            if (hue < 0.0f) hue += 6.0f;
            hue = hue / 6.0f;
        } else if (g == value) {
            hue = ((b - r) / delta + 2.0f) / 6.0f;
        } else {
            hue = ((r - g) / delta + 4.0f) / 6.0f;
        }
    }
    saturation = saturation * (1.0f - s.desaturation);
    // Value is remapped linearly so that 0.2 stays 0.2 and 1 becomes value_ceiling. For example, a
    // ceiling of 0.6 maps a value of 0.6 to 0.4. Values below 0.2 land below 0.2.
    const float v = kValueBase + (value - kValueBase) / kValueSpan * (s.value_ceiling - kValueBase);
    // This is HSV back to RGB. Each channel's factor k is the clamped hue profile shifted by its
    // offset. For example, hue 0 gives k = 1 for red and 0 for green and blue.
    const float offsets[3] = {0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    std::array<float, 3> out;
    for (int c = 0; c < 3; ++c) {
        const float k = clamp01(std::fabs(frac(hue + offsets[c]) * 6.0f - 3.0f) - 1.0f);
        out[c] = v * (1.0f - saturation + saturation * k);
    }
    return out;
}

std::array<float, 3> sample_color(std::span<const Rgb> colors, float position) {
    const std::size_t n = colors.size();
    if (n == 0) return {0.0f, 0.0f, 0.0f};
    // Interval i is centred at (i + 0.5) / n. For example, n = 4 and position 0.5 give x = 1.5, an
    // equal blend of colours 1 and 2. Position 0 gives x = -0.5, and both indices clamp to colour
    // 0.
    const float x = static_cast<float>(n) * position - 0.5f;
    const float x_floor = std::floor(x);
    const std::int64_t last = static_cast<std::int64_t>(n) - 1;
    // Indices beyond either end clamp to it; bounding first keeps the
    // conversion defined. NaN gives index 0.
    const float bounded = std::clamp(x_floor, -1.0f, static_cast<float>(n));
    // x_floor differs from itself only when it is NaN.
    const std::int64_t i = x_floor == x_floor ? static_cast<std::int64_t>(bounded) : 0;
    const float f = x_floor == x_floor ? x - x_floor : 0.0f;
    const std::size_t i0 = static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last));
    const std::size_t i1 = static_cast<std::size_t>(std::clamp<std::int64_t>(i + 1, 0, last));
    std::array<float, 3> out;
    for (int c = 0; c < 3; ++c) {
        out[c] = (1.0f - f) * static_cast<float>(colors[i0][c]) / 255.0f +
                 f * static_cast<float>(colors[i1][c]) / 255.0f;
    }
    return out;
}

void shape_columns(std::span<const ColumnRecord> columns, const RasterStyle& style, float scale,
                   std::vector<ColumnShape>& shapes) {
    shapes.resize(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const ColumnRecord& col = columns[k];
        ColumnShape& g = shapes[k];
        g.lo = amplitude_curve(col.lo, style);
        g.hi = amplitude_curve(col.hi, style);
        g.lo_ext = amplitude_curve(col.lo_ext, style);
        g.hi_ext = amplitude_curve(col.hi_ext, style);
        // If a range is thinner than min_thickness / scale, each side moves out by half the
        // shortfall. For example, thickness 2 at scale 100 is 0.02, so a 0.01-wide core grows by
        // 0.005 on each side. Thicker ranges are unchanged.
        const float widen_core = std::max(0.0f, style.min_thickness / scale - (g.hi - g.lo)) / 2.0f;
        const float widen_ext = std::max(0.0f, style.min_thickness / scale - (g.hi_ext - g.lo_ext)) / 2.0f;
        g.wlo = g.lo - widen_core;
        g.whi = g.hi + widen_core;
        g.wlo_ext = g.lo_ext - widen_ext;
        g.whi_ext = g.hi_ext + widen_ext;
        g.envelope = envelope_color(col.r, col.g, col.b, style);
        // The core keeps the column's raw colour; only the envelope uses the HSV-derived one.
        g.color = {col.r, col.g, col.b};
    }
}

bool row_value(std::uint32_t j, std::uint32_t height, const RowMap& row_map, float scale, float& y) {
    // The drawing band runs from top_margin to scale - bottom_margin, in the same units as the row
    // centre p. If the margins overlap, every row is reported as outside.
    const float band_end = scale - row_map.bottom_margin;
    if (row_map.top_margin >= band_end) return false;
    const float p = scale * (static_cast<float>(j) + 0.5f) / static_cast<float>(height);
    if (!(row_map.top_margin <= p && p < band_end)) return false;
    const float t = (p - row_map.top_margin) / (band_end - row_map.top_margin);
    // Unflipped, the top of the band (t = 0) is y = +1 and the bottom is -1. For example, t = 0.25
    // gives y = 0.5.
    y = row_map.flip ? (t - 0.5f) * 2.0f : (0.5f - t) * 2.0f;
    return true;
}

void shade_row(std::span<const ColumnShape> shapes, bool has_value, float y, const RasterStyle& style,
               RasterPixel* out) {
    const RasterPixel black{0.0f, 0.0f, 0.0f, 1.0f};
    if (!has_value) {
        std::fill(out, out + shapes.size(), black);
        return;
    }
    const float grey = style.grey_mix;
    const float invert = style.invert_mix;
    // Uncovered pixels take the invert mix as their colour and lose alpha as grey rises. With both
    // mixes at 0 they are opaque black.
    const RasterPixel empty{invert, invert, invert, 1.0f - grey};
    const bool plain = grey == 0.0f && invert == 0.0f;
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        const ColumnShape& g = shapes[k];
        const float e = coverage(y, g.wlo, g.whi, g.wlo_ext, g.whi_ext);
        // e weights the envelope colour over the widened ranges. f weights the column's own colour
        // over the unwidened ranges, and only when outer_envelope is set.
        const float f = style.outer_envelope ? coverage(y, g.lo, g.hi, g.lo_ext, g.hi_ext) : 0.0f;
        RasterPixel& px = out[k];
        if (e == 0.0f && f == 0.0f) {
            px = empty;
            continue;
        }
        float c[3];
        for (std::size_t ch = 0; ch < 3; ++ch) c[ch] = (1.0f - f) * e * g.envelope[ch] + f * g.color[ch];
        if (plain) {
            // Without grey or invert mix the mixes below leave c as it is.
            px = {c[0], c[1], c[2], (1.0f - f) + f};
            continue;
        }
        // The grey target averages only the envelope term, so the core's contribution through f is
        // not included.
        const float mean = (e * g.envelope[0] + e * g.envelope[1] + e * g.envelope[2]) / 3.0f;
        for (std::size_t ch = 0; ch < 3; ++ch) c[ch] = grey * mean + (1.0f - grey) * c[ch];
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const float m = kInvert[ch][0] * c[0] + kInvert[ch][1] * c[1] + kInvert[ch][2] * c[2];
            // Each channel blends toward 1 minus its matrix row applied to the grey-mixed colour.
            px[ch] = (1.0f - invert) * c[ch] + invert * (1.0f - m);
        }
        // As grey rises, alpha moves from the core-plus-envelope value toward the envelope
        // coverage e alone.
        px[3] = grey * e + (1.0f - grey) * ((1.0f - f) + f);
    }
}

void render_columns(std::span<const ColumnRecord> columns, std::uint32_t width, std::uint32_t height,
                    const RasterStyle& style, const RowMap& row_map, float scale, Raster& raster) {
    raster.width = width;
    raster.height = height;
    // resize keeps earlier capacity, so repeated renders of the same size do not reallocate.
    // columns.first(width) requires at least width records.
    raster.pixels.resize(static_cast<std::size_t>(width) * height);
    shape_columns(columns.first(width), style, scale, raster.shapes);
    for (std::uint32_t j = 0; j < height; ++j) {
        float y = 0.0f;
        const bool has_value = row_value(j, height, row_map, scale, y);
        shade_row(raster.shapes, has_value, y, style, &raster.pixels[static_cast<std::size_t>(j) * width]);
    }
}

}  // namespace kv::modern

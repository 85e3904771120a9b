/*
 * Turns per-column records into an RGBA raster. amplitude_curve reshapes each column's core and
 * extended spans, envelope_color gives the column's recoloured envelope, and render_columns
 * combines them row by row. render_columns first computes geometry for every column into
 * raster.geometry, then sweeps each row across all columns, so the curve and colour work is done
 * once per column rather than once per pixel. sample_color is a palette lookup that interpolates
 * between evenly spaced colours.
 */
#include "engine/engines/serato_2025_beta/raster.h"

#include <algorithm>
#include <cmath>

namespace kv::modern {
namespace {

// Keeps saturation finite for a black colour (value 0 gives saturation 0), and marks the spread
// below which a colour counts as grey with hue 0.
constexpr float kHueEpsilon = 1e-10f;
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

}  // namespace

// Piecewise linear on |v| through (0,0), (knee0_in, knee0_out), (knee1_in, knee1_out) and (1,1),
// with the sign restored. With knees (0.1, 0.3) and (0.5, 0.7), v = -0.3 gives 0.3 + 0.2 * 0.4 /
// 0.4 = 0.5, returned as -0.5. When knee1_in equals knee0_in the middle branch is never reached,
// so its divisor is never zero.
float amplitude_curve(float v, const RasterStyle& s) {
    const float a = std::fabs(v);
    float g;
    if (a <= s.knee0_in) {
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

// Converts RGB to HSV, desaturates, remaps the value, then converts back to RGB. The value is
// remapped linearly so that 0.2 stays 0.2 and 1.0 becomes value_ceiling; with a ceiling of 0.6, a
// value of 0.6 gives 0.2 + 0.5 * 0.4 = 0.4.
std::array<float, 3> envelope_color(float r, float g, float b, const RasterStyle& s) {
    const float value = std::max(r, std::max(g, b));
    const float low = std::min(r, std::min(g, b));
    const float delta = value - low;
    float saturation = delta / (value + kHueEpsilon);
    float hue = 0.0f;
    if (delta > kHueEpsilon) {
        if (r == value) {
            // fmod keeps the sign of its dividend, so a negative result is moved into [0, 6)
            // before the hue is scaled to [0, 1).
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
    const float v = kValueBase + (value - kValueBase) / kValueSpan * (s.value_ceiling - kValueBase);
    // For HSV to RGB, channel weight k is 1 while the hue lies within a sixth of the channel's
    // primary and falls linearly to 0 over the next sixth. For hue 0 the offsets give k = 1, 0, 0,
    // so a saturated red comes back as (v, 0, 0).
    const float offsets[3] = {0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    std::array<float, 3> out;
    for (int c = 0; c < 3; ++c) {
        const float k = clamp01(std::fabs(frac(hue + offsets[c]) * 6.0f - 3.0f) - 1.0f);
        out[c] = v * (1.0f - saturation + saturation * k);
    }
    return out;
}

// Palette entry i sits at position (i + 0.5) / n. A position between two entries blends them
// linearly, and a position beyond the first or last centre takes that end colour. With n = 4 and
// position 0.5, x = 1.5 blends entries 1 and 2 half and half. Channels are scaled from 0..255 to
// 0..1.
std::array<float, 3> sample_color(std::span<const Rgb> colors, float position) {
    const std::size_t n = colors.size();
    if (n == 0) return {0.0f, 0.0f, 0.0f};
    const float x = static_cast<float>(n) * position - 0.5f;
    const float x_floor = std::floor(x);
    // x_floor == x_floor is false only for NaN, which then reads entry 0 unblended.
    const std::int64_t i = x_floor == x_floor ? static_cast<std::int64_t>(x_floor) : 0;
    const float f = x_floor == x_floor ? x - x_floor : 0.0f;
    const std::int64_t last = static_cast<std::int64_t>(n) - 1;
    const std::size_t i0 = static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last));
    const std::size_t i1 = static_cast<std::size_t>(std::clamp<std::int64_t>(i + 1, 0, last));
    std::array<float, 3> out;
    for (int c = 0; c < 3; ++c) {
        out[c] = (1.0f - f) * static_cast<float>(colors[i0][c]) / 255.0f +
                 f * static_cast<float>(colors[i1][c]) / 255.0f;
    }
    return out;
}

// columns must hold at least width records. Every pixel starts opaque black, and rows in the
// margins keep that colour; when the margins leave no band, the raster stays all black.
void render_columns(std::span<const ColumnRecord> columns, std::uint32_t width, std::uint32_t height,
                    const RasterStyle& style, const RowMap& row_map, float scale, Raster& raster) {
    const RasterPixel black{0.0f, 0.0f, 0.0f, 1.0f};
    raster.width = width;
    raster.height = height;
    raster.pixels.assign(static_cast<std::size_t>(width) * height, black);
    const float band_end = scale - row_map.bottom_margin;
    if (row_map.top_margin >= band_end) return;

    // Per-column geometry once; rows then sweep across all columns.
    std::vector<ColumnGeometry>& geometry = raster.geometry;
    geometry.resize(width);
    for (std::uint32_t k = 0; k < width; ++k) {
        const ColumnRecord& col = columns[k];
        ColumnGeometry& g = geometry[k];
        g.lo = amplitude_curve(col.lo, style);
        g.hi = amplitude_curve(col.hi, style);
        g.lo_ext = amplitude_curve(col.lo_ext, style);
        g.hi_ext = amplitude_curve(col.hi_ext, style);
        // Each span is widened evenly about its centre to at least min_thickness / scale. With
        // min_thickness 2 and scale 100, a core of height 0.01 grows by 0.005 on each side; wider
        // spans are unchanged. The unwidened spans stay in g.lo..g.hi_ext for the outer envelope.
        const float widen_core = std::max(0.0f, style.min_thickness / scale - (g.hi - g.lo)) / 2.0f;
        const float widen_ext = std::max(0.0f, style.min_thickness / scale - (g.hi_ext - g.lo_ext)) / 2.0f;
        g.wlo = g.lo - widen_core;
        g.whi = g.hi + widen_core;
        g.wlo_ext = g.lo_ext - widen_ext;
        g.whi_ext = g.hi_ext + widen_ext;
        g.envelope = envelope_color(col.r, col.g, col.b, style);
        g.color = {col.r, col.g, col.b};
    }

    const float grey = style.grey_mix;
    const float invert = style.invert_mix;
    // Pixels touched by neither span take this colour: inverted black under the invert mix, with
    // alpha reduced by the grey mix.
    const RasterPixel empty{invert, invert, invert, 1.0f - grey};
    const float band = band_end - row_map.top_margin;
    for (std::uint32_t j = 0; j < height; ++j) {
        // p is the row centre in scale units; t runs from 0 to 1 across the band, and y runs from
        // +1 at the top to -1 at the bottom (reversed by flip). With height 100, scale 100 and
        // margins 0, row 0 gets p = 0.5 and y = 0.99.
        const float p = scale * (static_cast<float>(j) + 0.5f) / static_cast<float>(height);
        if (!(row_map.top_margin <= p && p < band_end)) continue;  // no value: stays black
        const float t = (p - row_map.top_margin) / band;
        const float y = row_map.flip ? (t - 0.5f) * 2.0f : (0.5f - t) * 2.0f;

        RasterPixel* row = &raster.pixels[static_cast<std::size_t>(j) * width];
        for (std::uint32_t k = 0; k < width; ++k) {
            const ColumnGeometry& g = geometry[k];
            float e = 0.0f;
            // e is 1 inside the widened core and falls as 1 - u^2 across the widened extension,
            // where u goes from 0 at the core edge to 1 at the extension edge.
            if (g.wlo <= y && y <= g.whi) {
                e = 1.0f;
            } else if (g.wlo_ext <= y && y <= g.whi_ext) {
                const bool above = y > g.whi;
                const float inner = above ? g.whi : g.wlo;
                const float outer = above ? g.whi_ext : g.wlo_ext;
                const float u = (y - inner) / (outer - inner);
                e = 1.0f - u * u;
            }
            float f = 0.0f;
            // f weights the column's own colour with the same shape, but over the unwidened spans;
            // it stays 0 unless outer_envelope is set.
            if (style.outer_envelope) {
                if (g.lo <= y && y <= g.hi) {
                    f = 1.0f;
                } else if (!(y < g.lo_ext || y > g.hi_ext)) {
                    const bool above = y > g.hi;
                    const float inner = above ? g.hi : g.lo;
                    const float outer = above ? g.hi_ext : g.lo_ext;
                    const float u = (y - inner) / (outer - inner);
                    f = 1.0f - u * u;
                }
            }
            if (e == 0.0f && f == 0.0f) {
                row[k] = empty;
                continue;
            }
            float c[3];
            float mean = 0.0f;
            for (int ch = 0; ch < 3; ++ch) {
                // The envelope colour, scaled by e, gives way to the raw colour as f grows; mean
                // is the grey of the scaled envelope alone.
                c[ch] = (1.0f - f) * e * g.envelope[ch] + f * g.color[ch];
                mean += e * g.envelope[ch];
            }
            mean = mean / 3.0f;
            RasterPixel& px = row[k];
            // All three channels are grey-mixed before the invert pass, because each inverted
            // channel reads all three of them.
            for (int ch = 0; ch < 3; ++ch) {
                const float mixed = grey * mean + (1.0f - grey) * c[ch];
                c[ch] = mixed;
            }
            for (int ch = 0; ch < 3; ++ch) {
                const float m = kInvert[ch][0] * c[0] + kInvert[ch][1] * c[1] + kInvert[ch][2] * c[2];
                px[ch] = (1.0f - invert) * c[ch] + invert * (1.0f - m);
            }
            // (1 - f) + f is 1, so alpha is 1 - grey * (1 - e); with grey 0.5 and e 0.75 it is
            // 0.875.
            px[3] = grey * e + (1.0f - grey) * ((1.0f - f) + f);
        }
    }
}

}  // namespace kv::modern

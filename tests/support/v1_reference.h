/*
 * Computes the mode-1 picture in plain double precision. `row` maps an output row to two
 * neighbouring entries of a 74-entry source column and a blend fraction. `pixel` blends two such
 * entries and looks each colour up in a 512×256 palette with bilinear interpolation. The palette
 * is built on first use and shared by every later lookup.
 */
#pragma once
// Plain double-precision formulas of the mode-1 picture, written out step by
// step for comparison with the engine's (faster) implementation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kvtest::v1ref {

// First byte of palette entry (level, component).
inline int palette(int level, int component) {
    // `trunc` drops the fraction toward zero before the clamp, and level 0 gives `pow(0, …) = 0`,
    // so its whole row is 0.
    const double x = std::trunc(std::pow(level / 68.3573, 0.190811) * (component + 29.2498));
    return static_cast<int>(std::clamp(x, 0.0, 255.0));
}

inline const std::vector<int>& palette_table() {
    // A function-local static is initialised once, even with several threads, so all 131072
    // palette calls run only on the first lookup.
    static const std::vector<int> t = [] {
        std::vector<int> v(512 * 256);
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 256; ++c) v[i * 256 + c] = palette(i, c);
        return v;
    }();
    return t;
}

inline int clamp_index(double x, int last) {
    // NaN and negatives give index 0, values past `last` give `last`, and anything in between is
    // truncated.
    if (std::isnan(x) || x < 0) return 0;
    return x > last ? last : static_cast<int>(x);
}

inline int look_up(double a, double b) {
    const std::vector<int>& p = palette_table();
    const double i0 = std::floor(a), c0 = std::floor(b);
    const double fa = a - i0, fb = b - c0;
    // At the edges both neighbours clamp to the same row, so a = 511.3 gives r0 = r1 = 511 and the
    // blend is that row alone.
    const int r0 = clamp_index(i0, 511), r1 = clamp_index(i0 + 1, 511);
    const int k0 = clamp_index(c0, 255), k1 = clamp_index(c0 + 1, 255);
    const double value = (1 - fa) * ((1 - fb) * p[r0 * 256 + k0] + fb * p[r0 * 256 + k1]) +
                         fa * ((1 - fb) * p[r1 * 256 + k0] + fb * p[r1 * 256 + k1]);
    // `/255*255` leaves the value as it is, so this only rounds; the result stays within 0 to 255.
    const double r = std::round(value / 255.0 * 255.0);
    return static_cast<int>(std::isnan(r) ? 0.0 : std::clamp(r, 0.0, 255.0));
}

using Entry = std::array<std::uint8_t, 4>;  // red, green, blue, count

inline std::array<int, 3> pixel(const Entry& lo, const Entry& hi, double f) {
    double v[4];
    for (int ch = 0; ch < 4; ++ch) v[ch] = (hi[ch] * f + lo[ch] * (1 - f)) / 255;
    // The count channel picks the palette row and each colour picks the column; the -0.5 centres
    // the samples, so v = 0 gives -0.5, which clamps to index 0.
    const double a = v[3] * 512 - 0.5;
    return {look_up(a, v[0] * 256 - 0.5), look_up(a, v[1] * 256 - 0.5), look_up(a, v[2] * 256 - 0.5)};
}

struct Sample {
    int lo, hi;
    double fraction;
};

// Which source entries output row j of `height` samples.
inline Sample row(std::uint32_t height, std::uint32_t j) {
    const double l = std::min(16384.0, std::ceil(height * 92.0 / 72.0));
    // Height 72 gives l = 92 and y = floor(j + 10.5), so row 0 samples y = 10.
    const double y = std::floor((l * 82 / 92 - l * 10 / 92) * ((j + 0.5) / height) + l * 10 / 92);
    const double u = (y + 0.5) / l;
    const double k = static_cast<double>(static_cast<float>(92.0 / 74.0));
    // `u` grows with j, so `s` falls: for height 72, row 0 gets u ≈ 0.1141 and s ≈ 72.0, near the
    // last of the 74 entries.
    const double s = ((0.5 - u) * k + 0.5) * 74 - 0.5;
    const double fl = std::floor(s);
    // Both indices are clamped to 0..73, so for s ≥ 73 lo and hi are both 73.
    return {std::clamp(static_cast<int>(fl), 0, 73), std::clamp(static_cast<int>(fl) + 1, 0, 73), s - fl};
}

}  // namespace kvtest::v1ref

/*
 * Builds mode-1 column values and a greyscale intensity palette. density and features reduce a
 * fractional row range with sum_density or sum_features, then scale or average each element.
 * generate fills the palette once for shared(), and Table keeps it along with a padded copy.
 * look_up blends four neighbouring entries read from the unpadded palette.
 */
#include "engine/engines/v1/sampling.h"

#include <cmath>
#include <limits>
#include <utility>

namespace kv::v1 {

namespace aggregation {

// For example, a band sum of 14000 with scale 5 gives 70000, which wraps to 70000 - 65536 = 4464;
// any scaled value below 1 gives 0.
DensityCounts density(std::span<const DensityRow> half_rows, double start, double span, double scale) {
    const DensityCounts sum = sum_density(half_rows, start, span);
    DensityCounts out{};
    for (std::size_t b = 0; b < out.size(); ++b) {
        const double scaled = static_cast<double>(sum[b]) * scale;
        std::uint64_t whole = 0;  // negative and NaN
        // Converting through int64 is used only below 2^63, where every truncated value fits that
        // type.
        if (scaled >= 1.0 && scaled < 9223372036854775808.0) {
            whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));  // truncates
        } else if (scaled >= 9223372036854775808.0) {
            whole = scaled >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                     : static_cast<std::uint64_t>(scaled);
        }
        out[b] = static_cast<std::uint16_t>(whole % 65536);
    }
    return out;
}

FeatureVector features(std::span<const FeatureVector> vectors, double start, double span) {
    const FeatureVector sum = sum_features(vectors, start, span);
    FeatureVector out;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        // The range's sum divided by its span gives the mean, e.g. a sum of 6 over a span of 1.5
        // rows gives 4.
        const float v = static_cast<float>(static_cast<double>(sum[i]) / span);
        out[i] = v < 0.0f ? 0.0f : v;
    }
    return out;
}

}  // namespace aggregation

namespace intensity {
namespace {

constexpr double kLevelScale = 68.3573;
constexpr double kGamma = 0.190811;
constexpr double kComponentOffset = 29.2498;

std::size_t clamp_index(double x, std::size_t last) {
    if (!(x > 0.0)) return 0;  // negative or NaN
    return x >= static_cast<double>(last) ? last : static_cast<std::size_t>(x);
}

}  // namespace

// Level 0 has gain pow(0, kGamma) = 0, so its whole row is (0, 0, 0, 255).
Palette generate() {
    Palette palette(kLevels * kComponents);
    for (std::size_t i = 0; i < kLevels; ++i) {
        const double gain = std::pow(static_cast<double>(i) / kLevelScale, kGamma);
        for (std::size_t c = 0; c < kComponents; ++c) {
            double x = std::trunc(gain * (static_cast<double>(c) + kComponentOffset));
            // A double outside 0..255 cannot be converted to uint8_t, so x is pinned first; the
            // negated test also sends NaN to 0.
            if (!(x > 0.0)) x = 0.0;
            if (x > 255.0) x = 255.0;
            const auto v = static_cast<std::uint8_t>(x);
            palette[i * kComponents + c] = {v, v, v, 255};
        }
    }
    return palette;
}

// entries is declared before padded, so it is filled before at() reads it here. Padded row r holds
// level r - 1 and padded column k holds component k - 1; row 0 and column 0 repeat index 0, and
// the last row and column repeat 511 and 255.
Table::Table(Palette palette) : entries(std::move(palette)), padded((kLevels + 2) * kStride) {
    for (std::size_t row = 0; row < kLevels + 2; ++row) {
        const std::size_t level = row == 0 ? 0 : row > kLevels ? kLevels - 1 : row - 1;
        for (std::size_t column = 0; column < kStride; ++column) {
            const std::size_t c = column == 0 ? 0 : column > kComponents ? kComponents - 1 : column - 1;
            padded[row * kStride + column] = at(level, c);
        }
    }
}

const Table& shared() {
    static const Table table(generate());  // thread-safe static init
    return table;
}

std::uint8_t look_up(const Table& table, double a, double b) {
    const double i0 = std::floor(a);
    const double c0 = std::floor(b);
    const double fa = a - i0;
    const double fb = b - c0;
    const std::size_t r0 = clamp_index(i0, kLevels - 1);
    const std::size_t r1 = clamp_index(i0 + 1.0, kLevels - 1);
    const std::size_t k0 = clamp_index(c0, kComponents - 1);
    const std::size_t k1 = clamp_index(c0 + 1.0, kComponents - 1);
    const double p00 = table.at(r0, k0);
    const double p01 = table.at(r0, k1);
    const double p10 = table.at(r1, k0);
    const double p11 = table.at(r1, k1);
    const double value = (1.0 - fa) * ((1.0 - fb) * p00 + fb * p01) + fa * ((1.0 - fb) * p10 + fb * p11);
    const double rounded = std::round(value / 255.0 * 255.0);  // halves away from zero
    if (!(rounded > 0.0)) return 0;                              // negative or NaN
    return rounded >= 255.0 ? 255 : static_cast<std::uint8_t>(rounded);
}

}  // namespace intensity

}  // namespace kv::v1

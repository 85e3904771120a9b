#pragma once
// Mode-1 sampling: per-column aggregation of the rings and the intensity
// palette that pixels are looked up in.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/density.h"
#include "engine/core/features.h"

namespace kv::v1 {

namespace aggregation {

// Half-rows covering [start, start + span) rows, each sum times `scale`,
// truncated, saturated to 0..2^64-1 (NaN gives 0) and wrapped to 16 bits.
// `half_rows` starts with the first half of row floor(start); missing ones
// count as zero. Never fails.
DensityCounts density(std::span<const DensityRow> half_rows, double start, double span, double scale);

// Mean feature vector over [start, start + span) rows, negatives raised to 0;
// `vectors` starts at row floor(start), missing rows count as zero.
FeatureVector features(std::span<const FeatureVector> vectors, double start, double span);

}  // namespace aggregation

namespace intensity {

inline constexpr std::size_t kLevels = 512;      // palette rows: intensity
inline constexpr std::size_t kComponents = 256;  // palette columns: colour component

// Four bytes (x, x, x, 255); entry (i, c) at index i * 256 + c.
using Entry = std::array<std::uint8_t, 4>;
using Palette = std::vector<Entry>;

// x = clamp(trunc((i / 68.3573)^0.190811 * (c + 29.2498)), 0, 255).
Palette generate();

// The palette with its first bytes laid out for fast look-ups: one repeated
// row and column at each edge, so that the four neighbours of any coordinate
// in [-1, 512) x [-1, 256) need no clamping.
struct Table {
    explicit Table(Palette palette);

    static constexpr std::size_t kStride = kComponents + 2;
    Palette entries;
    std::vector<std::uint8_t> padded;  // (kLevels + 2) rows of kStride bytes

    std::uint8_t at(std::size_t level, std::size_t component) const {
        return entries[level * kComponents + component][0];
    }
};

// Built once per process on first use (thread-safe); it depends on constants
// only, so every V1 shares it.
const Table& shared();

// Bilinear look-up of the first byte at intensity coordinate `a` and
// component coordinate `b`: rows floor(a), floor(a) + 1 and columns floor(b),
// floor(b) + 1, each clamped to the palette, weighted by the fractions of a
// and b; the value, divided by 255 and multiplied by 255 again, is rounded
// half away from zero and clamped to a byte.
std::uint8_t look_up(const Table& table, double a, double b);

}  // namespace intensity

}  // namespace kv::v1

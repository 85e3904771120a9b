#pragma once
// Amplitude-density histograms: per half-row, how many samples fell into each
// of 72 amplitude bins and when within the half-row they fell there.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/result.h"

namespace kv {

constexpr int kDensityBins = 72;

struct DensityRow {
    std::array<float, kDensityBins> mean_time{};        // 0 = first frame, 1 = last frame
    std::array<std::uint16_t, kDensityBins> counts{};   // left and right together
};

using DensityCounts = std::array<std::uint16_t, kDensityBins>;

// Bin of one sample: clamp(trunc((x + 1) * 36), 0, 71); NaN gives 0.
int density_bin(float sample);

// One record of `rows` rows gives 2 * rows half-rows in time order.
Result<std::vector<DensityRow>> build_density(std::span<const float> left, std::span<const float> right,
                                              std::size_t rows);
// Same, writing into `out` (resized to 2 * rows) so a caller can reuse it.
Status build_density_into(std::span<const float> left, std::span<const float> right, std::size_t rows,
                          std::vector<DensityRow>& out);

// Aggregate of the half-rows covering [start, start + span) rows; `rows`
// starts with the first half of row floor(start).
Result<DensityCounts> aggregate_density(std::span<const DensityRow> rows, double start, double span, double scale);

}  // namespace kv

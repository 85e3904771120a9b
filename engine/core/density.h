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

// Input rules of one density analysis; the histogram itself is the same for
// every family that builds one.
struct DensityChecks {
    std::size_t min_frames_per_row;  // rows must satisfy rows * this <= frames
    bool finite_samples;             // refuse NaN and infinite samples
    const char* shape_message;       // failure text of the shape test
};

// The rules of build_density.
inline constexpr DensityChecks kDensityChecks{
    6, true, "Density requires equal channels and at least six frames per record"};

// One record under the given rules, writing 2 * rows half-rows into `out`.
Status build_density_into(std::span<const float> left, std::span<const float> right, std::size_t rows,
                          const DensityChecks& checks, std::vector<DensityRow>& out);

// One record of `rows` rows gives 2 * rows half-rows in time order.
Result<std::vector<DensityRow>> build_density(std::span<const float> left, std::span<const float> right,
                                              std::size_t rows, const DensityChecks& checks = kDensityChecks);

// Aggregate of the half-rows covering [start, start + span) rows; `rows`
// starts with the first half of row floor(start).
Result<DensityCounts> aggregate_density(std::span<const DensityRow> rows, double start, double span, double scale);

// The unscaled 16-bit wrapping sums behind aggregate_density, without
// argument checks: partial first and last half-rows count the bins whose mean
// time lies inside the span, half-rows past the end of `rows` count as zero.
DensityCounts sum_density(std::span<const DensityRow> rows, double start, double span);

}  // namespace kv

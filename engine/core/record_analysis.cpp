#include "engine/core/record_analysis.h"

namespace kv {

namespace {

// A column reads at most 16 rows from the first half-row of its first row:
// 34 half-rows, and one past them.
constexpr std::size_t kColumnHalfRows = 64;

}  // namespace

RecordAnalysis::RecordAnalysis(std::size_t row_limit) : density(2 * row_limit, kColumnHalfRows) {}

Status RecordAnalysis::analyse(std::span<const float> left, std::span<const float> right, std::size_t rows,
                               const DensityChecks& checks) {
    if (Status s = build_density_into(left, right, rows, checks, scratch_); !s) return s;
    for (const DensityRow& row : scratch_) density.push(row);
    spectra_.power_spectra(left, right, rows, power_);
    rows_ = rows;
    return Status::success();
}

}  // namespace kv

#pragma once
// The analysis of one record that modes 0 and 1 share: its density
// half-rows, kept in one history for both, and the power spectra of its
// feature windows, which each mode reduces to its own octave bands.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/density.h"
#include "engine/core/features.h"
#include "engine/result.h"
#include "engine/ring.h"

namespace kv {

class RecordAnalysis {
public:
    // row_limit: rows kept; the density history keeps two half-rows per row.
    explicit RecordAnalysis(std::size_t row_limit);

    // One record of `rows` rows under the density rules `checks`: pushes its
    // 2 x rows half-rows onto `density` and keeps its spectra until the next.
    Status analyse(std::span<const float> left, std::span<const float> right, std::size_t rows,
                   const DensityChecks& checks = kDensityChecks);

    // The last record's spectra (FeatureAnalyzer::power_spectra) and rows.
    std::span<const float> power() const { return power_; }
    std::size_t rows() const { return rows_; }

    std::uint64_t memory_bytes() const { return density.retained_bytes(); }

    // Contiguous for the runs one column reads (sliced from its first row).
    Ring<DensityRow> density;

private:
    FeatureAnalyzer spectra_;
    std::vector<DensityRow> scratch_;
    std::vector<float> power_;
    std::size_t rows_ = 0;
};

}  // namespace kv

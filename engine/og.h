#pragma once
// Mode 0: amplitude-density columns tinted by octave-band features.
#include <cstdint>
#include <vector>

#include "engine/result.h"
#include "engine/ring.h"
#include "waveform-core/density.h"
#include "waveform-core/features.h"

namespace kv {

struct Og {
    explicit Og(std::size_t row_limit);

    // One completed record of the processor's row grid.
    Status push_record(std::span<const float> left, std::span<const float> right, std::size_t rows,
                       std::uint32_t rate);

    // Draws width x height RGBA pixels into `image` (resized).
    static Status render(Og& og, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                         std::uint32_t height, double window_start_row, std::uint64_t rows_produced,
                         std::vector<std::uint8_t>& image);

    std::uint64_t memory_bytes() const;

    Ring<DensityRow> density;   // two half-rows per row
    Ring<FeatureVector> features;
    FeatureAnalyzer analyzer;

private:
    std::vector<DensityRow> density_scratch_;
    std::vector<FeatureVector> feature_scratch_;
    std::vector<std::uint32_t> columns_;  // render scratch: width x 72 RGBA words
};

}  // namespace kv

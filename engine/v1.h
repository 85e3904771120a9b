#pragma once
// Mode 1: density profiles drawn smoothly through an intensity palette,
// coloured by octave-band features normalised to 44.1 kHz.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engines/serato_2019/column.h"
#include "engine/engines/serato_2019/features.h"
#include "engine/engines/serato_2019/sampling.h"
#include "engine/result.h"
#include "engine/ring.h"

namespace kv {

struct V1 {
    // row_limit: rows kept; the density ring keeps two half-rows per row.
    explicit V1(std::size_t row_limit);

    // One completed record (28 rows). Fails only when the density analysis does.
    Status push(std::span<const float> left, std::span<const float> right, std::uint32_t rate);

    // Draws width x height RGBA pixels into `image` (resized); columns without
    // data stay opaque black.
    static void render(V1& v1, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                       std::uint32_t height, double window_start_row, std::uint64_t rows_produced,
                       std::vector<std::uint8_t>& image);

    std::uint64_t memory_bytes() const;

    Ring<DensityRow> density;  // two half-rows per row
    Ring<FeatureVector> features;
    const v1::intensity::Table& palette;

private:
    v1::features::Analyzer analyzer_;
    std::vector<DensityRow> density_scratch_;
    std::vector<FeatureVector> feature_scratch_;
    std::vector<v1::column::RowSample> row_map_;
};

}  // namespace kv

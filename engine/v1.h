#pragma once
// Mode 1: density profiles drawn smoothly through an intensity palette,
// coloured by octave-band features normalised to 44.1 kHz.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/record_analysis.h"
#include "engine/engines/v1/column.h"
#include "engine/engines/v1/features.h"
#include "engine/engines/v1/sampling.h"
#include "engine/family.h"
#include "engine/result.h"
#include "engine/ring.h"

namespace kv {

struct V1 {
    static constexpr FamilyId kId = FamilyId::v1;

    // row_limit: rows kept; the density ring keeps two half-rows per row.
    // Alone, with a record analysis of its own.
    explicit V1(std::size_t row_limit);
    // Reading the density and spectra of a record analysis that the caller
    // runs on each record before push.
    V1(std::size_t row_limit, std::shared_ptr<RecordAnalysis> records, std::uint32_t rate);

    // One completed record (28 rows), analysed here. Fails only when the
    // density analysis does.
    Status push(std::span<const float> left, std::span<const float> right, std::uint32_t rate);
    // The family step: the features of a block's completed record.
    Status push(const Block& block);

    // Draws width x height RGBA pixels into `image` (resized); columns without
    // data stay opaque black.
    // Only output columns [x0, x1) when that is not the whole width; the
    // image is then already sized and its other columns are kept.
    static void render(V1& v1, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                       std::uint32_t height, double window_start_row, std::uint64_t rows_produced,
                       std::vector<std::uint8_t>& image, std::uint32_t x0 = 0,
                       std::uint32_t x1 = static_cast<std::uint32_t>(-1));
    Status render(const RenderWindow& window, std::vector<std::uint8_t>& image);
    ColumnSpan settled(const RenderWindow& window) const { return produced_row_columns(window); }

    std::uint64_t memory_bytes() const;

private:
    std::shared_ptr<RecordAnalysis> records_;
    void add_features(std::size_t rows, std::uint32_t rate);

public:
    Ring<DensityRow>& density;  // two half-rows per row; shared with mode 0
    Ring<FeatureVector> features;
    const v1::intensity::Table& palette;

private:
    BandTable bands_{};
    std::uint32_t bands_rate_ = 0;
    bool owns_records_ = false;
    std::vector<FeatureVector> feature_scratch_;
    std::vector<v1::column::RowSample> row_map_;
};

}  // namespace kv

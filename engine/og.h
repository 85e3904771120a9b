#pragma once
// Mode 0: amplitude-density columns tinted by octave-band features.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/density.h"
#include "engine/core/features.h"
#include "engine/core/record_analysis.h"
#include "engine/family.h"
#include "engine/result.h"
#include "engine/ring.h"

namespace kv {

struct Og {
    static constexpr FamilyId kId = FamilyId::og;

    // Alone, with a record analysis of its own.
    explicit Og(std::size_t row_limit);
    // Reading the density and spectra of a record analysis that the caller
    // runs on each record before push.
    Og(std::size_t row_limit, std::shared_ptr<RecordAnalysis> records, std::uint32_t rate);

    // One completed record of the processor's row grid, analysed here.
    Status push_record(std::span<const float> left, std::span<const float> right, std::size_t rows,
                       std::uint32_t rate);
    // The family step: the features of a block's completed record.
    Status push(const Block& block);

    // Draws width x height RGBA pixels into `image` (resized).
    // Only output columns [x0, x1) when that is not the whole width; the
    // image is then already sized and its other columns are kept.
    static Status render(Og& og, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                         std::uint32_t height, double window_start_row, std::uint64_t rows_produced,
                         std::vector<std::uint8_t>& image, std::uint32_t x0 = 0,
                         std::uint32_t x1 = static_cast<std::uint32_t>(-1));
    Status render(const RenderWindow& window, std::vector<std::uint8_t>& image);
    ColumnSpan settled(const RenderWindow& window) const { return produced_row_columns(window); }

    std::uint64_t memory_bytes() const;

private:
    std::shared_ptr<RecordAnalysis> records_;
    void add_features(std::size_t rows);

public:
    Ring<DensityRow>& density;  // two half-rows per row; shared with mode 1
    Ring<FeatureVector> features;

private:
    BandTable bands_;
    std::uint32_t bands_rate_;
    bool owns_records_;
    std::vector<FeatureVector> feature_scratch_;
    std::vector<std::uint32_t> columns_;  // render scratch: width x 72 RGBA words
};

}  // namespace kv

/*
 * Mode 0 turns each completed record into octave-band feature rows and draws every display column
 * from the density counts and mean features of its rows. Og either owns its RecordAnalysis, which
 * push_record analyses itself, or shares one that the processor analyses before calling push. In
 * both cases the new feature vectors are appended to the features ring in row order. render first
 * shades each output column into a 72-bin table of RGBA words, then maps every output row to one
 * bin of that table.
 */
#include "engine/og.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/renderer.h"
#include "engine/time_units.h"

namespace kv {

// The delegated constructor builds the band table for rate 0 and sets owns_records_ to false, so
// ownership is set afterwards; the first push_record always rebuilds the table because no served
// rate is 0.
Og::Og(std::size_t row_limit) : Og(row_limit, std::make_shared<RecordAnalysis>(row_limit), 0) {
    owns_records_ = true;
}

Og::Og(std::size_t row_limit, std::shared_ptr<RecordAnalysis> records, std::uint32_t rate)
    : records_(std::move(records)),
      density(records_->density),
      features(row_limit, kColumnReadRows),
      bands_(octave_band_table(rate)),
      bands_rate_(rate),
      owns_records_(false) {}

// band_features fills feature_scratch_ from the record power for `rows` rows, and each vector is
// appended in order, keeping the features ring aligned row for row with the density ring.
void Og::add_features(std::size_t rows) {
    band_features(records_->power(), rows, bands_, feature_scratch_);
    for (const FeatureVector& v : feature_scratch_) features.push(v);
}

Status Og::push_record(std::span<const float> left, std::span<const float> right, std::size_t rows,
                       std::uint32_t rate) {
    // The density rules refuse non-finite samples, which the spectra need.
    if (Status s = records_->analyse(left, right, rows); !s) return s;
    if (bands_rate_ != rate) {
        bands_ = octave_band_table(rate);
        bands_rate_ = rate;
    }
    add_features(rows);
    return Status::success();
}

Status Og::push(const Block& block) {
    // With shared records, the processor has already analysed this record before any family push,
    // so records_->rows() covers it.
    if (block.completes_record()) add_features(records_->rows());
    return Status::success();
}

Status Og::render(const RenderWindow& w, std::vector<std::uint8_t>& image) {
    return render(*this, w.first_column, w.rows_per_column, w.width, w.height, w.window_start_row, w.rows_produced,
                  image, w.draw_begin, w.draw_end);
}

Status Og::render(Og& og, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                  std::uint32_t height, double window_start_row, std::uint64_t rows_produced,
                  std::vector<std::uint8_t>& image, std::uint32_t x0, std::uint32_t x1) {
    // The default x1 of all ones clamps to width, which makes the call a whole-width render.
    x1 = std::min(x1, width);
    const bool whole = x0 == 0 && x1 == width;
    // Columns are drawn into a 72-row table of RGBA words (bin-major) first;
    // each output row is then one copy of the table row of its bin.
    static_assert(std::endian::native == std::endian::little, "RGBA words are stored little-endian");
    constexpr std::uint32_t kBlack = 0xFF000000u;  // opaque black as RGBA bytes
    og.columns_.resize(static_cast<std::size_t>(width) * kDensityBins);
    for (int b = 0; b < kDensityBins; ++b) {
        // Only columns [x0, x1) of each bin row are cleared; the rest of the table is never copied
        // out in this call.
        std::fill_n(og.columns_.begin() + static_cast<std::ptrdiff_t>(b * width + x0), x1 - x0, kBlack);
    }

    const ColumnOptions options{1, 72, 0, false};
    const double span = rows_per_column;
    std::uint32_t column[kDensityBins];
    for (std::uint32_t x = x0; x < x1; ++x) {
        const std::int64_t k = first_column + static_cast<std::int64_t>(x);
        if (k < 0) continue;
        const std::uint64_t m = static_cast<std::uint64_t>(k) * rows_per_column;
        // A column is drawn only when all its rows are retained and produced: with rows_per_column
        // 4 and k = 10, m = 40, so rows 40 to 43 are needed and rows_produced must be at least 44.
        // Other columns stay black.
        if (window_start_row > static_cast<double>(m) || m + rows_per_column > rows_produced) continue;

        const double start = static_cast<double>(m);
        // The density ring holds two half-rows per row, hence the offset 2 * m; features use one
        // entry per row and are averaged with weight 1 / span.
        Result<DensityCounts> counts = aggregate_density(og.density.slice_from(2 * m), start, span, 1.0);
        if (!counts) return Failure{counts.error()};
        Result<FeatureVector> mean = aggregate_features(og.features.slice_from(m), start, span, 1.0 / span);
        if (!mean) return Failure{mean.error()};
        if (Status s = render_column_into(*counts, &*mean, options, column); !s) return s;

        for (int b = 0; b < kDensityBins; ++b) {
            const std::uint32_t p = column[b];  // 0x00RRGGBB
            // Swaps red and blue and adds alpha, so the little-endian word's bytes read R, G, B,
            // A: p = 0x00112233 becomes 0xFF332211, stored as 11 22 33 FF.
            og.columns_[static_cast<std::size_t>(b) * width + x] =
                kBlack | ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
        }
    }

    if (whole) image.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Output row y shows bin floor((y + 0.5) / height * 72), at most 71.
        const double i = std::floor((static_cast<double>(y) + 0.5) / static_cast<double>(height) * 72.0);
        // With height 100, y = 99 gives floor(99.5 / 100 * 72) = 71; the clamp guards the top row
        // against rounding.
        const std::size_t bin = i > 71.0 ? 71 : static_cast<std::size_t>(i);
        std::memcpy(image.data() + (static_cast<std::size_t>(y) * width + x0) * 4, &og.columns_[bin * width + x0],
                    static_cast<std::size_t>(x1 - x0) * 4);
    }
    return Status::success();
}

std::uint64_t Og::memory_bytes() const {
    // A shared record analysis is counted once, by its owner.
    return (owns_records_ ? records_->memory_bytes() : 0) + features.retained_bytes();
}

}  // namespace kv

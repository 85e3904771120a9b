/*
 * Mode 1 keeps two rings: density rows from a RecordAnalysis, which is owned or shared, and band
 * feature vectors derived from that analysis's power spectrum. Each push analyses or reads one
 * completed record and appends its features. render first fills the requested columns with the
 * palette background. Then, for each output column that lies wholly inside the retained and
 * produced rows, it averages features and density over the column's rows, turns them into column
 * entries, and draws only the run of pixel rows that sample non-empty entries.
 */
#include "engine/v1.h"

#include <algorithm>
#include <cstring>

#include "engine/time_units.h"

namespace kv {
namespace {

constexpr std::size_t kRecordRows = kRowsPerRecord;  // rows per record of the processor's grid
// Divided by rows_per_column below, so 4 rows per column gives a density scale of 2.0.
constexpr double kCountGain = 8.0;  // counts are eight times the mean per row

}  // namespace

// This delegates with rate 0, so the band table is built by the first add_features that sees a
// real rate; owns_records_ makes memory_bytes count the analysis.
V1::V1(std::size_t row_limit) : V1(row_limit, std::make_shared<RecordAnalysis>(row_limit), 0) {
    owns_records_ = true;
}

V1::V1(std::size_t row_limit, std::shared_ptr<RecordAnalysis> records, std::uint32_t rate)
    : records_(std::move(records)),
      density(records_->density),
      features(row_limit, kColumnReadRows),
      palette(v1::intensity::shared()) {
    feature_scratch_.reserve(kRecordRows);
    // A rate of 0 means it is not known yet; bands_rate_ stays 0 until a push supplies one.
    if (rate != 0) {
        bands_ = v1::features::band_table(rate);
        bands_rate_ = rate;
    }
}

void V1::add_features(std::size_t rows, std::uint32_t rate) {
    // The table is rebuilt only when the rate changes; push(Block) passes bands_rate_, so it
    // reuses whatever table the constructor or the last span push built.
    if (rate != bands_rate_) {
        bands_ = v1::features::band_table(rate);
        bands_rate_ = rate;
    }
    // Fills feature_scratch_ from the record analysis's power for `rows` rows; each vector is then
    // appended to the features ring.
    band_features(records_->power(), rows, bands_, feature_scratch_);
    for (const FeatureVector& v : feature_scratch_) features.push(v);
}

Status V1::push(std::span<const float> left, std::span<const float> right, std::uint32_t rate) {
    // A failed analysis returns before any features are added, so the density and feature rings
    // are not advanced for that record.
    if (Status s = records_->analyse(left, right, kRecordRows, v1::density::kChecks); !s) return s;
    add_features(kRecordRows, rate);
    return Status::success();
}

Status V1::push(const Block& block) {
    // Blocks that do not complete a record add nothing; the shared analysis must already have
    // processed this record.
    if (block.completes_record()) add_features(records_->rows(), bands_rate_);
    return Status::success();
}

Status V1::render(const RenderWindow& w, std::vector<std::uint8_t>& image) {
    render(*this, w.first_column, w.rows_per_column, w.width, w.height, w.window_start_row, w.rows_produced, image,
           w.draw_begin, w.draw_end);
    return Status::success();
}

void V1::render(V1& v1, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                std::uint32_t height, double window_start_row, std::uint64_t rows_produced,
                std::vector<std::uint8_t>& image, std::uint32_t x0, std::uint32_t x1) {
    // Clamps the default x1 of -1 to the width, so the defaults mean the whole image.
    x1 = std::min(x1, width);
    using v1::column::SourceEntry;
    v1::column::row_map(height, v1.row_map_);
    const std::uint8_t background = v1::intensity::look_up(v1.palette, -0.5, -0.5);

    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    // Only a full-width render resizes; a partial one writes into an image the caller has already
    // sized.
    if (x0 == 0 && x1 == width) image.resize(stride * height);
    // Only pixel row 0 of columns [x0, x1) is filled here; the loop below copies that span into
    // every other row.
    for (std::size_t i = std::size_t{x0} * 4; i < std::size_t{x1} * 4; i += 4) {
        image[i + 0] = background;
        image[i + 1] = background;
        image[i + 2] = background;
        image[i + 3] = 255;
    }
    for (std::uint32_t y = 1; y < height; ++y) {
        std::memcpy(&image[y * stride + std::size_t{x0} * 4], &image[std::size_t{x0} * 4], std::size_t{x1 - x0} * 4);
    }

    const double span = rows_per_column;
    const double scale = kCountGain / span;
    SourceEntry entries[v1::column::kEntries];
    for (std::uint32_t x = x0; x < x1; ++x) {
        const std::int64_t k = first_column + static_cast<std::int64_t>(x);
        if (k < 0) continue;
        // m is the first source row of column k; for example, column 3 at 4 rows per column covers
        // rows 12 to 15.
        const std::uint64_t m = static_cast<std::uint64_t>(k) * rows_per_column;
        // Skips columns that start before the retained window or end past the produced rows; with
        // rows_produced 14, column 3 (12 + 4 > 14) stays background.
        if (window_start_row > static_cast<double>(m) || m + rows_per_column > rows_produced) continue;

        const double start = static_cast<double>(m);
        const FeatureVector mean = v1::aggregation::features(v1.features.slice_from(m), start, span);
        // The density ring holds two half-rows per row, so row m starts at index 2 * m.
        const DensityCounts counts = v1::aggregation::density(v1.density.slice_from(2 * m), start, span, scale);
        v1::column::source_into(&mean, counts, v1::column::kMargin, false, entries);

        // Only rows that sample a non-empty entry are drawn; the row map runs
        // from the highest entries down, so they form one run of rows.
        std::size_t lowest = v1::column::kEntries, highest = 0;
        for (std::size_t e = 0; e < v1::column::kEntries; ++e) {
            if (entries[e].empty()) continue;
            if (lowest == v1::column::kEntries) lowest = e;
            highest = e;
        }
        if (lowest == v1::column::kEntries) continue;
        const auto rows = std::span<const v1::column::RowSample>(v1.row_map_);
        // The row map runs from the highest entries down: first is the first row whose lo is at or
        // below highest, and last ends the run of rows whose hi still reaches lowest.
        const auto first = std::partition_point(rows.begin(), rows.end(),
                                                [&](const v1::column::RowSample& r) { return r.lo > highest; });
        const auto last = std::partition_point(first, rows.end(),
                                               [&](const v1::column::RowSample& r) { return r.hi >= lowest; });
        if (first == last) continue;  // low heights skip some entries
        const std::size_t y0 = static_cast<std::size_t>(first - rows.begin());
        // Draws that run of rows, starting at pixel row y0 in column x.
        v1::column::draw(entries, rows.subspan(y0, static_cast<std::size_t>(last - first)), v1.palette,
                         &image[y0 * stride + static_cast<std::size_t>(x) * 4], stride);
    }
}

std::uint64_t V1::memory_bytes() const {
    // A shared record analysis is counted once, by its owner.
    return (owns_records_ ? records_->memory_bytes() : 0) + features.retained_bytes();
}

}  // namespace kv

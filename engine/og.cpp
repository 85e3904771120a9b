#include "engine/og.h"

#include <cmath>

#include "waveform-core/renderer.h"

namespace kv {

Og::Og(std::size_t row_limit) : density(2 * row_limit), features(row_limit) {}

Status Og::push_record(std::span<const float> left, std::span<const float> right, std::size_t rows,
                       std::uint32_t rate) {
    if (Status s = build_density_into(left, right, rows, density_scratch_); !s) return s;
    for (const DensityRow& row : density_scratch_) density.push(row);
    if (Status s = analyzer.analyze_into(left, right, rows, rate, feature_scratch_); !s) return s;
    for (const FeatureVector& v : feature_scratch_) features.push(v);
    return Status::success();
}

Status Og::render(Og& og, std::int64_t first_column, std::uint32_t rows_per_column, std::uint32_t width,
                  std::uint32_t height, double window_start_row, std::uint64_t rows_produced,
                  std::vector<std::uint8_t>& image) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    image.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        image[4 * i + 0] = 0;
        image[4 * i + 1] = 0;
        image[4 * i + 2] = 0;
        image[4 * i + 3] = 255;
    }

    // Output row y shows bin floor((y + 0.5) / height * 72).
    std::uint32_t bin_of_row_storage[2048];
    for (std::uint32_t y = 0; y < height; ++y) {
        const double i = std::floor((static_cast<double>(y) + 0.5) / static_cast<double>(height) * 72.0);
        bin_of_row_storage[y] = i > 71.0 ? 71 : static_cast<std::uint32_t>(i);
    }

    const ColumnOptions options{1, 72, 0, false};
    const double span = rows_per_column;
    std::uint32_t column[72];
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::int64_t k = first_column + static_cast<std::int64_t>(x);
        if (k < 0) continue;
        const std::uint64_t m = static_cast<std::uint64_t>(k) * rows_per_column;
        if (window_start_row > static_cast<double>(m) || m + rows_per_column > rows_produced) continue;

        const double start = static_cast<double>(m);
        Result<DensityCounts> counts = aggregate_density(og.density.slice_from(2 * m), start, span, 1.0);
        if (!counts) return Failure{counts.error()};
        Result<FeatureVector> mean = aggregate_features(og.features.slice_from(m), start, span, 1.0 / span);
        if (!mean) return Failure{mean.error()};
        if (Status s = render_column_into(*counts, &*mean, options, column); !s) return s;

        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint32_t p = column[bin_of_row_storage[y]];
            std::uint8_t* out = &image[(static_cast<std::size_t>(y) * width + x) * 4];
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
        }
    }
    return Status::success();
}

std::uint64_t Og::memory_bytes() const {
    return density.retained_bytes() + features.retained_bytes();
}

}  // namespace kv

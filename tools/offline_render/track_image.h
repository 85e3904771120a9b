#pragma once
// The picture of a whole track, stitched from rendered windows.
#include <cstdint>
#include <span>
#include <vector>

#include "tools/offline_render/result.h"

namespace kelvane::render {

// Row-major RGBA that grows to the right by whole windows; each row has
// room for `capacity` columns, of which `width` are filled.
class TrackImage {
public:
    TrackImage(std::uint32_t height, std::uint64_t capacity_hint, std::uint64_t column_limit);

    // Appends a row-major window of `columns` x height pixels at the right.
    Status append(std::span<const std::uint8_t> window, std::uint32_t columns);

    std::uint32_t height() const { return height_; }
    std::uint64_t width() const { return width_; }
    std::size_t row_stride_bytes() const { return static_cast<std::size_t>(capacity_) * 4; }
    const std::uint8_t* data() const { return pixels_.data(); }
    const std::uint8_t* pixel(std::uint64_t x, std::uint32_t y) const {
        return pixels_.data() + y * row_stride_bytes() + x * 4;
    }

private:
    void reserve_columns(std::uint64_t columns);

    std::uint32_t height_;
    std::uint64_t capacity_hint_;  // allocated with the first window
    std::uint64_t column_limit_;
    std::uint64_t width_ = 0;
    std::uint64_t capacity_ = 0;
    std::vector<std::uint8_t> pixels_;
};

// Scales the picture to `width` columns: each output column is the
// alpha-weighted mean of the source columns it covers (or repeats the one
// it falls on when the source is narrower).
TrackImage fit_width(const TrackImage& source, std::uint32_t width);

}  // namespace kelvane::render

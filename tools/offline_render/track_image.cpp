/*
 * Builds a track picture as row-major RGBA that grows to the right one window at a time, and
 * scales a finished picture to a fixed width. append checks the window's size and the column
 * limit, widens the row stride when full, then copies each window row after the filled columns.
 */
#include "tools/offline_render/track_image.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kelvane::render {

// The hint is clamped so the first allocation has at least one column and no more than the limit.
TrackImage::TrackImage(std::uint32_t height, std::uint64_t capacity_hint, std::uint64_t column_limit)
    : height_(height), capacity_hint_(std::clamp<std::uint64_t>(capacity_hint, 1, column_limit)),
      column_limit_(column_limit) {}

void TrackImage::reserve_columns(std::uint64_t columns) {
    if (columns <= capacity_) return;
    // The stride changes, so filled columns are copied row by row into the new buffer; an empty
    // picture copies nothing.
    std::vector<std::uint8_t> grown(static_cast<std::size_t>(columns) * 4 * height_);
    const std::size_t used = static_cast<std::size_t>(width_) * 4;
    for (std::uint32_t y = 0; y < height_ && used > 0; ++y) {
        std::memcpy(grown.data() + y * columns * 4, pixels_.data() + y * row_stride_bytes(), used);
    }
    pixels_ = std::move(grown);
    capacity_ = columns;
}

Status TrackImage::append(std::span<const std::uint8_t> window, std::uint32_t columns) {
    if (window.size() != static_cast<std::size_t>(columns) * 4 * height_) {
        return Error{"a rendered window has the wrong size"};
    }
    const std::uint64_t needed = width_ + columns;
    if (needed > column_limit_) {
        return Error{"the picture would be wider than " + std::to_string(column_limit_) + " columns"};
    }
    if (needed > capacity_) {
        // Capacity at least doubles, and the first window allocates the hint, all capped at the
        // limit: with a hint of 100, 30 columns reserve 100, then 130 reserve 200.
        reserve_columns(std::min(column_limit_, std::max({needed, capacity_ * 2, capacity_hint_})));
    }
    const std::size_t bytes = static_cast<std::size_t>(columns) * 4;
    for (std::uint32_t y = 0; y < height_; ++y) {
        std::memcpy(pixels_.data() + y * row_stride_bytes() + width_ * 4, window.data() + y * bytes, bytes);
    }
    width_ = needed;
    return {};
}

TrackImage fit_width(const TrackImage& source, std::uint32_t width) {
    TrackImage out(source.height(), width, width);
    const std::uint64_t n = source.width();
    std::vector<std::uint8_t> window(static_cast<std::size_t>(width) * 4 * source.height());
    for (std::uint32_t x = 0; x < width && n > 0; ++x) {
        // With 10 source columns into 4, column 1 covers 2..5; from 2 into 4, columns 0 and 1 both
        // repeat source column 0.
        const std::uint64_t begin = x * n / width;
        const std::uint64_t end = std::max(begin + 1, (x + 1) * n / width);
        const std::uint64_t count = end - begin;
        for (std::uint32_t y = 0; y < source.height(); ++y) {
            std::uint64_t alpha = 0;
            std::uint64_t weighted[3] = {0, 0, 0};
            for (std::uint64_t c = begin; c < end; ++c) {
                const std::uint8_t* p = source.pixel(c, y);
                alpha += p[3];
                for (int k = 0; k < 3; ++k) weighted[k] += std::uint64_t{p[k]} * p[3];
            }
            std::uint8_t* q = window.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            for (int k = 0; k < 3; ++k) {
                // Colours are weighted by alpha, so transparent pixels add no colour;
                // all-transparent spans give black.
                q[k] = alpha == 0 ? 0 : static_cast<std::uint8_t>((weighted[k] + alpha / 2) / alpha);
            }
            q[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        }
    }
    // Cannot fail: the window has the size and the width that `out` allows.
    (void)out.append(window, width);
    return out;
}

}  // namespace kelvane::render

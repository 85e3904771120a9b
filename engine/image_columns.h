#pragma once
// Column ranges of row-major RGBA images (pixel (x, y) at (y x width + x) x 4).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kv {

// Columns [x0, x1) of a `width` x `rows` image set to opaque black.
inline void fill_black_columns(std::uint8_t* image, std::uint32_t width, std::size_t rows, std::uint32_t x0,
                               std::uint32_t x1) {
    if (x0 >= x1) return;
    constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
    std::uint8_t* first = image + static_cast<std::size_t>(x0) * 4;
    for (std::uint32_t x = x0; x < x1; ++x) std::memcpy(image + static_cast<std::size_t>(x) * 4, kBlack, 4);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 4;
    for (std::size_t y = 1; y < rows; ++y) std::memcpy(first + y * stride, first, bytes);
}

// Columns [from_x, from_x + count) of `from` into columns [to_x, ...) of
// `to`, both `width` x `rows`.
inline void copy_columns(const std::uint8_t* from, std::uint32_t from_x, std::uint8_t* to, std::uint32_t to_x,
                         std::uint32_t count, std::uint32_t width, std::size_t rows) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (std::size_t y = 0; y < rows; ++y) {
        std::memcpy(to + y * stride + static_cast<std::size_t>(to_x) * 4,
                    from + y * stride + static_cast<std::size_t>(from_x) * 4, static_cast<std::size_t>(count) * 4);
    }
}

// A ring of `width` columns keeps absolute column c in column c mod width.
inline std::uint32_t ring_slot(std::int64_t c, std::uint32_t width) {
    const std::int64_t m = c % static_cast<std::int64_t>(width);
    return static_cast<std::uint32_t>(m < 0 ? m + width : m);
}

// Absolute columns [first_column, first_column + width) of `ring`, in order,
// into `to`.
inline void copy_ring_out(const std::uint8_t* ring, std::int64_t first_column, std::uint8_t* to, std::uint32_t width,
                          std::size_t rows) {
    const std::uint32_t head = ring_slot(first_column, width);
    copy_columns(ring, head, to, 0, width - head, width, rows);
    if (head > 0) copy_columns(ring, 0, to, width - head, head, width, rows);
}

}  // namespace kv

#pragma once
// The picture of a whole track as the engine draws it: row-major RGBA
// blocks of consecutive columns, one per rendered window, side by side.
#include <cstdint>
#include <span>
#include <vector>

namespace kelvane::render {

struct PixelBlock {
    std::uint64_t first_column = 0;
    std::uint32_t columns = 0;
    std::vector<std::uint8_t> rgba;  // columns x height, row-major
};

class ColumnStrip {
public:
    explicit ColumnStrip(std::uint32_t height = 0) : height_(height) {}

    std::uint32_t height() const { return height_; }
    std::uint64_t width() const { return width_; }

    // Adds the next block at the right; its first column must be width().
    void append(PixelBlock block);

    const std::uint8_t* pixel(std::uint64_t x, std::uint32_t y) const;
    // Row y, all columns, into `out` (width() x 4 bytes).
    void copy_row(std::uint32_t y, std::span<std::uint8_t> out) const;
    const std::vector<PixelBlock>& blocks() const { return blocks_; }

private:
    std::size_t block_of(std::uint64_t x) const;

    std::uint32_t height_;
    std::uint64_t width_ = 0;
    std::vector<PixelBlock> blocks_;
};

// Scales the picture to `width` columns: output column x is the
// alpha-weighted mean of source columns [first, end) of fit_span (or
// repeats the one it falls on when the source is narrower).
ColumnStrip fit_width(const ColumnStrip& source, std::uint32_t width);

struct ColumnSpan {
    std::uint64_t first;
    std::uint64_t end;
};
// The source columns that output column x of a fit from `source_width`
// to `width` columns covers.
constexpr ColumnSpan fit_span(std::uint64_t x, std::uint64_t source_width, std::uint64_t width) {
    const std::uint64_t first = x * source_width / width;
    const std::uint64_t end = (x + 1) * source_width / width;
    return {first, end > first ? end : first + 1};
}

}  // namespace kelvane::render

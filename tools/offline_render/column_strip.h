#pragma once
// The picture of a whole track as the engine draws it: row-major RGBA
// blocks of consecutive columns, one per rendered window, side by side.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kelvane::render {

// An allocator that leaves new bytes as they come: pixels are always
// written whole before they are read, so zeroing them first is waste.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using PixelBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// Columns [first_column, first_column + columns) of a picture: row-major
// RGBA rows of `stride` columns, of which the first `columns` belong to it
// (a window's render keeps its overlap columns past them).
struct PixelBlock {
    std::uint64_t first_column = 0;
    std::uint32_t columns = 0;
    std::uint32_t stride = 0;
    PixelBytes rgba;  // stride x height x 4 bytes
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

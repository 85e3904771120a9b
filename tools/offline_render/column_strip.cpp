/*
 * Keeps a track's picture as a run of side-by-side column blocks and reads pixels and rows out of
 * them. fit_width rescales a whole strip by feeding its blocks through a ColumnFit.
 */
#include "tools/offline_render/column_strip.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tools/offline_render/column_fit.h"

namespace kelvane::render {

void ColumnStrip::append(PixelBlock block) {
    // Blocks must come left to right with no gap, and rgba must hold exactly stride × height
    // pixels.
    if (block.first_column != width_ || block.stride < block.columns ||
        block.rgba.size() != std::size_t{block.stride} * height_ * 4) {
        throw std::logic_error("a picture block does not continue the picture");
    }
    // A zero-column block passes the checks but is not kept, so block_of never lands on an empty
    // block.
    if (block.columns == 0) return;
    width_ += block.columns;
    blocks_.push_back(std::move(block));
}

std::size_t ColumnStrip::block_of(std::uint64_t x) const {
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), x,
                                        [](std::uint64_t v, const PixelBlock& b) { return v < b.first_column; });
    // upper_bound finds the first block starting after x, and the block before it holds x; x is
    // expected to be below width().
    return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

const std::uint8_t* ColumnStrip::pixel(std::uint64_t x, std::uint32_t y) const {
    const PixelBlock& b = blocks_[block_of(x)];
    return b.rgba.data() + (std::size_t{y} * b.stride + (x - b.first_column)) * 4;
}

void ColumnStrip::copy_row(std::uint32_t y, std::span<std::uint8_t> out) const {
    for (const PixelBlock& b : blocks_) {
        // Only the block's own `columns` are copied, to its offset in the row, so overlap columns
        // past them are skipped.
        std::memcpy(out.data() + b.first_column * 4, b.rgba.data() + std::size_t{y} * b.stride * 4,
                    std::size_t{b.columns} * 4);
    }
}

ColumnStrip fit_width(const ColumnStrip& source, std::uint32_t width) {
    ColumnFit fit(FitTarget{source.width(), width}, source.height());
    for (const PixelBlock& block : source.blocks()) fit.add(block);
    // An empty source adds no columns, so take() reports none unless width is 0.
    if (auto fitted = fit.take()) return std::move(*fitted);
    // Nothing drawn: transparent.
    ColumnStrip blank(source.height());
    blank.append(PixelBlock{0, width, width, PixelBytes(std::size_t{width} * source.height() * 4, 0)});
    return blank;
}

}  // namespace kelvane::render

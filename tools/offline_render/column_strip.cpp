#include "tools/offline_render/column_strip.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kelvane::render {

void ColumnStrip::append(PixelBlock block) {
    if (block.first_column != width_ || block.stride < block.columns ||
        block.rgba.size() != std::size_t{block.stride} * height_ * 4) {
        throw std::logic_error("a picture block does not continue the picture");
    }
    if (block.columns == 0) return;
    width_ += block.columns;
    blocks_.push_back(std::move(block));
}

std::size_t ColumnStrip::block_of(std::uint64_t x) const {
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), x,
                                        [](std::uint64_t v, const PixelBlock& b) { return v < b.first_column; });
    return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

const std::uint8_t* ColumnStrip::pixel(std::uint64_t x, std::uint32_t y) const {
    const PixelBlock& b = blocks_[block_of(x)];
    return b.rgba.data() + (std::size_t{y} * b.stride + (x - b.first_column)) * 4;
}

void ColumnStrip::copy_row(std::uint32_t y, std::span<std::uint8_t> out) const {
    for (const PixelBlock& b : blocks_) {
        std::memcpy(out.data() + b.first_column * 4, b.rgba.data() + std::size_t{y} * b.stride * 4,
                    std::size_t{b.columns} * 4);
    }
}

ColumnStrip fit_width(const ColumnStrip& source, std::uint32_t width) {
    const std::uint32_t height = source.height();
    const std::uint64_t n = source.width();
    PixelBlock fitted{0, width, width, PixelBytes(std::size_t{width} * height * 4)};
    std::vector<std::uint8_t> row(n * 4);
    for (std::uint32_t y = 0; y < height && n > 0; ++y) {
        source.copy_row(y, row);
        std::uint8_t* out = fitted.rgba.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const ColumnSpan span = fit_span(x, n, width);
            std::uint64_t alpha = 0;
            std::uint64_t weighted[3] = {0, 0, 0};
            for (std::uint64_t c = span.first; c < span.end; ++c) {
                const std::uint8_t* p = row.data() + c * 4;
                alpha += p[3];
                for (int k = 0; k < 3; ++k) weighted[k] += std::uint64_t{p[k]} * p[3];
            }
            const std::uint64_t count = span.end - span.first;
            std::uint8_t* q = out + std::size_t{x} * 4;
            for (int k = 0; k < 3; ++k) {
                q[k] = alpha == 0 ? 0 : static_cast<std::uint8_t>((weighted[k] + alpha / 2) / alpha);
            }
            q[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        }
    }
    ColumnStrip out(height);
    out.append(std::move(fitted));
    return out;
}

}  // namespace kelvane::render

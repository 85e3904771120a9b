/*
 * Builds a picture at the target width from drawn pixel blocks as they arrive, and emits each
 * output column once all its source columns are summed. add splits every block into the output
 * columns it holds whole, which are averaged at once into one run, and at most two boundary
 * columns. Their sums wait in partials_ until the rest arrives, either from a later add or from
 * merge with another ColumnFit. take succeeds only once partials_ is empty and done_ tiles columns
 * 0 to width with no gap.
 */
#include "tools/offline_render/column_fit.h"

#include <algorithm>
#include <stdexcept>

namespace kelvane::render {
namespace {

// An output pixel from the sums over its `count` source columns: colour
// weighted by alpha, alpha the plain mean.
void put_pixel(std::uint64_t alpha, const std::uint64_t (&weighted)[3], std::uint64_t count, std::uint8_t* q) {
    // Colour is the alpha-weighted mean, rounded to nearest: red 200 at alpha 255 beside red 0 at
    // alpha 0 gives weighted 51000 and alpha 255, so red 200. A fully transparent span gives
    // black.
    for (int k = 0; k < 3; ++k) q[k] = alpha == 0 ? 0 : static_cast<std::uint8_t>((weighted[k] + alpha / 2) / alpha);
    // Alpha is the plain mean, rounded: alphas 255 and 0 over 2 columns give (255 + 1) / 2 = 128.
    q[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
}

}  // namespace

ColumnFit::ColumnFit(FitTarget target, std::uint32_t height) : target_(target), height_(height) {}

void ColumnFit::add(const PixelBlock& block) {
    const std::uint64_t n = target_.source_columns;
    const std::uint64_t width = target_.width;
    const std::uint64_t begin = block.first_column;
    const std::uint64_t end = std::min<std::uint64_t>(begin + block.columns, n);
    // An empty or clipped-away block, or a zero output width, adds nothing.
    if (begin >= end || width == 0) return;
    auto row_of = [&](std::uint32_t y) { return block.rgba.data() + std::size_t{y} * block.stride * 4; };

    // The output columns whose source columns meet [begin, end).
    std::uint64_t first = std::min<std::uint64_t>(begin * width / n, width - 1);
    while (first > 0 && fit_span(first - 1, n, width).end > begin) --first;
    while (first < width && fit_span(first, n, width).end <= begin) ++first;
    // last stops at the first output column whose span starts at or past end, so [first, last) is
    // every output column the block meets.
    std::uint64_t last = first;
    while (last < width && fit_span(last, n, width).first < end) ++last;

    // Those it holds whole, side by side; at most one at each end is shared.
    std::uint64_t whole_first = first;
    std::uint64_t whole_end = last;
    std::vector<std::uint64_t> shared;
    // With 10 source columns fitted to 4, the spans are [0,2), [2,5), [5,7) and [7,10). A block of
    // [3,8) meets outputs 1 to 3. Output 1 starts at 2, before 3, so it is shared; output 3 ends
    // at 10, past 8, so it is shared too. Only output 2 is whole.
    if (whole_first < whole_end && fit_span(whole_first, n, width).first < begin) shared.push_back(whole_first++);
    if (whole_first < whole_end && fit_span(whole_end - 1, n, width).end > end) shared.push_back(--whole_end);

    if (whole_first < whole_end) {
        const auto columns = static_cast<std::uint32_t>(whole_end - whole_first);
        // The run holds only whole columns, so its stride equals its column count.
        PixelBlock run{whole_first, columns, columns, PixelBytes(std::size_t{columns} * height_ * 4)};
        for (std::uint32_t y = 0; y < height_; ++y) {
            const std::uint8_t* row = row_of(y);
            std::uint8_t* out = run.rgba.data() + std::size_t{y} * columns * 4;
            for (std::uint64_t x = whole_first; x < whole_end; ++x) {
                const ColumnSpan span = fit_span(x, n, width);
                std::uint64_t alpha = 0;
                std::uint64_t weighted[3] = {0, 0, 0};
                for (std::uint64_t c = span.first; c < span.end; ++c) {
                    // Source column c sits at c - begin in the block's row, and row_of steps by
                    // the block's stride, so overlap columns past `columns` are never read.
                    const std::uint8_t* p = row + (c - begin) * 4;
                    alpha += p[3];
                    for (int k = 0; k < 3; ++k) weighted[k] += std::uint64_t{p[k]} * p[3];
                }
                put_pixel(alpha, weighted, span.end - span.first, out + (x - whole_first) * 4);
            }
        }
        done_.push_back(std::move(run));
    }

    for (const std::uint64_t x : shared) {
        const ColumnSpan span = fit_span(x, n, width);
        // Only the part of the shared column's span that lies inside this block is summed here.
        const std::uint64_t from = std::max(span.first, begin);
        const std::uint64_t to = std::min(span.end, end);
        Partial& partial = partials_[x];
        // Sums are made lazily, four per row, zeroed on first use.
        if (partial.sums.empty()) partial.sums.assign(std::size_t{height_} * 4, 0);
        for (std::uint32_t y = 0; y < height_; ++y) {
            const std::uint8_t* row = row_of(y);
            std::uint64_t* sums = partial.sums.data() + std::size_t{y} * 4;
            for (std::uint64_t c = from; c < to; ++c) {
                const std::uint8_t* p = row + (c - begin) * 4;
                sums[0] += p[3];
                for (int k = 0; k < 3; ++k) sums[1 + k] += std::uint64_t{p[k]} * p[3];
            }
        }
        // covered counts the source columns summed so far; the column finishes once it equals its
        // span width.
        partial.covered += to - from;
        finish_if_covered(x);
    }
}

void ColumnFit::finish_if_covered(std::uint64_t x) {
    const auto found = partials_.find(x);
    const ColumnSpan span = fit_span(x, target_.source_columns, target_.width);
    if (found == partials_.end() || found->second.covered != span.end - span.first) return;
    const Partial& partial = found->second;
    PixelBlock column{x, 1, 1, PixelBytes(std::size_t{height_} * 4)};
    for (std::uint32_t y = 0; y < height_; ++y) {
        const std::uint64_t* sums = partial.sums.data() + std::size_t{y} * 4;
        const std::uint64_t weighted[3] = {sums[1], sums[2], sums[3]};
        put_pixel(sums[0], weighted, span.end - span.first, column.rgba.data() + std::size_t{y} * 4);
    }
    done_.push_back(std::move(column));
    // Erasing the entry lets take() see that no column is still waiting.
    partials_.erase(found);
}

void ColumnFit::merge(ColumnFit&& other) {
    // Sums of pictures with different sizes cannot be combined.
    if (other.target_ != target_ || other.height_ != height_) {
        throw std::logic_error("parts of a fitted picture differ in size");
    }
    for (PixelBlock& block : other.done_) done_.push_back(std::move(block));
    for (auto& [x, part] : other.partials_) {
        Partial& partial = partials_[x];
        // The other part may hold a column this one never touched, so its sums start at zero here.
        if (partial.sums.empty()) partial.sums.assign(part.sums.size(), 0);
        for (std::size_t i = 0; i < part.sums.size(); ++i) partial.sums[i] += part.sums[i];
        partial.covered += part.covered;
        finish_if_covered(x);
    }
    // other is left empty, holding no blocks or sums.
    other.done_.clear();
    other.partials_.clear();
}

std::optional<ColumnStrip> ColumnFit::take() {
    // A column still waiting for source columns means the picture is not complete.
    if (!partials_.empty()) return std::nullopt;
    std::sort(done_.begin(), done_.end(),
              [](const PixelBlock& a, const PixelBlock& b) { return a.first_column < b.first_column; });
    std::uint64_t next = 0;
    for (const PixelBlock& block : done_) {
        // A gap or overlap between sorted blocks means some column is missing or repeated.
        if (block.first_column != next) return std::nullopt;
        next += block.columns;
    }
    if (next != target_.width) return std::nullopt;
    ColumnStrip strip(height_);
    // After sorting, each block starts at the strip's current width, as append requires.
    for (PixelBlock& block : done_) strip.append(std::move(block));
    done_.clear();
    return strip;
}

}  // namespace kelvane::render

#pragma once
// Fits a picture to its output width as its windows are drawn, so that no
// full-resolution strip is kept: each drawn block gives the output columns
// whose source columns it holds whole, and partial sums for the columns it
// shares with a neighbouring block (drawn later, or by another lane). The
// sums are integers, so merging them in any order gives fit_width's bytes.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tools/offline_render/column_strip.h"

namespace kelvane::render {

// A track of `source_columns` drawn columns fitted to `width` columns.
struct FitTarget {
    std::uint64_t source_columns = 0;
    std::uint32_t width = 0;
    friend bool operator==(const FitTarget&, const FitTarget&) = default;
};

class ColumnFit {
public:
    ColumnFit(FitTarget target, std::uint32_t height);

    // Source columns [block.first_column, + block.columns); columns past the
    // target's source width are ignored.
    void add(const PixelBlock& block);
    // Takes over another part of the same picture (another stretch).
    void merge(ColumnFit&& other);
    // The fitted picture once every source column was added; none while
    // some output column lacks source columns.
    std::optional<ColumnStrip> take();
    const FitTarget& target() const { return target_; }

private:
    struct Partial {
        std::uint64_t covered = 0;         // source columns summed
        std::vector<std::uint64_t> sums;   // per row: alpha, then red, green, blue times alpha
    };
    // Writes output column x and drops its sums once all its source columns are in.
    void finish_if_covered(std::uint64_t x);

    FitTarget target_;
    std::uint32_t height_;
    std::vector<PixelBlock> done_;               // complete output columns, in any order
    std::map<std::uint64_t, Partial> partials_;  // output column -> sums so far
};

}  // namespace kelvane::render

#pragma once
// The shape every engine family has for the processor: pushed audio arrives
// in blocks, a render draws one window described by a RenderWindow, and the
// family reports its retained bytes. The processor keeps a list of families
// and calls each once per block (never per frame) through Family.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/modes.h"
#include "engine/result.h"

namespace kv {

// Frames of one push, split where a record ends: finite left and right
// samples, and the whole record when these frames complete one.
struct Block {
    std::span<const float> left;
    std::span<const float> right;
    std::span<const float> record_left;   // empty unless a record completed
    std::span<const float> record_right;
    bool ends_push;                       // the last block of a push call

    bool completes_record() const { return !record_left.empty(); }
};

// One render, resolved by the processor (window resolution and output
// fitting): draw `width` x `source_rows` RGBA pixels.
struct RenderWindow {
    std::uint32_t mode;
    std::int64_t first_column;       // column at the left edge; may be negative
    std::uint32_t rows_per_column;
    std::uint32_t width;
    std::uint32_t height;            // requested output height
    std::uint64_t source_rows;       // rows the mode draws before fitting
    double display_scale;
    double row_seconds;              // one row in seconds
    double window_start_row;         // first row of the retained history
    std::uint64_t rows_produced;     // rows of complete records
    std::uint64_t record_frames;     // spr
    std::uint64_t oldest_frame;      // first frame of the retained history
    std::uint64_t total_frames;      // frames pushed
    std::uint64_t position;          // right edge in frames, resolved
    bool channel_flag;               // no push had more than two channels
    // Output columns to draw, [draw_begin, draw_end). When that is not the
    // whole width, the image already holds width x source_rows pixels and
    // the other columns must be left as they are.
    std::uint32_t draw_begin;
    std::uint32_t draw_end;

    bool draws_all() const { return draw_begin == 0 && draw_end == width; }
};

// Absolute output column indices [begin, end).
struct ColumnSpan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool empty() const { return begin >= end; }
};

// The columns whose rows are all produced and all inside the retained
// window: what the row-based modes (0 and 1) draw, from rows that never
// change once produced.
inline ColumnSpan produced_row_columns(const RenderWindow& w) {
    const std::uint64_t z = w.rows_per_column;
    std::int64_t begin = 0;
    if (w.window_start_row > 0.0) {
        begin = static_cast<std::int64_t>(w.window_start_row / static_cast<double>(z));
        while (begin > 0 && static_cast<double>(static_cast<std::uint64_t>(begin - 1) * z) >= w.window_start_row) --begin;
        while (static_cast<double>(static_cast<std::uint64_t>(begin) * z) < w.window_start_row) ++begin;
    }
    return {begin, static_cast<std::int64_t>(w.rows_produced / z)};
}

class Family {
public:
    virtual ~Family() = default;
    virtual FamilyId id() const = 0;
    virtual Status push(const Block& block) = 0;
    virtual Status render(const RenderWindow& window, std::vector<std::uint8_t>& image) = 0;
    virtual std::uint64_t memory_bytes() const = 0;
    // Rekordbox only: a non-zero sample was pushed (widens the fitting of
    // modes 7 and 8).
    virtual bool peak_seen() const { return false; }
    // The columns of `window` that are final: every later render with the
    // same mode and geometry draws each of them the same as long as it lies
    // in this span then. Empty for modes whose columns can change (and for
    // families that always draw every column).
    virtual ColumnSpan settled(const RenderWindow&) const { return {}; }
};

// A family type F as a Family: F has `static constexpr FamilyId kId`,
// push(const Block&), render(const RenderWindow&, image) and memory_bytes().
template <class F>
class FamilyNode final : public Family {
public:
    template <class... Args>
    explicit FamilyNode(Args&&... args) : family_(std::forward<Args>(args)...) {}

    FamilyId id() const override { return F::kId; }
    Status push(const Block& block) override { return family_.push(block); }
    Status render(const RenderWindow& window, std::vector<std::uint8_t>& image) override {
        return family_.render(window, image);
    }
    std::uint64_t memory_bytes() const override { return family_.memory_bytes(); }
    ColumnSpan settled(const RenderWindow& window) const override {
        if constexpr (requires(const F& f) { f.settled(window); }) {
            return family_.settled(window);
        } else {
            return {};
        }
    }
    bool peak_seen() const override {
        if constexpr (requires(const F& f) { f.peak(); }) {
            return family_.peak() > 0.0;
        } else {
            return false;
        }
    }

    F& get() { return family_; }
    const F& get() const { return family_; }

private:
    F family_;
};

}  // namespace kv

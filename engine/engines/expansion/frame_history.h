#pragma once
// The retained stereo frames, addressed by absolute frame index.
//
// A plain circular buffer holding each frame once: readers walk a range in
// at most two runs and never need one contiguous slice, so the doubled
// storage of Ring (about 14 MB more per handle at 40 s of stereo) buys
// nothing here. Allocated at construction; push never allocates.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engines/expansion/records.h"

namespace kv {

class FrameHistory {
public:
    explicit FrameHistory(std::size_t limit) : storage_(limit < 1 ? 1 : limit) {}

    void push(StereoFrame frame) {
        storage_[head_] = frame;
        head_ = head_ + 1 == storage_.size() ? 0 : head_ + 1;
        if (length_ == storage_.size()) {
            ++dropped_;
        } else {
            ++length_;
        }
    }

    // Retained frames with absolute indices in [start, end), oldest first, as
    // up to two runs (the second is empty unless the range wraps).
    struct Runs {
        std::uint64_t first_index;
        std::span<const StereoFrame> first;
        std::span<const StereoFrame> second;
        std::size_t size() const { return first.size() + second.size(); }
    };
    Runs region(std::uint64_t start, std::uint64_t end) const {
        const std::uint64_t lo = start < dropped_ ? dropped_ : start;
        const std::uint64_t hi = end > end_index() ? end_index() : end;
        if (lo >= hi) return {lo, {}, {}};
        std::size_t slot = oldest_slot() + static_cast<std::size_t>(lo - dropped_);
        if (slot >= storage_.size()) slot -= storage_.size();
        const std::size_t count = static_cast<std::size_t>(hi - lo);
        const std::size_t until_wrap = storage_.size() - slot;
        if (count <= until_wrap) return {lo, {storage_.data() + slot, count}, {}};
        return {lo, {storage_.data() + slot, until_wrap}, {storage_.data(), count - until_wrap}};
    }

    // The retained frame at absolute `index`, or null.
    const StereoFrame* get(std::uint64_t index) const {
        const Runs runs = region(index, index + 1);
        return runs.first.empty() ? nullptr : runs.first.data();
    }

    std::size_t size() const { return length_; }
    std::size_t limit() const { return storage_.size(); }
    // Absolute index of the oldest retained frame.
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t end_index() const { return dropped_ + length_; }
    std::uint64_t retained_bytes() const { return static_cast<std::uint64_t>(length_) * sizeof(StereoFrame); }

private:
    std::size_t oldest_slot() const {
        return length_ == storage_.size() ? head_ : 0;
    }

    std::vector<StereoFrame> storage_;
    std::size_t head_ = 0;  // slot of the next push
    std::size_t length_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace kv

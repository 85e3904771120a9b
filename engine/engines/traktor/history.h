#pragma once
// The per-frame sample history: the newest `limit` analysed frames, addressed
// by absolute frame number since create or reset.
//
// A plain circular buffer rather than kv::Ring: the history holds up to four
// million 16-byte samples per handle and is only read a bucket at a time
// (copied out), so it does not need the doubled storage that makes Ring
// slices contiguous.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engines/traktor/dsp.h"

namespace kv::traktor {

class History {
public:
    explicit History(std::size_t limit) : storage_(std::max<std::size_t>(limit, 1)) {}

    // Constant time, no allocation.
    void push(const dsp::Sample& s) {
        storage_[head_] = s;
        head_ = head_ + 1 == storage_.size() ? 0 : head_ + 1;
        if (length_ < storage_.size()) {
            ++length_;
        } else {
            ++dropped_;
        }
    }

    // Copies the samples with absolute indices [start, start + out.size())
    // into `out`; false (and nothing copied) unless all are retained.
    bool copy(std::uint64_t start, std::span<dsp::Sample> out) const {
        if (start < dropped_ || start + out.size() > end_index()) return false;
        const std::size_t cap = storage_.size();
        const std::size_t oldest_slot = (head_ + cap - length_) % cap;
        std::size_t slot = oldest_slot + static_cast<std::size_t>(start - dropped_);
        if (slot >= cap) slot -= cap;
        const std::size_t first = std::min(out.size(), cap - slot);
        std::copy_n(storage_.begin() + static_cast<std::ptrdiff_t>(slot), first, out.begin());
        std::copy_n(storage_.begin(), out.size() - first, out.begin() + static_cast<std::ptrdiff_t>(first));
        return true;
    }

    std::size_t size() const { return length_; }
    std::size_t limit() const { return storage_.size(); }
    // Absolute index of the oldest retained sample.
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t end_index() const { return dropped_ + length_; }
    std::uint64_t retained_bytes() const { return static_cast<std::uint64_t>(length_) * sizeof(dsp::Sample); }

private:
    std::vector<dsp::Sample> storage_;
    std::size_t head_ = 0;  // slot of the next push
    std::size_t length_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace kv::traktor

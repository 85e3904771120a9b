#pragma once
// Bounded history addressed by absolute index since the start of the stream.
//
// Storage is a circular buffer of `limit` slots whose first `window` slots
// are written twice (slot i and slot i + limit), so every run of up to
// window + 1 retained elements is contiguous in memory: slices are views,
// never copies, and push is constant time with no allocation. A window as
// large as the limit (the default) makes every retained run contiguous;
// large histories whose readers take short runs keep a short window.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/zeroed_array.h"

namespace kv {

// The window of a ring read one element at a time (get): no slot twice.
inline constexpr std::size_t kElementsOnly = 0;

template <class T>
class Ring {
public:
    explicit Ring(std::size_t limit, std::size_t window = static_cast<std::size_t>(-1))
        : limit_(limit < 1 ? 1 : limit), window_(window < limit_ ? window : limit_), storage_(limit_ + window_) {}

    void push(const T& element) {
        std::size_t slot;
        if (length_ == limit_) {
            slot = head_;
            head_ = head_ + 1 == limit_ ? 0 : head_ + 1;
            ++dropped_;
        } else {
            slot = head_ + length_;
            if (slot >= limit_) slot -= limit_;
            ++length_;
        }
        storage_[slot] = element;
        if (slot < window_) storage_[slot + limit_] = element;
    }

    // Elements from absolute `index` to the newest, at most window + 1 of
    // them; empty if `index` was evicted or lies beyond the newest element
    // plus one.
    std::span<const T> slice_from(std::uint64_t index) const {
        if (index < dropped_ || index > dropped_ + length_) return {};
        const std::size_t offset = static_cast<std::size_t>(index - dropped_);
        return {storage_.data() + slot_of(offset), std::min(length_ - offset, window_ + 1)};
    }

    // The retained element at absolute `index`, or null.
    const T* get(std::uint64_t index) const {
        if (index < dropped_ || index >= dropped_ + length_) return nullptr;
        return storage_.data() + slot_of(static_cast<std::size_t>(index - dropped_));
    }

    // Retained elements with absolute indices in [start, end): the part of
    // the range that is retained (possibly empty; at most window + 1 long)
    // and the absolute index of its first element. Indices outside are
    // "nothing".
    struct Region {
        std::uint64_t first_index;
        std::span<const T> elements;
    };
    Region region(std::uint64_t start, std::uint64_t end) const {
        const std::uint64_t lo = start < dropped_ ? dropped_ : start;
        const std::uint64_t newest_end = dropped_ + length_;
        const std::uint64_t hi = end > newest_end ? newest_end : end;
        if (lo >= hi) return {lo, {}};
        return {lo, {storage_.data() + slot_of(static_cast<std::size_t>(lo - dropped_)),
                     std::min(static_cast<std::size_t>(hi - lo), window_ + 1)}};
    }

    // All retained elements, oldest first (at most window + 1 of them).
    std::span<const T> elements() const { return {storage_.data() + head_, std::min(length_, window_ + 1)}; }
    auto begin() const { return elements().begin(); }
    auto end() const { return elements().end(); }

    const T& newest() const { return storage_[slot_of(length_ - 1)]; }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    std::size_t limit() const { return limit_; }
    std::size_t window() const { return window_; }
    std::uint64_t dropped() const { return dropped_; }
    // Absolute index the next pushed element gets.
    std::uint64_t end_index() const { return dropped_ + length_; }

    // Bytes of the retained elements, for memory estimates.
    std::uint64_t retained_bytes() const { return static_cast<std::uint64_t>(length_) * sizeof(T); }

private:
    // Slot of the element `offset` places after the oldest, below the limit.
    std::size_t slot_of(std::size_t offset) const {
        const std::size_t slot = head_ + offset;
        return slot >= limit_ ? slot - limit_ : slot;
    }

    std::size_t limit_;
    std::size_t window_;
    ZeroedArray<T> storage_;
    std::size_t head_ = 0;
    std::size_t length_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace kv

#pragma once
// Bounded history addressed by absolute index since the start of the stream.
//
// Storage is a circular buffer of `limit` slots written twice (slot i and
// slot i + limit), so every retained run is contiguous in memory: slices
// are views, never copies, and push is constant time with no allocation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/zeroed_array.h"

namespace kv {

template <class T>
class Ring {
public:
    explicit Ring(std::size_t limit) : limit_(limit < 1 ? 1 : limit), storage_(2 * limit_) {}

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
        storage_[slot + limit_] = element;
    }

    // Elements from absolute `index` to the newest; empty if `index` was
    // evicted or lies beyond the newest element plus one.
    std::span<const T> slice_from(std::uint64_t index) const {
        if (index < dropped_ || index > dropped_ + length_) return {};
        const std::size_t offset = static_cast<std::size_t>(index - dropped_);
        return {storage_.data() + head_ + offset, length_ - offset};
    }

    // The retained element at absolute `index`, or null.
    const T* get(std::uint64_t index) const {
        if (index < dropped_ || index >= dropped_ + length_) return nullptr;
        return storage_.data() + head_ + static_cast<std::size_t>(index - dropped_);
    }

    // Retained elements with absolute indices in [start, end): the part of
    // the range that is retained (possibly empty) and the absolute index of
    // its first element. Indices outside are "nothing".
    struct Region {
        std::uint64_t first_index;
        std::span<const T> elements;
    };
    Region region(std::uint64_t start, std::uint64_t end) const {
        const std::uint64_t lo = start < dropped_ ? dropped_ : start;
        const std::uint64_t newest_end = dropped_ + length_;
        const std::uint64_t hi = end > newest_end ? newest_end : end;
        if (lo >= hi) return {lo, {}};
        return {lo, {storage_.data() + head_ + static_cast<std::size_t>(lo - dropped_),
                     static_cast<std::size_t>(hi - lo)}};
    }

    // All retained elements, oldest first.
    std::span<const T> elements() const { return {storage_.data() + head_, length_}; }
    auto begin() const { return elements().begin(); }
    auto end() const { return elements().end(); }

    const T& newest() const { return storage_[head_ + length_ - 1]; }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    std::size_t limit() const { return limit_; }
    std::uint64_t dropped() const { return dropped_; }
    // Absolute index the next pushed element gets.
    std::uint64_t end_index() const { return dropped_ + length_; }

    // Bytes of the retained elements, for memory estimates.
    std::uint64_t retained_bytes() const { return static_cast<std::uint64_t>(length_) * sizeof(T); }

private:
    std::size_t limit_;
    ZeroedArray<T> storage_;
    std::size_t head_ = 0;
    std::size_t length_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace kv

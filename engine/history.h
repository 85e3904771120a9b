#pragma once
// Bounded per-frame history addressed by absolute index since the start of
// the stream, stored once in a circular buffer. Unlike Ring, a range may
// wrap: readers get it as two runs (or copy it out). Push is constant time
// and never allocates.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/zeroed_array.h"

namespace kv {

template <class T>
class History {
public:
    explicit History(std::size_t limit) : storage_(std::max<std::size_t>(limit, 1)) {}

    void push(const T& element) {
        storage_[head_] = element;
        head_ = head_ + 1 == storage_.size() ? 0 : head_ + 1;
        if (length_ == storage_.size()) {
            ++dropped_;
        } else {
            ++length_;
        }
    }

    // Appends `count` elements, element i written by fill(i, slot) into its
    // slot; the same as `count` pushes.
    template <class Fill>
    void push_each(std::size_t count, Fill fill) {
        const std::size_t size = storage_.size();
        if (count >= size) {  // only the last `size` survive
            dropped_ += length_ + count - size;
            for (std::size_t i = 0; i < size; ++i) fill(count - size + i, storage_[i]);
            head_ = 0;
            length_ = size;
            return;
        }
        // Up to the end of the storage, then from its start: two plain runs.
        const std::size_t first_run = std::min(count, size - head_);
        T* const at_head = storage_.data() + head_;
        for (std::size_t i = 0; i < first_run; ++i) fill(i, at_head[i]);
        T* const at_start = storage_.data();
        for (std::size_t i = first_run; i < count; ++i) fill(i, at_start[i - first_run]);
        head_ = first_run == size - head_ ? count - first_run : head_ + count;
        const std::size_t grown = std::min(count, size - length_);
        length_ += grown;
        dropped_ += count - grown;
    }

    // The retained part of [start, end): `first` then `second` in age order.
    struct Runs {
        std::uint64_t first_index;
        std::span<const T> first;
        std::span<const T> second;
        std::size_t size() const { return first.size() + second.size(); }
    };
    Runs region(std::uint64_t start, std::uint64_t end) const {
        const std::uint64_t lo = std::max(start, dropped_);
        const std::uint64_t hi = std::min(end, end_index());
        if (lo >= hi) return {lo, {}, {}};
        const std::size_t slot = slot_of(lo);
        const std::size_t count = static_cast<std::size_t>(hi - lo);
        const std::size_t until_wrap = storage_.size() - slot;
        if (count <= until_wrap) return {lo, {storage_.data() + slot, count}, {}};
        return {lo, {storage_.data() + slot, until_wrap}, {storage_.data(), count - until_wrap}};
    }

    // Copies [start, start + out.size()) into `out`; false (nothing copied)
    // unless all of it is retained.
    bool copy(std::uint64_t start, std::span<T> out) const {
        if (start < dropped_ || start + out.size() > end_index()) return false;
        const Runs runs = region(start, start + out.size());
        std::copy(runs.first.begin(), runs.first.end(), out.begin());
        std::copy(runs.second.begin(), runs.second.end(), out.begin() + static_cast<std::ptrdiff_t>(runs.first.size()));
        return true;
    }

    // The retained element at absolute `index`, or null.
    const T* get(std::uint64_t index) const {
        if (index < dropped_ || index >= end_index()) return nullptr;
        return &storage_[slot_of(index)];
    }

    std::size_t size() const { return length_; }
    std::size_t limit() const { return storage_.size(); }
    // Absolute index of the oldest retained element.
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t first_index() const { return dropped_; }
    std::uint64_t end_index() const { return dropped_ + length_; }
    std::uint64_t retained_bytes() const { return static_cast<std::uint64_t>(length_) * sizeof(T); }

private:
    std::size_t slot_of(std::uint64_t index) const {
        const std::size_t oldest = length_ == storage_.size() ? head_ : 0;
        std::size_t slot = oldest + static_cast<std::size_t>(index - dropped_);
        return slot >= storage_.size() ? slot - storage_.size() : slot;
    }

    ZeroedArray<T> storage_;
    std::size_t head_ = 0;  // slot of the next push
    std::size_t length_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace kv

#pragma once
// Finished three-band blocks, oldest first. Blocks leave by age (the owner
// pops them); the capacity, fixed at construction, covers every block the
// age rule can keep, so push never allocates.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engines/expansion/records.h"

namespace kv::expansion {

class BlockQueue {
public:
    explicit BlockQueue(std::size_t capacity) : storage_(capacity < 1 ? 1 : capacity) {}

    bool full() const { return length_ == storage_.size(); }
    bool empty() const { return length_ == 0; }
    std::size_t size() const { return length_; }
    std::size_t capacity() const { return storage_.size(); }

    // Caller makes room first (pop_front) when full.
    void push_back(const ThreeBin& block) {
        storage_[slot(length_)] = block;
        ++length_;
    }
    void pop_front() {
        head_ = head_ + 1 == storage_.size() ? 0 : head_ + 1;
        --length_;
    }
    const ThreeBin& front() const { return storage_[head_]; }
    // Queue position 0 is the oldest block.
    const ThreeBin& operator[](std::size_t position) const { return storage_[slot(position)]; }

    std::uint64_t retained_bytes() const { return static_cast<std::uint64_t>(length_) * sizeof(ThreeBin); }

private:
    std::size_t slot(std::size_t position) const {
        const std::size_t s = head_ + position;
        return s >= storage_.size() ? s - storage_.size() : s;
    }

    std::vector<ThreeBin> storage_;
    std::size_t head_ = 0;
    std::size_t length_ = 0;
};

}  // namespace kv::expansion

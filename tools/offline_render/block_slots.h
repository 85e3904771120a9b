#pragma once
// Room for a number of equal blocks of samples in one mapping, with huge
// pages where the system grants them: a reader that holds tens of
// megabytes of decoded audio ahead would otherwise take a page fault per
// 4 KiB, which on a virtual machine costs about as much as the decoding.
#include <cstddef>
#include <span>

namespace kelvane::render {

class BlockSlots {
public:
    // `count` blocks of `floats` samples; none when the memory is refused.
    BlockSlots(std::size_t count, std::size_t floats);
    ~BlockSlots();
    BlockSlots(const BlockSlots&) = delete;
    BlockSlots& operator=(const BlockSlots&) = delete;

    std::size_t count() const { return count_; }
    std::span<float> slot(std::size_t i) const { return {first_ + i * floats_, floats_}; }

private:
    void* mapping_ = nullptr;
    std::size_t bytes_ = 0;
    float* first_ = nullptr;
    std::size_t count_ = 0;
    std::size_t floats_;
};

}  // namespace kelvane::render

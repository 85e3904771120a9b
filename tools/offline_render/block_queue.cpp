/*
 * Broadcasts blocks from one writer to a fixed set of readers, each with its own cursor over
 * absolute block indices. A block is dropped once every active reader has passed it. Only bounded
 * blocks count against capacity. close lets readers drain and then end, and leave stops a reader
 * from holding blocks back.
 */
#include "tools/offline_render/block_queue.h"

#include <algorithm>

namespace kelvane::render {

// The capacity is at least 1, so a bounded push can always eventually go in.
BlockQueue::BlockQueue(std::size_t readers, std::size_t capacity)
    : capacity_(std::max<std::size_t>(1, capacity)),
      cursor_(readers, 0),
      active_(readers, true),
      active_count_(readers) {}

bool BlockQueue::push(SharedBlock block, bool bounded) {
    std::unique_lock lock(mutex_);
    // An unbounded push never waits. Any push returns false once every reader has left.
    writable_.wait(lock, [&] { return active_count_ == 0 || !bounded || bounded_ < capacity_; });
    if (active_count_ == 0) return false;
    blocks_.push_back(Held{std::move(block), bounded});
    if (bounded) ++bounded_;
    readable_.notify_all();
    return true;
}

void BlockQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    readable_.notify_all();
}

std::optional<SharedBlock> BlockQueue::next(std::size_t reader) {
    std::unique_lock lock(mutex_);
    readable_.wait(lock, [&] { return closed_ || cursor_[reader] < first_index_ + blocks_.size(); });
    if (cursor_[reader] >= first_index_ + blocks_.size()) return std::nullopt;
    // first_index_ is the absolute index of the front block. With first_index_ 10 and a cursor at
    // 12, the block read is blocks_[2].
    SharedBlock block = blocks_[cursor_[reader] - first_index_].block;
    ++cursor_[reader];
    drop_read_blocks();
    return block;
}

void BlockQueue::leave(std::size_t reader) {
    std::lock_guard lock(mutex_);
    if (!active_[reader]) return;
    active_[reader] = false;
    --active_count_;
    drop_read_blocks();
    writable_.notify_all();
}

void BlockQueue::drop_read_blocks() {
    // With no active readers, slowest stays at the end, so every held block is dropped.
    std::uint64_t slowest = first_index_ + blocks_.size();
    for (std::size_t r = 0; r < cursor_.size(); ++r) {
        if (active_[r]) slowest = std::min(slowest, cursor_[r]);
    }
    bool dropped = false;
    while (first_index_ < slowest) {
        if (blocks_.front().bounded) --bounded_;
        blocks_.pop_front();
        ++first_index_;
        dropped = true;
    }
    if (dropped) writable_.notify_all();
}

}  // namespace kelvane::render

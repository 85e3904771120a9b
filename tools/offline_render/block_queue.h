#pragma once
// Decoded audio handed from one reader to several lanes, each reading every
// block in order at its own pace. The reader waits while the slowest lane
// is `capacity` bounded blocks behind, which bounds the memory they take;
// blocks whose storage is held anyway (a further reader's) do not count,
// so lanes far apart do not hold each other up there.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <span>
#include <vector>

namespace kelvane::render {

using AudioBlock = std::vector<float>;  // interleaved frames

// Interleaved frames and what keeps them where they are.
struct SharedBlock {
    std::span<const float> samples;
    std::shared_ptr<const void> storage;
};

class BlockQueue {
public:
    BlockQueue(std::size_t readers, std::size_t capacity);

    // Waits for room; false once every reader has left (nobody needs more).
    bool push(SharedBlock block, bool bounded);
    // No more blocks will come.
    void close();

    // The reader's next block; none after close() once all were read.
    std::optional<SharedBlock> next(std::size_t reader);
    // The reader reads no more.
    void leave(std::size_t reader);

private:
    void drop_read_blocks();  // with mutex_ held

    std::mutex mutex_;
    std::condition_variable readable_;
    std::condition_variable writable_;
    std::size_t capacity_;
    struct Held {
        SharedBlock block;
        bool bounded;
    };
    std::deque<Held> blocks_;
    std::size_t bounded_ = 0;  // bounded blocks in blocks_
    std::uint64_t first_index_ = 0;      // index of blocks_.front()
    std::vector<std::uint64_t> cursor_;  // per reader: index of its next block
    std::vector<bool> active_;
    std::size_t active_count_;
    bool closed_ = false;
};

}  // namespace kelvane::render

#pragma once
// Blocks of decoded audio used again once every lane has read them. Fresh
// memory costs a page fault per page, which on a virtual machine is a good
// part of what decoding costs; the pool's blocks stay with the process.
#include <memory>
#include <mutex>
#include <vector>

#include "tools/offline_render/block_queue.h"

namespace kelvane::render {

class BlockPool {
public:
    // Keeps at most `kept` blocks that nobody holds; more are freed.
    explicit BlockPool(std::size_t kept);

    // A block of unspecified contents (the storage of one let go before,
    // when there is one); it returns to the pool when its last owner lets
    // it go, even after the pool is gone.
    std::shared_ptr<AudioBlock> take();

private:
    struct Shelf {
        std::mutex mutex;
        std::size_t kept;
        std::vector<std::unique_ptr<AudioBlock>> free;
    };
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace kelvane::render

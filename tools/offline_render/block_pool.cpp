/*
 * Recycles AudioBlocks through a shelf shared by the pool and by every block it hands out. take
 * pops a shelved block or allocates one. The returned pointer's deleter shelves the block again
 * while the shelf holds fewer than `kept`, and frees it otherwise.
 */
#include "tools/offline_render/block_pool.h"

namespace kelvane::render {

BlockPool::BlockPool(std::size_t kept) : shelf_(std::make_shared<Shelf>()) { shelf_->kept = kept; }

std::shared_ptr<AudioBlock> BlockPool::take() {
    std::unique_ptr<AudioBlock> block;
    {
        std::lock_guard lock(shelf_->mutex);
        if (!shelf_->free.empty()) {
            block = std::move(shelf_->free.back());
            shelf_->free.pop_back();
        }
    }
    if (!block) block = std::make_unique<AudioBlock>();
    // The deleter holds its own reference to the shelf, so blocks can still return after the pool
    // is destroyed.
    return std::shared_ptr<AudioBlock>(block.release(), [shelf = shelf_](AudioBlock* returned) {
        std::unique_ptr<AudioBlock> owned(returned);
        // If shelving throws, the block is freed by `owned` instead.
        try {
            std::lock_guard lock(shelf->mutex);
            if (shelf->free.size() < shelf->kept) shelf->free.push_back(std::move(owned));
        } catch (...) {
            // No room on the shelf: the block is freed instead.
        }
    });
}

}  // namespace kelvane::render

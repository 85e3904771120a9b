#include "PluginProcessor/FrameSlots.h"

namespace kelvane {

int FrameSlots::acquireForWriting() noexcept {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        int expected = Frame::kFree;
        // Acquire: the reader's last use of the slot happens before our writes.
        if (frames[static_cast<std::size_t>(slot)].state.compare_exchange_strong(
                expected, Frame::kWriting, std::memory_order_acquire, std::memory_order_relaxed))
            return slot;
    }
    return -1;
}

void FrameSlots::publish(int slot) noexcept {
    // Release: the frame's contents are visible to whoever sees it ready.
    (*this)[slot].state.store(Frame::kReady, std::memory_order_release);
    const int previous = latest.exchange(slot, std::memory_order_acq_rel);
    if (previous >= 0 && previous != slot) {
        int expected = Frame::kReady;
        (*this)[previous].state.compare_exchange_strong(expected, Frame::kFree, std::memory_order_acq_rel,
                                                        std::memory_order_relaxed);
    }
}

int FrameSlots::acquireLatestForReading() noexcept {
    const int slot = latest.exchange(-1, std::memory_order_acq_rel);
    if (slot < 0) return -1;
    int expected = Frame::kReady;
    // Acquire: pairs with the writer's release in publish().
    if (!(*this)[slot].state.compare_exchange_strong(expected, Frame::kReading, std::memory_order_acquire,
                                                     std::memory_order_relaxed))
        return -1;
    return slot;
}

void FrameSlots::release(int slot) noexcept {
    // Release: our use of the contents happens before the next claim.
    (*this)[slot].state.store(Frame::kFree, std::memory_order_release);
}

} // namespace kelvane

#include "PluginProcessor/MarkerQueue.h"

namespace kelvane {

std::uint32_t MarkerQueue::queued() const noexcept {
    // Acquire: the consumer is done with the slots it handed back.
    return markerWrite.load(std::memory_order_relaxed) - markerRead.load(std::memory_order_acquire);
}

bool MarkerQueue::push(const CaptureMarker& marker) noexcept {
    const std::uint32_t write = markerWrite.load(std::memory_order_relaxed); // our own counter
    if (write - markerRead.load(std::memory_order_acquire) >= kCapacity) return false;
    markers[write & (kCapacity - 1)] = marker;
    // Release: the marker is visible to whoever sees the new counter.
    markerWrite.store(write + 1, std::memory_order_release);
    return true;
}

const CaptureMarker* MarkerQueue::front() const noexcept {
    const std::uint32_t read = markerRead.load(std::memory_order_relaxed); // our own counter
    // Acquire: pairs with the producer's release in push().
    if (markerWrite.load(std::memory_order_acquire) == read) return nullptr;
    return &markers[read & (kCapacity - 1)];
}

void MarkerQueue::pop() noexcept {
    const std::uint32_t read = markerRead.load(std::memory_order_relaxed);
    if (markerWrite.load(std::memory_order_acquire) == read) return; // nothing to hand back
    // Release: our reads of the marker happen before the producer reuses the slot.
    markerRead.store(read + 1, std::memory_order_release);
}

void MarkerQueue::reset() noexcept {
    markerWrite.store(0);
    markerRead.store(0);
}

} // namespace kelvane

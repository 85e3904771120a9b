#include "MultiTrack/TrackFeed.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

void TrackFeed::push(std::uint32_t epoch, std::int64_t position, bool anchored, const float* interleaved,
                     std::uint32_t frames, std::uint64_t streamFrame) noexcept {
    while (frames > 0) {
        const std::uint64_t write = writeCount.load(std::memory_order_relaxed); // our own index
        // Acquire: the subscriber is done with a slot before we fill it again.
        if (write - readCount.load(std::memory_order_acquire) >= kCapacity) {
            overflow = true;
            return;
        }
        TrackPacket& packet = packets[static_cast<std::size_t>(write & (kCapacity - 1))];
        const std::uint32_t n = std::min(frames, TrackPacket::kMaxFrames);
        packet.epoch = epoch;
        packet.position = position;
        packet.anchored = anchored;
        packet.gapBefore = overflow;
        overflow = false;
        packet.frames = n;
        packet.streamFrame = streamFrame;
        std::memcpy(packet.samples.data(), interleaved, sizeof(float) * 2 * n);
        // Release: the packet's contents are visible to whoever sees the count.
        writeCount.store(write + 1, std::memory_order_release);

        interleaved += 2 * static_cast<std::size_t>(n);
        position += n;
        streamFrame += n;
        frames -= n;
    }
}

const TrackPacket* TrackFeed::front() const noexcept {
    const std::uint64_t read = readCount.load(std::memory_order_relaxed); // our own index
    // Acquire: pairs with the publisher's release in push().
    if (writeCount.load(std::memory_order_acquire) == read) return nullptr;
    return &packets[static_cast<std::size_t>(read & (kCapacity - 1))];
}

void TrackFeed::pop() noexcept {
    const std::uint64_t read = readCount.load(std::memory_order_relaxed);
    if (writeCount.load(std::memory_order_acquire) == read) return; // nothing to hand back
    // Release: our reads of the packet happen before the publisher reuses it.
    readCount.store(read + 1, std::memory_order_release);
}

std::uint64_t TrackFeed::queued() const noexcept {
    const std::uint64_t read = readCount.load(std::memory_order_acquire);
    return writeCount.load(std::memory_order_acquire) - read;
}

} // namespace kelvane

#pragma once
// A bounded single-producer single-consumer queue of TrackPackets from one
// publishing instance (its render thread, under its source's mutex) to one
// subscribing lane (the subscriber's render thread, without a lock). The
// publisher never waits: what does not fit is dropped and the next packet
// that fits says so. An SpscRing holds the orderings.
#include <cstdint>

#include "MultiTrack/TrackPacket.h"
#include "PluginProcessor/SpscRing.h"

namespace kelvane {

class alignas(64) TrackFeed {
public:
    static constexpr std::uint64_t kCapacity = 64; // packets, about 3 s at 44.1 kHz

    // Publisher: queues the frames in packets of at most 2048, positions
    // (and the numbers of the frames in the publisher's store) advancing
    // with them; drops the rest of the call when the queue is full.
    void push(std::uint32_t epoch, std::int64_t position, bool anchored, const float* interleaved,
              std::uint32_t frames, std::uint64_t streamFrame = 0) noexcept;

    // Subscriber: the oldest unread packet, or null when there is none. It
    // stays valid and unchanged until pop().
    const TrackPacket* front() const noexcept { return packets.readable() == 0 ? nullptr : &packets.readSlot(0); }

    // Subscriber: hands the packet from front() back to the publisher.
    void pop() noexcept {
        if (packets.readable() != 0) packets.release(1);
    }

    // Either side: packets queued and not yet popped (a snapshot).
    std::uint64_t queued() const noexcept { return packets.size(); }

private:
    SpscRing<TrackPacket, kCapacity, std::uint64_t> packets;
    bool overflow = false; // publisher only: a push was cut short
};

} // namespace kelvane

/*
 * Splits a push into packets of at most kMaxFrames, copying two floats per frame, and advances the
 * position and the stream frame by each packet's length. When the ring is full the rest is dropped
 * and overflow stays set, so the next packet that fits carries gapBefore and clears it.
 */
#include "MultiTrack/TrackFeed.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

void TrackFeed::push(std::uint32_t epoch, std::int64_t position, bool anchored, const float* interleaved,
                     std::uint32_t frames, std::uint64_t streamFrame) noexcept {
    while (frames > 0) {
        if (packets.writable() == 0) {
            overflow = true;
            return;
        }
        TrackPacket& packet = packets.writeSlot(0);
        const std::uint32_t n = std::min(frames, TrackPacket::kMaxFrames);
        packet.epoch = epoch;
        packet.position = position;
        packet.anchored = anchored;
        packet.gapBefore = overflow;
        overflow = false;
        packet.frames = n;
        packet.streamFrame = streamFrame;
        std::memcpy(packet.samples.data(), interleaved, sizeof(float) * 2 * n);
        packets.publish(1);

        interleaved += 2 * static_cast<std::size_t>(n);
        position += n;
        streamFrame += n;
        frames -= n;
    }
}

} // namespace kelvane

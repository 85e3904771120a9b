#pragma once
// Position markers from the audio thread (the one producer) to the render
// thread (the one consumer): 64 slots beside the capture ring, tying captured
// frames to positions on the host's timeline. An SpscRing holds the orderings.
#include <cstdint>

#include "PluginProcessor/SpscRing.h"

namespace kelvane {

struct CaptureMarker {
    std::uint64_t capturedFrame = 0;    // the marker applies from this captured frame on
    std::int64_t position = 0;          // host timeline position (samples) of that frame
    std::uint64_t droppedAtCapture = 0; // dropped-frame count when it was made
    bool refresh = false;               // false: a start or a discontinuity; true: asked for by the render thread
};

class MarkerQueue {
public:
    static constexpr std::uint32_t kCapacity = 64;

    // Producer: markers written and not yet taken.
    std::uint32_t queued() const noexcept { return kCapacity - queue.writable(); }

    // Producer: false, and nothing written, when the queue is full.
    bool push(const CaptureMarker& marker) noexcept {
        if (queue.writable() == 0) return false;
        queue.writeSlot(0) = marker;
        queue.publish(1);
        return true;
    }

    // Consumer: the oldest marker, or null; unchanged until pop().
    const CaptureMarker* front() const noexcept { return queue.readable() == 0 ? nullptr : &queue.readSlot(0); }

    // Consumer: hands the marker from front() back.
    void pop() noexcept {
        if (queue.readable() != 0) queue.release(1);
    }

    // Neither thread running: empties the queue and writes every slot, so
    // that the audio thread's first marker takes no page fault (the pages
    // may be shared with a child forked since they were allocated).
    void reset() noexcept {
        queue.reset();
        for (CaptureMarker& slot : queue.storage()) slot = CaptureMarker{};
    }

private:
    SpscRing<CaptureMarker, kCapacity> queue;
};

} // namespace kelvane

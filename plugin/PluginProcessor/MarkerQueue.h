#pragma once
// Position markers from the audio thread (the one producer) to the render
// thread (the one consumer): 64 slots beside the capture ring, tying captured
// frames to positions on the host's timeline. An SpscRing holds the orderings.
#include <cstdint>

#include "PluginProcessor/AudioThreadBuffer.h"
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

    // Neither thread running: empties the queue and puts its slots in
    // memory (AudioThreadBuffer::makeResident), so that no marker the audio
    // thread writes takes a page fault, even after the host forked.
    void reset() noexcept {
        queue.reset();
        queue.storage().makeResident();
    }

private:
    // In pages of their own: slots on a page shared with other heap objects
    // would be copied on the first marker after a fork.
    SpscRing<CaptureMarker, kCapacity, std::uint32_t, AudioThreadSlots<CaptureMarker>> queue;
};

} // namespace kelvane

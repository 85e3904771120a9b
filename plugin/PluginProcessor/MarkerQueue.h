#pragma once
// Position markers from the audio thread (the one producer) to the render
// thread (the one consumer): 64 slots beside the capture ring, tying captured
// frames to positions on the host's timeline. Free-running 32-bit counters,
// each on a cache line of its own; every ordering is in MarkerQueue.cpp.
#include <array>
#include <atomic>
#include <cstdint>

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
    std::uint32_t queued() const noexcept;

    // Producer: false, and nothing written, when the queue is full.
    bool push(const CaptureMarker& marker) noexcept;

    // Consumer: the oldest marker, or null; unchanged until pop().
    const CaptureMarker* front() const noexcept;

    // Consumer: hands the marker from front() back.
    void pop() noexcept;

    // Neither thread running: empties the queue.
    void reset() noexcept;

private:
    std::array<CaptureMarker, kCapacity> markers{}; // slot = counter & (kCapacity - 1)

    alignas(64) std::atomic<std::uint32_t> markerWrite{0}; // producer stores
    alignas(64) std::atomic<std::uint32_t> markerRead{0};  // consumer stores
};

} // namespace kelvane

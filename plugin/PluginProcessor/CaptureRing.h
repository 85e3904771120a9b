#pragma once
// Interleaved stereo float frames from the audio thread (the one producer) to
// the render thread (the one consumer): 2^18 frames, about 5.9 s at 44.1 kHz,
// in an SpscRing (which holds every ordering).
#include <array>
#include <cstdint>

#include "PluginProcessor/AudioThreadBuffer.h"
#include "PluginProcessor/SpscRing.h"

namespace kelvane {

class CaptureRing {
public:
    static constexpr std::uint32_t kFrames = 1u << 18;
    static constexpr std::uint32_t kMask = kFrames - 1;

    // Neither thread running (prepareToPlay): puts every page of the storage
    // in memory, so that the producer never takes a page fault on it.
    void prefault() noexcept;

    // Producer: frames that fit now.
    std::uint32_t freeFrames() const noexcept { return ring.writable(); }

    // Producer: writes `frames` (at most freeFrames()) from two channel
    // pointers (the same pointer twice for mono), then publishes them.
    template <typename Sample>
    void write(const Sample* left, const Sample* right, std::uint32_t frames) noexcept;

    // Consumer: frames waiting.
    std::uint32_t readableFrames() const noexcept { return ring.readable(); }

    // Consumer: copies `frames` (at most readableFrames()) out as interleaved
    // stereo and hands their slots back to the producer.
    void read(float* interleaved, std::uint32_t frames) noexcept;

    // Consumer: skips everything waiting; returns the number of frames skipped.
    std::uint32_t discardAll() noexcept { return ring.discardAll(); }

    // Neither thread running: empties the ring.
    void reset() noexcept { ring.reset(); }

private:
    using Frame = std::array<float, 2>; // left, right
    static_assert(sizeof(Frame) == 2 * sizeof(float));

    // The frames in pages of their own, which prefault() keeps in memory.
    SpscRing<Frame, kFrames, std::uint32_t, AudioThreadSlots<Frame>> ring; // allocated once, at construction
};

} // namespace kelvane

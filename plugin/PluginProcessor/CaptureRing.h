#pragma once
// Interleaved stereo float frames from the audio thread (the one producer) to
// the render thread (the one consumer): 2^18 frames, about 5.9 s at 44.1 kHz.
// Free-running 32-bit counters, each on a cache line of its own; every
// ordering is in CaptureRing.cpp.
#include <atomic>
#include <cstdint>

#include "PluginProcessor/AudioThreadBuffer.h"

namespace kelvane {

class CaptureRing {
public:
    static constexpr std::uint32_t kFrames = 1u << 18;
    static constexpr std::uint32_t kMask = kFrames - 1;

    // Allocates the storage once.
    CaptureRing();

    // Neither thread running (prepareToPlay): puts every page of the storage
    // in memory, so that the producer never takes a page fault on it.
    void prefault() noexcept;

    // Producer: frames that fit now.
    std::uint32_t freeFrames() const noexcept;

    // Producer: writes `frames` (at most freeFrames()) from two channel
    // pointers (the same pointer twice for mono), then publishes them.
    template <typename Sample>
    void write(const Sample* left, const Sample* right, std::uint32_t frames) noexcept;

    // Consumer: frames waiting.
    std::uint32_t readableFrames() const noexcept;

    // Consumer: copies `frames` (at most readableFrames()) out as interleaved
    // stereo and hands their slots back to the producer.
    void read(float* interleaved, std::uint32_t frames) noexcept;

    // Consumer: skips everything waiting; returns the number of frames skipped.
    std::uint32_t discardAll() noexcept;

    // Neither thread running: empties the ring.
    void reset() noexcept;

private:
    AudioThreadBuffer samples; // kFrames x 2, slot = counter & kMask

    alignas(64) std::atomic<std::uint32_t> ringWrite{0}; // frames ever written; producer stores
    alignas(64) std::atomic<std::uint32_t> ringRead{0};  // frames ever read; consumer stores
};

} // namespace kelvane

#pragma once
// The transport snapshot handed from the audio thread (the one writer) to the
// render thread under a sequence lock: the writer never waits, a reader
// retries until it read one whole snapshot. Every field is an atomic, so a
// torn read is caught by the counter rather than being a data race.
#include <atomic>
#include <cstdint>

#include "PluginProcessor/TransportSnapshot.h"

namespace kelvane {

class TransportSeqLock {
public:
    enum Flags : std::uint32_t { kPlaying = 1u << 0, kHasTimeInSamples = 1u << 1, kBeatsValid = 1u << 2 };

    // Audio thread only.
    void publish(const TransportSnapshot& snapshot) noexcept;

    // Render thread (any reader): the last snapshot published whole; the
    // defaults before the first.
    TransportSnapshot read() const noexcept;

    // Any thread: snapshots published so far (the counter is odd during a write).
    std::uint32_t sequence() const noexcept { return counter.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint32_t> counter{0};
    std::atomic<std::int64_t> position{0};
    std::atomic<double> ppqPosition{0.0};
    std::atomic<double> bpm{0.0};
    std::atomic<int> numerator{4};
    std::atomic<int> denominator{4};
    std::atomic<std::uint32_t> flags{0};
};

} // namespace kelvane

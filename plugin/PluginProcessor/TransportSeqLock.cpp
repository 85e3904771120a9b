#include "PluginProcessor/TransportSeqLock.h"

#include <thread>

namespace kelvane {

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "the audio thread must never take a lock to publish");

void TransportSeqLock::publish(const TransportSnapshot& s) noexcept {
    const std::uint32_t n = counter.load(std::memory_order_relaxed); // single writer
    counter.store(n + 1, std::memory_order_relaxed);
    // Release fence: a reader that sees any field below also sees the odd counter.
    std::atomic_thread_fence(std::memory_order_release);
    position.store(s.position, std::memory_order_relaxed);
    ppqPosition.store(s.ppqPosition, std::memory_order_relaxed);
    bpm.store(s.bpm, std::memory_order_relaxed);
    numerator.store(s.numerator, std::memory_order_relaxed);
    denominator.store(s.denominator, std::memory_order_relaxed);
    flags.store((s.isPlaying ? kPlaying : 0u) | (s.hasTimeInSamples ? kHasTimeInSamples : 0u) |
                    (s.beatsValid ? kBeatsValid : 0u),
                std::memory_order_relaxed);
    // Release: the fields are visible to whoever sees the even counter.
    counter.store(n + 2, std::memory_order_release);
}

TransportSnapshot TransportSeqLock::read() const noexcept {
    for (unsigned attempt = 1;; ++attempt) {
        // A writer preempted mid-write must not keep this thread spinning.
        if (attempt % 64 == 0) std::this_thread::yield();
        // Acquire: pairs with the writer's final release.
        const std::uint32_t before = counter.load(std::memory_order_acquire);
        if ((before & 1u) != 0) continue; // a write is under way
        TransportSnapshot s;
        s.position = position.load(std::memory_order_relaxed);
        s.ppqPosition = ppqPosition.load(std::memory_order_relaxed);
        s.bpm = bpm.load(std::memory_order_relaxed);
        s.numerator = numerator.load(std::memory_order_relaxed);
        s.denominator = denominator.load(std::memory_order_relaxed);
        const std::uint32_t f = flags.load(std::memory_order_relaxed);
        // Acquire fence: the field loads above happen before the second counter load.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (counter.load(std::memory_order_relaxed) != before) continue;
        s.isPlaying = (f & kPlaying) != 0;
        s.hasTimeInSamples = (f & kHasTimeInSamples) != 0;
        s.beatsValid = (f & kBeatsValid) != 0;
        return s;
    }
}

} // namespace kelvane

#pragma once
// Runs JUCE's message loop from a test or a host program for a while, or
// until something happened. Works with modal loops switched off. Message
// thread only.
#include <chrono>
#include <cstdint>
#include <thread>

#include <time.h>

#include <juce_events/juce_events.h>

namespace juce {
// JUCE's own dispatch step on Linux: handles one pending event (or none when
// `returnIfNoPendingMessages` is set and nothing waits); true when it did.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace kelvane::testhost {

// Dispatches pending messages until `done()` holds or `timeout` has passed;
// returns done(). Idles 1 ms at a time when nothing is pending.
template <typename Done>
bool pumpUntil(Done&& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        if (!juce::dispatchNextMessageOnSystemQueue(true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Dispatches messages for `duration`.
inline void pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

// Time the message thread spent handling messages, and how many it handled.
struct PumpLoad {
    std::chrono::nanoseconds busy{0};    // wall time in handlers (waits for a core included)
    std::chrono::nanoseconds busyCpu{0}; // the thread's CPU time in handlers
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t messages = 0;
};

// CPU time of the calling thread.
inline std::chrono::nanoseconds threadCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Dispatches messages for `duration`, adding the time spent in handlers to
// `load` (idle waits are not counted as busy).
inline void pumpFor(std::chrono::milliseconds duration, PumpLoad& load) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + duration;
    while (Clock::now() < end) {
        const auto before = Clock::now();
        const auto cpuBefore = threadCpuTime();
        if (juce::dispatchNextMessageOnSystemQueue(true)) {
            load.busy += Clock::now() - before;
            load.busyCpu += threadCpuTime() - cpuBefore;
            ++load.messages;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    load.elapsed += Clock::now() - start;
}

} // namespace kelvane::testhost

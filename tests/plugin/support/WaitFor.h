#pragma once
// Waiting for another thread in a test: polls a condition until it holds or
// a time limit passes. The limits are hang guards, not speed requirements.
#include <chrono>
#include <thread>

namespace kelvane::test {

// True as soon as `done()` holds; false when it still does not after `timeout`.
template <typename Condition>
bool waitFor(Condition&& done, std::chrono::milliseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kelvane::test

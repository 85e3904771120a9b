#pragma once
// A standard window manager (openbox) on the test's X display while the
// object lives, as on a desktop, unless one runs already. Without openbox
// installed the tests see a bare X server. Message thread.
#include <chrono>
#include <memory>
#include <thread>

#include <juce_core/juce_core.h>

#include "test_host/PointerInput.h"

namespace kelvane::test {

class WindowManagerSession {
public:
    WindowManagerSession() {
        if (testhost::windowManagerRunning()) return;
        auto process = std::make_unique<juce::ChildProcess>();
        if (!process->start(juce::StringArray{"openbox", "--sm-disable"}, 0)) return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!testhost::windowManagerRunning() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        started = std::move(process);
    }

    // Ends only the manager this object started.
    ~WindowManagerSession() {
        if (started == nullptr) return;
        started->kill();
        started->waitForProcessToFinish(5000);
    }

    WindowManagerSession(const WindowManagerSession&) = delete;
    WindowManagerSession& operator=(const WindowManagerSession&) = delete;

    bool running() const { return testhost::windowManagerRunning(); }

private:
    std::unique_ptr<juce::ChildProcess> started;
};

} // namespace kelvane::test

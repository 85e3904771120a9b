#pragma once
// Reads windows' states back from the X server on a connection of its own,
// as another client (a pager, a task bar) sees them. No JUCE here.
#include <string>
#include <vector>

namespace kelvane::test {

class WindowStateProbe {
public:
    WindowStateProbe();  // connects to DISPLAY
    ~WindowStateProbe();
    WindowStateProbe(const WindowStateProbe&) = delete;
    WindowStateProbe& operator=(const WindowStateProbe&) = delete;

    bool connected() const noexcept { return display != nullptr; }

    // The names in the window's _NET_WM_STATE, in order.
    std::vector<std::string> netWmState(unsigned long window);

    // A window manager has taken the window over (WM_STATE normal or iconic).
    bool isManaged(unsigned long window);

    // Viewable on the screen (mapped, with every ancestor mapped).
    bool isViewable(unsigned long window);

    // The window's _NET_WM_DESKTOP (0xFFFFFFFF: every desktop), or -1 without one.
    long long desktopOf(unsigned long window);

    // A window manager owns the screen's WM_S0 selection.
    bool hasWindowManager();

    // The _NET_WM_STATE names the window manager says it supports.
    std::vector<std::string> supportedStates();

    // Maps a small window of the probe's own and waits (up to `seconds`) until
    // a window manager has taken it over: the manager is up and working.
    bool managerTakesOverANewWindow(int seconds);

    // Counts changes of the window's _NET_WM_STATE from now on.
    void watchNetWmState(unsigned long window);
    int netWmStateChanges(); // since watchNetWmState(), every pending event read

private:
    void* display = nullptr;
    unsigned long watched = 0;
    int changes = 0;
};

} // namespace kelvane::test

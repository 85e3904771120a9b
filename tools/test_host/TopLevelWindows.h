#pragma once
// Windows of other programs, as a desktop user meets them: found by their
// title and asked to close, as a window manager's close button does. No JUCE.
#include <optional>
#include <string>

namespace kelvane::testhost {

// A viewable window (searched depth-first from the root) whose title is
// `title`, on the display named by DISPLAY.
std::optional<unsigned long> findWindowTitled(const std::string& title);

// Size of a window, for a capture.
struct WindowSize {
    int width = 0, height = 0;
};
std::optional<WindowSize> windowSize(unsigned long window);

// Where a window is on the screen (whatever frame a window manager keeps it
// in) and its size.
struct ScreenBounds {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<ScreenBounds> screenBounds(unsigned long window);

// Sends the window the WM_DELETE_WINDOW request; false without a display.
bool requestClose(unsigned long window);

} // namespace kelvane::testhost

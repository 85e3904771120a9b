#pragma once
// A user's pointer and keyboard on the X display, through the XTEST
// extension: the events reach every client (an embedded plug-in editor
// included) exactly as a real mouse's do. No JUCE here.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::testhost {

// Moves the pointer to screen position (x, y). False with `error` set when
// there is no display or it lacks XTEST.
bool movePointer(int x, int y, std::string& error);

// Moves there, then presses and releases the left button; with `control`,
// holds the Control key around the click.
bool clickAt(int x, int y, bool control, std::string& error);

// Presses the left button at `from`, moves to `to` in `steps` even steps
// and releases it there: a drag. `betweenSteps` runs after each event (to
// let the application see it, as a hand moves slower than a script).
bool dragPointer(int fromX, int fromY, int toX, int toY, int steps, const std::function<void()>& betweenSteps,
                 std::string& error);

// A window directly on the root window, as the server maps it.
struct ScreenWindow {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool overrideRedirect = false; // pop-up menus and tooltips
};

// The viewable windows directly on the root window, bottom to top.
std::vector<ScreenWindow> screenWindows(std::string& error);

} // namespace kelvane::testhost

/*
 * Fakes pointer and keyboard input on the X display through XTEST, and lists the windows mapped
 * directly on the root. Every call opens its own display connection and syncs before closing it,
 * so the server has handled the events when the call returns. dragPointer opens one connection per
 * event, so betweenSteps always runs after the previous event has been handled.
 */
#include "test_host/PointerInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kelvane::testhost {

namespace {

// A connection of its own per call: the events go out on it and it is
// flushed and closed before the call returns.
class Connection {
public:
    // When the display cannot be opened or lacks XTEST, display is left null and error says why;
    // every caller checks display before sending anything.
    explicit Connection(std::string& error) : display(XOpenDisplay(nullptr)) {
        if (display == nullptr) {
            error = "no X display";
            return;
        }
        int event = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &errorBase, &major, &minor)) {
            error = "the X server has no XTEST extension";
            XCloseDisplay(display);
            display = nullptr;
        }
    }
    ~Connection() {
        if (display == nullptr) return;
        // XSync waits until the server has processed the fake events, not just until they are
        // sent, so they have taken effect when the call returns.
        XSync(display, False);
        XCloseDisplay(display);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display;
};

} // namespace

bool movePointer(int x, int y, std::string& error) {
    Connection c(error);
    if (c.display == nullptr) return false;
    // A screen of -1 targets the current screen, and CurrentTime sends the event without delay.
    XTestFakeMotionEvent(c.display, -1, x, y, CurrentTime);
    return true;
}

bool clickAt(int x, int y, bool control, std::string& error) {
    Connection c(error);
    if (c.display == nullptr) return false;
    const KeyCode ctrl = XKeysymToKeycode(c.display, XK_Control_L);
    // Checked before any event is sent, so a missing Control key leaves the pointer and button
    // untouched.
    if (control && ctrl == 0) {
        error = "no Control key in the keyboard map";
        return false;
    }
    XTestFakeMotionEvent(c.display, -1, x, y, CurrentTime);
    // Control goes down before the press and comes up after the release, so the application sees a
    // control-click.
    if (control) XTestFakeKeyEvent(c.display, ctrl, True, CurrentTime);
    XTestFakeButtonEvent(c.display, 1, True, CurrentTime);
    XTestFakeButtonEvent(c.display, 1, False, CurrentTime);
    if (control) XTestFakeKeyEvent(c.display, ctrl, False, CurrentTime);
    return true;
}

bool dragPointer(int fromX, int fromY, int toX, int toY, int steps, const std::function<void()>& betweenSteps,
                 std::string& error) {
    // Each event gets its own connection, synced and closed before the next betweenSteps call, so
    // the application can react to one event before the next arrives.
    const auto send = [&](auto&& event) {
        Connection c(error);
        if (c.display == nullptr) return false;
        event(c.display);
        return true;
    };
    if (!send([&](Display* d) {
            XTestFakeMotionEvent(d, -1, fromX, fromY, CurrentTime);
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
        }))
        return false;
    betweenSteps();
    for (int i = 1; i <= steps; ++i) {
        // Integer interpolation: from (0, 0) to (100, 0) in 3 steps lands at 33, 66 and then
        // exactly 100. With steps of 0 the loop is skipped and the button is released where it was
        // pressed.
        const int x = fromX + (toX - fromX) * i / steps, y = fromY + (toY - fromY) * i / steps;
        if (!send([&](Display* d) { XTestFakeMotionEvent(d, -1, x, y, CurrentTime); })) return false;
        betweenSteps();
    }
    if (!send([&](Display* d) { XTestFakeButtonEvent(d, 1, False, CurrentTime); })) return false;
    betweenSteps();
    return true;
}

std::vector<ScreenWindow> screenWindows(std::string& error) {
    std::vector<ScreenWindow> result;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = "no X display";
        return result;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists the root's children in stacking order, bottom first; if it fails the result
    // stays empty.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a{};
            // Windows that are not viewable, or whose attributes cannot be read, are left out.
            if (XGetWindowAttributes(display, children[i], &a) == 0 || a.map_state != IsViewable) continue;
            result.push_back({children[i], a.x, a.y, a.width, a.height, a.override_redirect != 0});
        }
        // The children array is allocated by Xlib and must be freed with XFree.
        if (children != nullptr) XFree(children);
    }
    XCloseDisplay(display);
    return result;
}

} // namespace kelvane::testhost


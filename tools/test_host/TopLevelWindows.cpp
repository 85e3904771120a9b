/*
 * Finds and handles other programs' windows directly through Xlib. findWindowTitled walks the
 * window tree depth-first comparing titles. screenBounds and windowSize report where a window is
 * and how big. requestClose sends a close request. Each call opens and closes its own connection,
 * and the lookups install an error handler that ignores X errors while they run.
 */
#include "test_host/TopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelvane::testhost {

namespace {

// The UTF-8 title (_NET_WM_NAME) or, failing that, WM_NAME.
std::string titleOf(Display* display, Window window) {
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // The length is in 32-bit units, so up to 4096 bytes of title are read; asking for the
    // UTF8_STRING type yields no data when the property is stored with another type.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &items, &remaining,
                           &data) == Success &&
        data != nullptr) {
        // For 8-bit data items is the byte count, so the title is copied without relying on a
        // terminating null.
        title.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    // WM_NAME as stored, whatever its encoding (JUCE stores UTF-8 there).
    XTextProperty name{};
    // WM_NAME is read only when _NET_WM_NAME gave nothing.
    if (title.empty() && XGetWMName(display, window, &name) != 0 && name.value != nullptr) {
        title.assign(reinterpret_cast<char*>(name.value), name.nitems);
        XFree(name.value);
    }
    return title;
}

std::optional<Window> search(Display* display, Window window, const std::string& wanted) {
    XWindowAttributes attributes{};
    // A window matches only when it is viewable and its title is exactly the wanted one. It is
    // checked before its children, so the first match in pre-order wins.
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
        titleOf(display, window) == wanted)
        return window;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        // The loop stops at the first child subtree that yields a match.
        for (unsigned i = 0; i < count && !found; ++i) found = search(display, children[i], wanted);
        if (children != nullptr) XFree(children);
    }
    return found;
}

// Returning 0 lets Xlib carry on; the default handler would end the process on an error such as
// BadWindow from a window destroyed mid-search.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

} // namespace

std::optional<unsigned long> findWindowTitled(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    // Windows of the other program may vanish while we look.
    auto* previous = XSetErrorHandler(ignoreErrors);
    const auto found = search(display, DefaultRootWindow(display), title);
    // XSync runs before the old handler is restored, so errors from requests still in flight
    // arrive while they are ignored.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

std::optional<ScreenBounds> screenBounds(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    auto* previous = XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes{};
    std::optional<ScreenBounds> bounds;
    int x = 0, y = 0;
    Window child = 0;
    // Translating (0, 0) to root coordinates gives the screen position even when a window manager
    // has put the window in a frame, where the attributes' x and y would be relative to that
    // frame.
    if (XGetWindowAttributes(display, window, &attributes) != 0 &&
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) != 0)
        bounds = ScreenBounds{x, y, attributes.width, attributes.height};
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return bounds;
}

std::optional<WindowSize> windowSize(unsigned long window) {
    const auto bounds = screenBounds(window);
    if (!bounds) return std::nullopt;
    // The size comes from the same lookup as screenBounds; the position is dropped.
    return WindowSize{bounds->width, bounds->height};
}

bool requestClose(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // The standard close request: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW in its
    // first data word.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    // True once the request is sent; whether the window closes is up to its owner.
    return true;
}

} // namespace kelvane::testhost

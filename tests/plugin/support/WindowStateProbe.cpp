/*
 * Inspects X windows through a display connection of its own: it reads window properties as atom
 * names or numbers, checks whether a window manager owns the screen, and counts _NET_WM_STATE
 * changes on one watched window. items does every property read with errors silenced and synced,
 * so a window that has vanished gives an empty result. watchNetWmState has to be called before
 * netWmStateChanges, which drains the pending events and adds to a running count.
 */
#include "support/WindowStateProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace kelvane::test {
namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// Errors on windows that went away are expected here (the probe looks at
// windows another client owns); they must not end the test program.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The 32-bit items of a window property of the given type; empty when the
// property or the window is missing.
std::vector<unsigned long> items(void* d, unsigned long window, const char* property, Atom requested) {
    std::vector<unsigned long> values;
    if (d == nullptr) return values;
    // The handler stays installed until after the XSync below, so that errors caused by this
    // request arrive while it is in place.
    auto previous = XSetErrorHandler(ignoreErrors);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(dpy(d), property, False);
    if (XGetWindowProperty(dpy(d), window, atom, 0, 1024, False, requested, &type, &format, &count, &left, &data) ==
            Success &&
        data != nullptr) {
        // Only format 32 is taken; Xlib delivers 32-bit items as longs, hence the unsigned long
        // cast.
        if (format == 32) values.assign(reinterpret_cast<const unsigned long*>(data),
                                        reinterpret_cast<const unsigned long*>(data) + count);
        XFree(data);
    }
    XSync(dpy(d), False);
    XSetErrorHandler(previous);
    return values;
}

std::vector<std::string> namesOf(void* d, const std::vector<unsigned long>& atoms) {
    std::vector<std::string> names;
    for (const auto atom : atoms)
        if (char* name = XGetAtomName(dpy(d), atom)) {
            names.emplace_back(name);
            XFree(name);
        }
    return names;
}

} // namespace

WindowStateProbe::WindowStateProbe() : display(XOpenDisplay(nullptr)) {}

WindowStateProbe::~WindowStateProbe() {
    if (display != nullptr) XCloseDisplay(dpy(display));
}

std::vector<std::string> WindowStateProbe::netWmState(unsigned long window) {
    return namesOf(display, items(display, window, "_NET_WM_STATE", XA_ATOM));
}

long long WindowStateProbe::desktopOf(unsigned long window) {
    const auto values = items(display, window, "_NET_WM_DESKTOP", XA_CARDINAL);
    // Keeps only the low 32 bits, so a stored value can never equal -1, which means no property.
    return values.empty() ? -1 : static_cast<long long>(values.front() & 0xFFFFFFFFul);
}

std::vector<std::string> WindowStateProbe::supportedStates() {
    if (display == nullptr) return {};
    std::vector<std::string> states;
    for (auto& name : namesOf(display, items(display, DefaultRootWindow(dpy(display)), "_NET_SUPPORTED", XA_ATOM)))
        if (name.rfind("_NET_WM_STATE_", 0) == 0) states.push_back(name);
    return states;
}

bool WindowStateProbe::managerTakesOverANewWindow(int seconds) {
    if (display == nullptr) return false;
    Display* d = dpy(display);
    // A manager that owns the screen may still be starting and leave a window
    // mapped meanwhile alone: a new window every half second until one is taken.
    for (int attempt = 0; attempt < seconds * 2; ++attempt) {
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(d, window);
        XSync(d, False);
        bool managed = false;
        // Up to 50 checks 10 ms apart, about half a second per window, which matches the two
        // attempts per second of the outer loop.
        for (int i = 0; i < 50 && !managed; ++i) {
            managed = isManaged(window);
            if (!managed) usleep(10000);
        }
        XDestroyWindow(d, window);
        XSync(d, False);
        if (managed) return true;
    }
    return false;
}

bool WindowStateProbe::isManaged(unsigned long window) {
    // WM_STATE: normal (1) or iconic (3); withdrawn (0) or missing: not managed.
    if (display == nullptr) return false;
    const auto values = items(display, window, "WM_STATE", XInternAtom(dpy(display), "WM_STATE", False));
    return !values.empty() && values.front() != 0;
}

bool WindowStateProbe::isViewable(unsigned long window) {
    if (display == nullptr) return false;
    // Silenced as in items, since the window may already be gone.
    auto previous = XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes{};
    const bool viewable =
        XGetWindowAttributes(dpy(display), window, &attributes) != 0 && attributes.map_state == IsViewable;
    XSync(dpy(display), False);
    XSetErrorHandler(previous);
    return viewable;
}

bool WindowStateProbe::hasWindowManager() {
    if (display == nullptr) return false;
    // A window manager owns the WM_S0 selection for screen 0; no owner means no manager.
    const Atom selection = XInternAtom(dpy(display), "WM_S0", False);
    return XGetSelectionOwner(dpy(display), selection) != None;
}

void WindowStateProbe::watchNetWmState(unsigned long window) {
    if (display == nullptr) return;
    // Draining first keeps events from before this watch out of the count.
    netWmStateChanges(); // drop what came before
    watched = window;
    changes = 0;
    // Without PropertyChangeMask this connection gets no PropertyNotify; the sync applies the
    // selection before the caller changes anything.
    XSelectInput(dpy(display), window, PropertyChangeMask);
    XSync(dpy(display), False);
}

int WindowStateProbe::netWmStateChanges() {
    if (display == nullptr) return 0;
    const Atom state = XInternAtom(dpy(display), "_NET_WM_STATE", False);
    XSync(dpy(display), False);
    // After XSync, XPending covers the events the server has already sent. All of them are
    // consumed, only _NET_WM_STATE changes on the watched window are counted, and counts add up
    // across calls until the next watch.
    while (XPending(dpy(display)) > 0) {
        XEvent event;
        XNextEvent(dpy(display), &event);
        if (event.type == PropertyNotify && event.xproperty.window == watched && event.xproperty.atom == state)
            ++changes;
    }
    return changes;
}

} // namespace kelvane::test

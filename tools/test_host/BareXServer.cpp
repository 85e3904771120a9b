#include "test_host/BareXServer.h"

#include <initializer_list>

// Declared by hand, as in XErrorTrap.cpp: <X11/Xlib.h> clashes with JUCE.
extern "C" {
void* XOpenDisplay(const char* name);
unsigned long XInternAtom(void* display, const char* name, int onlyIfExists);
int XFlush(void* display);
int XCloseDisplay(void* display);
}

namespace kelvane::testhost {

namespace {

void internAtoms(void* display) {
    for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        XInternAtom(display, name, 0);
    XFlush(display);
}

} // namespace

void provideWindowManagerAtoms() {
    // Held open for the life of the process: a server that loses its last
    // client resets and forgets every atom interned since it started.
    static void* const display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    internAtoms(display);
}

void provideWindowManagerAtomsOn(const char* displayName) {
    void* display = XOpenDisplay(displayName);
    if (display == nullptr) return;
    internAtoms(display);
    XCloseDisplay(display);
}

} // namespace kelvane::testhost

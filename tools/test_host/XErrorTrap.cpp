#include "test_host/XErrorTrap.h"

#include <atomic>

// Declared by hand: <X11/Xlib.h> clashes with juce::Time and friends. The
// arguments are only passed through, so opaque pointers suffice.
extern "C" {
using KelvaneXErrorHandler = int (*)(void* display, void* event);
KelvaneXErrorHandler XSetErrorHandler(KelvaneXErrorHandler handler);
}

namespace kelvane::testhost {

namespace {

std::atomic<int> errors{0};

int countError(void*, void*) {
    errors.fetch_add(1);
    return 0;
}

} // namespace

void installXErrorHandler() {
    static const bool installed = [] {
        XSetErrorHandler(countError);
        return true;
    }();
    (void)installed;
}

int xErrorCount() { return errors.load(); }

} // namespace kelvane::testhost

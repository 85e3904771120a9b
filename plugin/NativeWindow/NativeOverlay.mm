// macOS: the window's level, its spaces, its shadow, and staying visible
// while the host is not the active application.
#import <AppKit/AppKit.h>

#include "NativeWindow/NativeOverlay.h"

namespace kelvane {

void configureNativeOverlay(juce::Component& component, bool overlay) {
    auto* peer = component.getPeer();
    if (peer == nullptr) return;
    NSWindow* window = [static_cast<NSView*>(peer->getNativeHandle()) window];
    if (window == nil) return;
    [window setHidesOnDeactivate:NO];
    [window setHasShadow:!overlay];
    // 25: the status-window level. 257: can join all spaces (1) and sits
    // beside full-screen windows (256).
    [window setLevel:overlay ? 25 : 0];
    [window setCollectionBehavior:overlay ? 257 : 0];
}

} // namespace kelvane

// Linux (X11): the window manager's standard (EWMH) hints, on JUCE's own
// display connection: the four states below, and the window's desktop. Only
// this file sees Xlib's names, which clash with JUCE's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "NativeWindow/NativeOverlay.h"

#if JUCE_LINUX || JUCE_BSD

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace kelvane {
namespace {

using juce::X11Symbols;
using XAtoms = juce::XWindowSystemUtilities::Atoms;
using XProperty = juce::XWindowSystemUtilities::GetXProperty;

// Above other windows, on every desktop, in neither task bar nor pager.
constexpr std::array<const char*, 4> kOverlayStates{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",
                                                    "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};

// _NET_WM_STATE client messages: the action, and who asks (an application).
constexpr long kRemove = 0, kAdd = 1, kFromApplication = 1;

// _NET_WM_DESKTOP of a window on every desktop. Many window managers (openbox
// among them) put a window on every desktop only this way, not for STICKY.
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

// What the last call settled for the component's window: the window, the
// overlay asked for and whether it was visible. Kept on the component.
const juce::Identifier kSettled{"kelvaneNativeOverlay"};

struct Atoms {
    Atom netState = None, wmState = None, desktop = None, currentDesktop = None;
    std::array<Atom, 4> overlay{};
};

const Atoms& atomsOf(::Display* display) {
    static ::Display* known = nullptr;
    static Atoms atoms;
    if (display != known) {
        atoms.netState = XAtoms::getCreating(display, "_NET_WM_STATE");
        atoms.wmState = XAtoms::getCreating(display, "WM_STATE");
        atoms.desktop = XAtoms::getCreating(display, "_NET_WM_DESKTOP");
        atoms.currentDesktop = XAtoms::getCreating(display, "_NET_CURRENT_DESKTOP");
        for (std::size_t i = 0; i < kOverlayStates.size(); ++i)
            atoms.overlay[i] = XAtoms::getCreating(display, kOverlayStates[i]);
        known = display;
    }
    return atoms;
}

std::vector<Atom> netStateOf(::Display* display, ::Window window, const Atoms& atoms) {
    const XProperty property(display, window, atoms.netState, 0, 64, false, XA_ATOM);
    if (!property.success || property.actualFormat != 32) return {};
    const auto* items = reinterpret_cast<const unsigned long*>(property.data);
    return {items, items + property.numItems};
}

std::optional<unsigned long> cardinalOf(::Display* display, ::Window window, Atom property) {
    const XProperty value(display, window, property, 0, 1, false, XA_CARDINAL);
    if (!value.success || value.actualFormat != 32 || value.numItems < 1) return std::nullopt;
    return *reinterpret_cast<const unsigned long*>(value.data) & 0xFFFFFFFFul; // Xlib widens 32-bit items to long
}

// A window manager has taken the window over (normal or iconic): from now on
// its _NET_WM_STATE belongs to the manager and changes go through messages.
bool isManaged(::Display* display, ::Window window, const Atoms& atoms) {
    const XProperty property(display, window, atoms.wmState, 0, 2, false, atoms.wmState);
    if (!property.success || property.actualFormat != 32 || property.numItems < 1) return false;
    return *reinterpret_cast<const unsigned long*>(property.data) != 0; // 0: withdrawn
}

bool hasWindowManager(::Display* display) {
    auto* x = X11Symbols::getInstance();
    const auto selection = "WM_S" + juce::String(x->xDefaultScreen(display));
    return x->xGetSelectionOwner(display, XAtoms::getCreating(display, selection.toRawUTF8())) != None;
}

// A request to the window manager about a mapped window, sent to the root
// window as the standard asks.
void sendToManager(::Display* display, ::Window window, Atom type, std::array<long, 4> data) {
    auto* x = X11Symbols::getInstance();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    x->xSendEvent(display, x->xDefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                  &event);
}

void sendStateChange(::Display* display, ::Window window, const Atoms& atoms, long action,
                     const std::vector<Atom>& states) {
    for (std::size_t i = 0; i < states.size(); i += 2) {
        const long second = i + 1 < states.size() ? static_cast<long>(states[i + 1]) : 0;
        sendToManager(display, window, atoms.netState, {action, static_cast<long>(states[i]), second, kFromApplication});
    }
}

// Brings the window's hints to `overlay`; false while the outcome still has to
// be looked at again (the window is about to be managed).
bool apply(::Display* display, ::Window window, bool overlay, bool visible) {
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* x = X11Symbols::getInstance();
    const Atoms& atoms = atomsOf(display);
    const auto current = netStateOf(display, window, atoms);
    const auto has = [&](Atom a) { return std::find(current.begin(), current.end(), a) != current.end(); };

    const auto desktop = cardinalOf(display, window, atoms.desktop);
    const bool onAllDesktops = desktop == kAllDesktops;

    if (isManaged(display, window, atoms)) {
        std::vector<Atom> change;
        for (const Atom a : atoms.overlay)
            if (has(a) != overlay) change.push_back(a);
        sendStateChange(display, window, atoms, overlay ? kAdd : kRemove, change);
        if (onAllDesktops != overlay) {
            // Unpinned, the window stays on the desktop the user looks at.
            const auto current = cardinalOf(display, x->xDefaultRootWindow(display), atoms.currentDesktop);
            const long target = overlay ? static_cast<long>(kAllDesktops) : static_cast<long>(current.value_or(0));
            sendToManager(display, window, atoms.desktop, {target, kFromApplication, 0, 0});
        }
        x->xFlush(display);
        return true;
    }

    // Not managed (not mapped yet, or no window manager): the property itself,
    // which a window manager reads when it takes the window over.
    std::vector<Atom> wanted;
    for (const Atom a : current)
        if (std::find(atoms.overlay.begin(), atoms.overlay.end(), a) == atoms.overlay.end()) wanted.push_back(a);
    if (overlay) wanted.insert(wanted.end(), atoms.overlay.begin(), atoms.overlay.end());
    x->xChangeProperty(display, window, atoms.netState, XA_ATOM, 32, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(wanted.data()), static_cast<int>(wanted.size()));
    if (overlay) {
        const unsigned long all = kAllDesktops;
        x->xChangeProperty(display, window, atoms.desktop, XA_CARDINAL, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(&all), 1);
    } else if (onAllDesktops) {
        x->xDeleteProperty(display, window, atoms.desktop);
    }
    x->xFlush(display);

    // A manager mapping the window right now may have read the property
    // before this change: look again once it has the window. Windows no
    // manager ever takes (override-redirect ones) are done.
    XWindowAttributes attributes{};
    const bool overrideRedirect = x->xGetWindowAttributes(display, window, &attributes) != 0 &&
                                  attributes.override_redirect;
    return !visible || overrideRedirect || !hasWindowManager(display);
}

} // namespace

void configureNativeOverlay(juce::Component& component, bool overlay) {
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr) return;
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    if (window == 0) return;

    auto& top = peer->getComponent();
    const bool visible = top.isVisible();
    const juce::var settled(static_cast<juce::int64>(window) << 2 | (overlay ? 2 : 0) | (visible ? 1 : 0));
    if (top.getProperties()[kSettled] == settled) return; // as asked: no X traffic at all

    if (apply(windowSystem->getDisplay(), window, overlay, visible))
        top.getProperties().set(kSettled, settled);
    else
        top.getProperties().remove(kSettled);
}

} // namespace kelvane

#elif !JUCE_MAC

// Elsewhere the window's own always-on-top setting is all there is.
void kelvane::configureNativeOverlay(juce::Component&, bool) {}

#endif

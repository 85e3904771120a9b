// A pinned window's hints as the window manager and every other client see
// them: a real borderless window on an X server of this test's own, with
// openbox managing it, or with no window manager at all.
#include <algorithm>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "NativeWindow/NativeOverlay.h"
#include "support/ChildProgram.h"
#include "support/WindowStateProbe.h"
#include "test_host/MessagePump.h"
#include "test_host/XErrorTrap.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using testhost::pumpFor;
using testhost::pumpUntil;

// In sorted order.
const std::vector<std::string> kOverlayHints{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_PAGER",
                                             "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_STICKY"};
constexpr long long kAllDesktops = 0xFFFFFFFF;

// The detached window's kind: borderless, resizable, black, on the task bar
// while it is not pinned.
class Window final : public juce::ResizableWindow {
public:
    explicit Window(bool visible) : juce::ResizableWindow("Kelvane - Waveform", juce::Colours::black, false) {
        setUsingNativeTitleBar(false);
        setBounds(200, 300, 900, 160);
        addToDesktop(getDesktopWindowStyleFlags());
        setVisible(visible);
    }
    ~Window() override { removeFromDesktop(); }

    unsigned long handle() const {
        auto* peer = getPeer();
        return peer == nullptr ? 0 : static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    }
};

// What another client reads of a window: which of the four hints it carries
// and whether it is on every desktop.
struct Seen {
    std::vector<std::string> hints;
    bool allDesktops = false;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << ::testing::PrintToString(s.hints) << (s.allDesktops ? " on every desktop" : "");
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

class NativeOverlay : public ::testing::Test {
protected:
    // The four hints, or those of them a running window manager supports
    // (it acts on no others, and may keep or drop them as it likes).
    std::vector<std::string> relevantHints() {
        if (!probe.hasWindowManager()) return kOverlayHints;
        std::vector<std::string> hints;
        const auto supported = probe.supportedStates();
        for (const auto& hint : kOverlayHints)
            if (contains(supported, hint)) hints.push_back(hint);
        return hints;
    }

    Seen seen(const Window& w) {
        Seen s;
        const auto state = probe.netWmState(w.handle());
        for (const auto& hint : relevantHints())
            if (contains(state, hint)) s.hints.push_back(hint);
        s.allDesktops = probe.desktopOf(w.handle()) == kAllDesktops;
        return s;
    }

    Seen pinned() { return {relevantHints(), true}; }

    // Calls it the way the detached window's 30 Hz timer does, until another
    // client sees `expected`.
    bool tickUntil(Window& w, bool overlay, const Seen& expected) {
        const bool done = pumpUntil(
            [&] {
                configureNativeOverlay(w, overlay);
                pumpFor(33ms);
                return seen(w) == expected;
            },
            10s);
        if (!done) ADD_FAILURE() << "seen " << seen(w) << ", expected " << expected;
        return done;
    }

    bool managed(const Window& w) {
        return pumpUntil([&] { return probe.isManaged(w.handle()); }, 10s);
    }

    test::WindowStateProbe probe;
};

class WithWindowManager : public NativeOverlay {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(manager.start(error)) << error;
    }
    test::WindowManager manager;
};

TEST_F(WithWindowManager, PinningSetsTheHintsAndUnpinningClearsThem) {
    Window w(true);
    ASSERT_TRUE(managed(w));
    EXPECT_EQ(seen(w), Seen{});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        tickUntil(w, true, pinned());
        tickUntil(w, false, {});
    }
    EXPECT_TRUE(probe.isViewable(w.handle()));
    EXPECT_GE(probe.desktopOf(w.handle()), 0); // back on a desktop of its own
}

TEST_F(WithWindowManager, HintsGivenBeforeTheWindowShowsAreWhatTheManagerTakesOver) {
    Window w(false);
    configureNativeOverlay(w, true);
    pumpFor(50ms);
    // The properties themselves, before mapping.
    for (const auto& hint : kOverlayHints) EXPECT_TRUE(contains(probe.netWmState(w.handle()), hint)) << hint;
    EXPECT_EQ(probe.desktopOf(w.handle()), kAllDesktops);

    w.setVisible(true);
    ASSERT_TRUE(pumpUntil(
        [&] {
            configureNativeOverlay(w, true);
            return probe.isManaged(w.handle());
        },
        10s));
    tickUntil(w, true, pinned());

    // Hidden and shown again: the manager forgot the window in between.
    w.setVisible(false);
    pumpUntil([&] { return !probe.isManaged(w.handle()); }, 10s);
    configureNativeOverlay(w, true);
    w.setVisible(true);
    ASSERT_TRUE(managed(w));
    tickUntil(w, true, pinned());
}

TEST_F(WithWindowManager, CallsThatChangeNothingSendNothing) {
    Window w(true);
    ASSERT_TRUE(managed(w));
    ASSERT_TRUE(tickUntil(w, true, pinned()));
    pumpFor(200ms);

    probe.watchNetWmState(w.handle());
    for (int tick = 0; tick < 30; ++tick) {
        configureNativeOverlay(w, true);
        pumpFor(5ms);
    }
    pumpFor(200ms);
    EXPECT_EQ(probe.netWmStateChanges(), 0);

    configureNativeOverlay(w, false); // a real change is seen
    EXPECT_TRUE(pumpUntil([&] { return probe.netWmStateChanges() > 0; }, 10s));
}

TEST_F(WithWindowManager, ANewNativeWindowGetsTheHintsAgain) {
    Window w(true);
    ASSERT_TRUE(managed(w));
    ASSERT_TRUE(tickUntil(w, true, pinned()));
    const auto first = w.handle();

    // On Linux JUCE builds a new native window to change always-on-top, as
    // the detached window does when it is pinned.
    w.setAlwaysOnTop(true);
    ASSERT_NE(w.handle(), first);
    ASSERT_TRUE(managed(w));
    tickUntil(w, true, pinned());
}

TEST_F(WithWindowManager, AComponentWithoutANativeWindowIsLeftAlone) {
    juce::Component inner;
    configureNativeOverlay(inner, true);
    configureNativeOverlay(inner, false);
    EXPECT_EQ(inner.getPeer(), nullptr);
    EXPECT_EQ(inner.getProperties().size(), 0);
}

TEST_F(NativeOverlay, WithoutAWindowManagerNothingBreaksAndALaterOneTakesThePinnedStateOver) {
    ASSERT_FALSE(probe.hasWindowManager());
    const int errors = testhost::xErrorCount();
    Window w(true);
    ASSERT_TRUE(pumpUntil([&] { return probe.isViewable(w.handle()); }, 10s));
    const auto bounds = w.getBounds();
    for (int round = 0; round < 3; ++round) {
        tickUntil(w, true, pinned());
        tickUntil(w, false, {});
    }
    tickUntil(w, true, pinned());
    EXPECT_EQ(testhost::xErrorCount(), errors);
    EXPECT_TRUE(probe.isViewable(w.handle()));
    EXPECT_EQ(w.getBounds(), bounds);

    test::WindowManager manager;
    std::string error;
    ASSERT_TRUE(manager.start(error)) << error;
    ASSERT_TRUE(managed(w));
    tickUntil(w, true, pinned());
}

} // namespace
} // namespace kelvane

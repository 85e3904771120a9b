// The floating waveform window on an X display of its own with a window
// manager (openbox), as on a desktop:
// where it opens and at what size, pinning to the nearest screen edge or in
// place, keeping an unpinned window on the screen, its toolbar under the
// pointer, dragging it by the waveform, closing it (always asynchronously,
// and on its own once the processor is gone) and the editor handing its view
// over meanwhile.
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "PluginEditor/DetachedController.h"
#include "PluginEditor/DetachedWindow.h"
#include "PluginEditor/KelvaneEditor.h"
#include "PluginEditor/PinGeometry.h"
#include "support/ProcessorFixture.h"
#include "support/ChildProgram.h"
#include "test_host/MessagePump.h"
#include "test_host/PointerInput.h"
#include "test_host/TopLevelWindows.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Rect = juce::Rectangle<int>;
using ButtonId = WaveformControls::ButtonId;

TEST(PinGeometry, NearestEdgeWithTiesToTheBottomAndFullWidthUpTo8192) {
    struct Case {
        const char* name;
        Rect window, area;
        bool top;
        Rect pinned; // pinnedWindowBounds at the nearest edge
    };
    const Rect screen(0, 0, 1920, 1080);
    const Case cases[] = {
        {"near the top", {300, 100, 800, 160}, screen, true, {0, 0, 1920, 160}},
        {"tie", {300, 460, 800, 160}, screen, false, {0, 920, 1920, 160}},
        {"one pixel nearer the top", {300, 459, 800, 160}, screen, true, {0, 0, 1920, 160}},
        {"near the bottom", {300, 800, 800, 160}, screen, false, {0, 920, 1920, 160}},
        {"above the screen", {300, -50, 800, 160}, screen, true, {0, 0, 1920, 160}},
        {"second display", {2000, 40, 640, 100}, {1920, 24, 1280, 1000}, true, {1920, 24, 1280, 100}},
        {"second display, bottom", {2000, 900, 640, 100}, {1920, 24, 1280, 1000}, false, {1920, 924, 1280, 100}},
        {"very wide display", {100, 900, 640, 100}, {0, 0, 9000, 1200}, false, {0, 1100, 8192, 100}},
        {"taller than the display", {0, 0, 640, 2000}, screen, true, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearestPinIsTop(c.window, c.area), c.top);
        EXPECT_EQ(pinnedWindowBounds(c.window, c.area, c.top), c.pinned);
    }
}

class DetachedWindowTest : public test::ProcessorFixture {
protected:
    // A window manager on this program's own X server, as on a desktop.
    static void SetUpTestSuite() {
        windowManager = std::make_unique<test::WindowManager>();
        windowManagerStarted = windowManager->start(windowManagerError);
    }
    static void TearDownTestSuite() { windowManager.reset(); }

    void SetUp() override {
        std::string ignored;
        testhost::movePointer(area().getRight() - 2, area().getBottom() - 2, ignored); // out of the way
        processor = makeProcessor();
    }

    void TearDown() override {
        if (processor) processor->detachedController()->close();
        editor.reset();
        processor.reset();
        testhost::pumpFor(20ms);
    }

    static Rect area() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea; }

    VisualState& visual() { return *processor->visualState(); }
    DetachedController& controller() { return *processor->detachedController(); }

    DetachedWindow& open() {
        controller().open();
        auto* window = controller().openWindow();
        EXPECT_NE(window, nullptr);
        // Mapped, placed by the window manager, and put back where it opened
        // during its first half second.
        testhost::pumpFor(600ms);
        return *window;
    }

    // Opened, then put where the test wants it.
    DetachedWindow& openAt(Rect bounds) {
        auto& window = open();
        window.setBounds(bounds);
        EXPECT_TRUE(settlesAt(window, bounds));
        return window;
    }

    // Waits until the window has these bounds (the window manager may take a moment).
    ::testing::AssertionResult settlesAt(DetachedWindow& window, Rect bounds) {
        if (testhost::pumpUntil([&] { return window.getBounds() == bounds; }, 3s))
            return ::testing::AssertionSuccess();
        const auto id = testhost::findWindowTitled("Kelvane - Waveform");
        const auto onScreen = id ? testhost::screenBounds(*id) : std::nullopt;
        return ::testing::AssertionFailure() << "window at " << window.getBounds().toString() << " (on screen at "
                                             << (onScreen ? std::to_string(onScreen->x) + " " + std::to_string(onScreen->y)
                                                          : std::string("none"))
                                             << "), expected " << bounds.toString();
    }

    Rect centred(int width, int height) const {
        const Rect a = area();
        return {a.getX() + (a.getWidth() - width) / 2, a.getY() + (a.getHeight() - height) / 2, width, height};
    }

    static inline std::unique_ptr<test::WindowManager> windowManager;
    static inline bool windowManagerStarted = false;
    static inline std::string windowManagerError;
    std::unique_ptr<KelvaneProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_F(DetachedWindowTest, OpensCentredAndTheEditorHandsItsViewOver) {
    ASSERT_TRUE(windowManagerStarted) << windowManagerError;
    editor.reset(processor->createEditorIfNeeded());
    auto& kelvaneEditor = static_cast<KelvaneEditor&>(*editor);
    editor->addToDesktop(0);
    editor->setVisible(true);
    ASSERT_NE(kelvaneEditor.waveformView(), nullptr);

    // The editor's detach button opens the window; the editor's view goes.
    kelvaneEditor.toolbar().button(ButtonId::detach).triggerClick();
    ASSERT_TRUE(testhost::pumpUntil([&] { return controller().isOpen(); }, 2s));
    EXPECT_EQ(kelvaneEditor.waveformView(), nullptr);
    EXPECT_EQ(kelvaneEditor.toolbar().button(ButtonId::detach).getTitle(), "Reattach waveform");
    auto& window = *controller().openWindow();
    EXPECT_EQ(window.getName(), "Kelvane - Waveform");
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_FALSE(window.isUsingNativeTitleBar());

    // Nothing stored anywhere: the primary display's width (at most 1200) by 160, centred.
    const int width = std::min(area().getWidth(), 1200);
    EXPECT_TRUE(settlesAt(window, centred(width, 160)));
    EXPECT_EQ(visual().detachedWidth.load(), width);
    EXPECT_EQ(visual().detachedHeight.load(), 160);
    EXPECT_EQ(window.waveformView().getBounds(), Rect(1, 1, width - 2, 158));
    const int e = width - 3;
    EXPECT_EQ(window.toolbar().getBounds(), Rect(e - std::min(e, 547) + 3, 3, std::min(e, 547) - 3, 26));
    EXPECT_TRUE(window.toolbar().inDetachedWindow());
    // The window's view alone asks for frames, at its size.
    EXPECT_TRUE(testhost::pumpUntil(
        [&] { return visual().viewCount.load() == 1 && visual().requestedWidth.load() == width - 2; }, 2s));

    // Reattached from the window's own toolbar: closed by a posted call, and
    // the editor has its view back.
    window.toolbar().performMenuAction(105);
    EXPECT_TRUE(controller().isOpen());
    ASSERT_TRUE(testhost::pumpUntil([&] { return !controller().isOpen(); }, 2s));
    EXPECT_NE(kelvaneEditor.waveformView(), nullptr);
    EXPECT_EQ(kelvaneEditor.toolbar().button(ButtonId::detach).getTitle(), "Detach waveform");
    EXPECT_EQ(Preferences::get(Preferences::lastDetachedWidth, 0), width);
    EXPECT_EQ(Preferences::get(Preferences::lastDetachedHeight, 0), 160);
    editor->removeFromDesktop();
}

TEST_F(DetachedWindowTest, SizeComesFromTheStateElseTheLastWindowWithinItsLimits) {
    struct Case {
        const char* name;
        int stateWidth, stateHeight; // 0: none in the instance's state
        int prefWidth, prefHeight;   // 0: no preferences file
        int width, height;
    };
    const Case cases[] = {
        {"the instance's size", 700, 100, 800, 200, 700, 100},
        {"the instance's width without a height", 700, 0, 800, 200, 800, 200},
        {"the last window's size", 0, 0, 640, 90, 640, 90},
        {"too small", 30, 5, 0, 0, 40, 12},
        {"too small, remembered", 0, 0, 20, 3, 40, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences.file().deleteFile();
        if (c.prefWidth != 0) {
            writePreference(Preferences::lastDetachedWidth, c.prefWidth);
            writePreference(Preferences::lastDetachedHeight, c.prefHeight);
        }
        visual().detachedWidth.exchange(c.stateWidth);
        visual().detachedHeight.exchange(c.stateHeight);
        auto& window = open();
        // (Where it lands is the window manager's last word; the next test looks at that.)
        EXPECT_TRUE(testhost::pumpUntil([&] { return window.getBounds().getWidth() == c.width &&
                                                     window.getBounds().getHeight() == c.height; }, 3s))
            << window.getBounds().toString();
        controller().close();
    }
}

TEST_F(DetachedWindowTest, PinnedToTheNearestEdgeAcrossTheWholeWidthATiePinsToTheBottom) {
    auto& window = open();
    const Rect start = centred(std::min(area().getWidth(), 1200), 160);
    ASSERT_TRUE(settlesAt(window, start));
    EXPECT_TRUE(window.isResizable());

    // Centred: as far from the top as from the bottom.
    window.toolbar().setPinned(true, false);
    EXPECT_FALSE(visual().pinTop.load());
    const Rect bottom(area().getX(), area().getBottom() - 160, area().getWidth(), 160);
    EXPECT_TRUE(settlesAt(window, bottom));
    EXPECT_FALSE(window.isResizable());
    EXPECT_TRUE(window.isAlwaysOnTop());
    EXPECT_EQ(window.waveformView().getBounds(), Rect(0, 0, area().getWidth(), 160)); // no border while pinned
    EXPECT_EQ(window.toolbar().button(ButtonId::pin).getTooltip(), "Pinned to bottom - click to unpin");
    // Moved away, it is put back at the next tick.
    window.setTopLeftPosition(area().getX() + 300, area().getY() + 300);
    EXPECT_TRUE(settlesAt(window, bottom));
    // The pinned size is not the window's own: not stored.
    EXPECT_EQ(visual().detachedWidth.load(), start.getWidth());
    EXPECT_EQ(visual().detachedHeight.load(), 160);

    // Unpinned it keeps its place and becomes an ordinary window again.
    window.toolbar().setPinned(false, false);
    EXPECT_TRUE(window.isResizable());
    EXPECT_FALSE(window.isAlwaysOnTop());
    EXPECT_EQ(window.waveformView().getBounds(), Rect(1, 1, area().getWidth() - 2, 158));
    EXPECT_EQ(visual().detachedWidth.load(), area().getWidth()); // its own size again

    // Moved near the top and pinned again: the top edge.
    window.setBounds(area().getX() + 100, area().getY() + 40, 600, 120);
    ASSERT_TRUE(settlesAt(window, {area().getX() + 100, area().getY() + 40, 600, 120}));
    window.toolbar().button(ButtonId::pin).triggerClick();
    testhost::pumpFor(20ms);
    EXPECT_TRUE(visual().pinned.load());
    EXPECT_TRUE(visual().pinTop.load());
    EXPECT_TRUE(settlesAt(window, {area().getX(), area().getY(), area().getWidth(), 120}));

    // Closed while pinned: the last unpinned size stays remembered.
    const int writes = Preferences::writes.load();
    controller().close();
    EXPECT_EQ(Preferences::writes.load(), writes);
}

TEST_F(DetachedWindowTest, AnUnpinnedWindowIsPulledBackOntoTheScreen) {
    auto& window = open();
    const Rect a = area();
    window.setBounds(a.getX() - 300, a.getBottom() - 60, 800, 160); // dragged partly off, bottom left
    EXPECT_TRUE(settlesAt(window, {a.getX(), a.getBottom() - 160, 800, 160}));
    window.setBounds(a.getRight() - 100, a.getY() + 10, 800, 160); // off the right edge
    EXPECT_TRUE(settlesAt(window, {a.getRight() - 800, a.getY() + 10, 800, 160}));
}

TEST_F(DetachedWindowTest, PinnedInPlaceStaysWhereItIsAndOpensThereAgain) {
    const Rect a = area();
    const Rect place(a.getX() + 100, a.getY() + 200, 640, 120);
    auto& window = openAt(place);
    window.toolbar().setPinned(true, true);
    EXPECT_EQ(visual().detachedX.load(), place.getX());
    EXPECT_EQ(visual().detachedY.load(), place.getY());
    EXPECT_TRUE(settlesAt(window, place));
    EXPECT_TRUE(window.isAlwaysOnTop());
    EXPECT_EQ(window.toolbar().button(ButtonId::pin).getTooltip(), "Pinned in place - click to unpin");

    // Partly off the screen it is left alone.
    const Rect off = place.withX(a.getX() - 50);
    window.setBounds(off);
    testhost::pumpFor(150ms);
    EXPECT_EQ(window.getBounds(), off);

    // Closed and opened again: back in its remembered place, still pinned there.
    controller().close();
    auto& again = open();
    EXPECT_TRUE(settlesAt(again, place));
    EXPECT_TRUE(visual().pinInPlace.load());
}

TEST_F(DetachedWindowTest, ARememberedPlaceOutsideEveryDisplayIsDropped) {
    visual().pinned.exchange(true);
    visual().pinInPlace.exchange(true);
    visual().pinTop.exchange(true);
    visual().detachedX.exchange(area().getRight() + 5000); // a monitor that is gone
    visual().detachedY.exchange(100);
    visual().detachedWidth.exchange(600);
    visual().detachedHeight.exchange(100);
    auto& window = open();
    EXPECT_FALSE(visual().pinInPlace.load());
    EXPECT_TRUE(visual().pinned.load());
    // From the centre, pinned to the edge it was pinned to before.
    EXPECT_TRUE(settlesAt(window, {area().getX(), area().getY(), area().getWidth(), 100}));
}

TEST_F(DetachedWindowTest, AShortWindowMovesItsToolbarClearOfTheResizeCorner) {
    struct Case {
        int width, height;
        Rect toolbar;
    };
    const Case cases[] = {
        {800, 53, {253, 3, 544, 26}},
        {800, 52, {236, 3, 544, 26}},
        {800, 20, {236, 0, 544, 20}},
        {300, 160, {3, 3, 294, 26}},
    };
    visual().detachedWidth.exchange(800);
    visual().detachedHeight.exchange(160);
    auto& window = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        window.setSize(c.width, c.height);
        EXPECT_EQ(window.toolbar().getBounds(), c.toolbar);
    }
}

TEST_F(DetachedWindowTest, TheToolbarShowsWhileThePointerIsOverTheWindowOrItsMenuIsOpen) {
    auto& window = open();
    ASSERT_TRUE(settlesAt(window, centred(std::min(area().getWidth(), 1200), 160)));
    std::string error;
    const auto inside = window.getScreenBounds().getCentre();
    ASSERT_TRUE(testhost::movePointer(inside.x, inside.y, error)) << error;
    EXPECT_TRUE(testhost::pumpUntil([&] { return window.toolbar().isVisible(); }, 2s));
    ASSERT_TRUE(testhost::movePointer(inside.x, window.getScreenBounds().getBottom() + 100, error)) << error;
    EXPECT_TRUE(testhost::pumpUntil([&] { return !window.toolbar().isVisible(); }, 2s));

    // With its menu open the toolbar stays, wherever the pointer is.
    window.toolbar().showMenu();
    EXPECT_TRUE(testhost::pumpUntil([&] { return window.toolbar().isVisible(); }, 2s));
    testhost::pumpFor(150ms); // several timer periods with the pointer outside
    EXPECT_TRUE(window.toolbar().isVisible());
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE(testhost::pumpUntil([&] { return !window.toolbar().isVisible(); }, 2s));
}

TEST_F(DetachedWindowTest, TheTooltipWindowRunsOnlyWhileThePointerIsOverAToolbar) {
    // (It polls the pointer while it exists: only a toolbar has tooltips.)
    ASSERT_TRUE(windowManagerStarted) << windowManagerError;
    editor.reset(processor->createEditorIfNeeded());
    auto& kelvaneEditor = static_cast<KelvaneEditor&>(*editor);
    editor->setTopLeftPosition(area().getX() + 100, area().getY() + 100);
    editor->addToDesktop(0);
    editor->setVisible(true);
    editor->toFront(true); // tips show only for the active application's windows
    ASSERT_TRUE(testhost::pumpUntil([] { return juce::Process::isForegroundProcess(); }, 2s));
    auto& bar = kelvaneEditor.toolbar();
    const auto tipShowing = [] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* tip = dynamic_cast<juce::TooltipWindow*>(desktop.getComponent(i)); tip && tip->isVisible())
                return true;
        return false;
    };
    EXPECT_FALSE(bar.holdsTooltipWindow());

    struct Step {
        const char* where;
        juce::Component* target;
        bool held;
    };
    const Step steps[] = {
        {"over the freeze button", &bar.button(ButtonId::freeze), true},
        {"over the zoom-in button", &bar.button(ButtonId::zoomIn), true},
        {"over the waveform", kelvaneEditor.waveformView(), false},
        {"over the menu button", &bar.button(ButtonId::menu), true},
    };
    std::string error;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.where);
        ASSERT_NE(step.target, nullptr);
        const auto at = step.target->getScreenBounds().getCentre();
        ASSERT_TRUE(testhost::movePointer(at.x, at.y, error)) << error;
        EXPECT_TRUE(testhost::pumpUntil([&] { return bar.holdsTooltipWindow() == step.held; }, 2s));
        // A tip shows after the pointer rests on a control; none elsewhere.
        EXPECT_EQ(testhost::pumpUntil(tipShowing, 2s), step.held);
    }
    const Rect editorBounds = editor->getScreenBounds();
    ASSERT_TRUE(testhost::movePointer(editorBounds.getRight() + 50, editorBounds.getBottom() + 50, error)) << error;
    EXPECT_TRUE(testhost::pumpUntil([&] { return !bar.holdsTooltipWindow() && !tipShowing(); }, 2s));
    editor->removeFromDesktop();
}

TEST_F(DetachedWindowTest, DraggingTheWaveformMovesTheWindowUnlessPinned) {
    const Rect start(area().getX() + 200, area().getY() + 300, 600, 120);
    auto& window = openAt(start);
    // Grabbed on the waveform left of the toolbar: a hand gets there first and
    // holds the button a moment before it moves.
    const auto drag = [&](int dx, int dy) {
        std::string error;
        const auto grab = window.getScreenBounds().getCentre().translated(-100, 20);
        ASSERT_TRUE(testhost::movePointer(grab.x, grab.y, error)) << error;
        testhost::pumpFor(200ms);
        bool pressed = false;
        const auto step = [&pressed] { testhost::pumpFor(pressed ? 20ms : 150ms), pressed = true; };
        ASSERT_TRUE(testhost::dragPointer(grab.x, grab.y, grab.x + dx, grab.y + dy, 10, step, error)) << error;
    };
    drag(150, 60);
    EXPECT_TRUE(settlesAt(window, start.translated(150, 60)));

    window.toolbar().setPinned(true, true);
    const Rect pinned = window.getBounds();
    drag(-150, -60);
    testhost::pumpFor(200ms);
    EXPECT_EQ(window.getBounds(), pinned);
}

TEST_F(DetachedWindowTest, ClosingIsAlwaysPostedAndFollowsTheProcessor) {
    editor.reset(processor->createEditorIfNeeded());
    auto& kelvaneEditor = static_cast<KelvaneEditor&>(*editor);
    auto& window = open();
    EXPECT_EQ(kelvaneEditor.waveformView(), nullptr);
    // The close button of a window never deletes it under its own handler.
    window.userTriedToCloseWindow();
    EXPECT_TRUE(controller().isOpen());
    ASSERT_TRUE(testhost::pumpUntil([&] { return !controller().isOpen(); }, 2s));
    EXPECT_NE(kelvaneEditor.waveformView(), nullptr);

    // Once the processor is gone the window closes itself within a timer period.
    open();
    visual().processorAlive.exchange(false);
    EXPECT_TRUE(testhost::pumpUntil([&] { return !controller().isOpen(); }, 500ms));
    controller().open(); // nothing opens for a processor that is gone
    EXPECT_FALSE(controller().isOpen());
    visual().processorAlive.exchange(true);
    editor.reset();

    // A processor destroyed on another thread hands the close to the message thread.
    open();
    auto controllerKept = processor->detachedController();
    std::thread([p = std::move(processor)]() mutable { p.reset(); }).join();
    EXPECT_TRUE(controllerKept->isOpen());
    EXPECT_TRUE(testhost::pumpUntil([&] { return !controllerKept->isOpen(); }, 500ms));
}

} // namespace
} // namespace kelvane

// The built bundle's toolbar used as a user uses it: the editor open in our
// VST3 host while audio plays, real pointer clicks on the X display (XTEST)
// on its buttons and in its style list. The host must see every parameter
// change the clicks make, and a change made on the host's side must show in
// the toolbar within two of its refreshes.
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "test_host/HostedPlugin.h"
#include "test_host/MessagePump.h"
#include "test_host/PointerInput.h"
#include "test_host/PopupMenuPicker.h"
#include "test_host/RealtimePlayer.h"
#include "test_host/Vst3Plugin.h"
#include "test_host/WindowCapture.h"
#include "test_host/XErrorTrap.h"

namespace {

using namespace kelvane::testhost;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const juce::File bundle{juce::String(KELVANE_VST3_BUNDLE)};
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr auto kRefreshPeriod = std::chrono::microseconds(33'333); // the toolbar refreshes 30 times a second
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Where a user finds the toolbar's controls in an editor of the default
// width (900): the toolbar is right-aligned in the title strip, 504 wide, its
// full layout 492 wide at its right end: style box 210, then 28-pixel
// buttons, the zoom label 40 and the speed bar 46.
constexpr int kEditorWidth = 900;
constexpr int kToolbarX = 391 + 504 - 492, kToolbarY = 3, kRowY = kToolbarY + 13;
enum Slot { style, freeze, brightness, multiTrack, zoomOut, zoomLabel, zoomIn, speed, sync, detach };
int slotCentre(Slot s) {
    const int widths[] = {210, 28, 28, 28, 28, 40, 28, 46, 28, 28};
    int x = kToolbarX;
    for (int i = 0; i < s; ++i) x += widths[i];
    return x + widths[s] / 2;
}

Steinberg::Vst::ParamID idOf(const char* parameter) {
    return static_cast<Steinberg::Vst::ParamID>(vst3ParameterId(parameter).getLargeIntValue());
}

std::string describe(const Vst3Plugin::Edit& e) {
    const char* names[] = {"engine", "freeze", "waveformStyle", "zoom", "transportSync", "waveformStyleV2",
                           "brightnessSync", "stemMode"};
    for (const char* n : names)
        if (idOf(n) == e.id) return std::string(n) + "=" + juce::String(e.value, 4).toStdString();
    return std::to_string(e.id) + "=" + std::to_string(e.value);
}

class BundleToolbar : public ::testing::Test {
protected:
    void SetUp() override {
        xErrors = xErrorCount();
        std::string away;
        movePointer(1900, 1060, away); // nothing of an earlier test under the pointer
        juce::String error;
        plugin = Vst3Plugin::load(bundle, error);
        ASSERT_NE(plugin, nullptr) << error;
        ASSERT_TRUE(plugin->startProcessing(kRate, kBlock));
        player = std::make_unique<RealtimePlayer>(
            kRate, kBlock, 2, [this](float* const* channels, int, int frames) { plugin->process(channels, frames); });
        editor = plugin->openEditor(error);
        ASSERT_NE(editor, nullptr) << error;
        ASSERT_EQ(editor->getWidth(), kEditorWidth);
        // Away from the screen's corner, where other tests' windows open.
        editor->setTopLeftPosition(600, 500);
        // The style box shows the mode's name in white once the toolbar painted.
        int lit = 0;
        ASSERT_TRUE(pumpUntil([&] { return (lit = litPixels(kToolbarX + 10, kToolbarY + 6, 150, 14, 0xe0)) > 20; }, 20s))
            << lit << " lit pixels in the style box";
    }

    void TearDown() override {
        editor.reset();
        player.reset();
        plugin.reset();
        EXPECT_EQ(xErrorCount(), xErrors);
    }

    juce::Point<int> onScreen(int x, int y) const { return editor->getScreenPosition() + juce::Point<int>(x, y); }

    // Pixels of the editor's area brighter than `level` in every channel.
    int litPixels(int x, int y, int w, int h, int level) const {
        std::string error;
        const auto pixels = captureWindow(reinterpret_cast<unsigned long>(editor->getWindowHandle()), x, y, w, h, error);
        if (!pixels) return -1;
        int n = 0;
        const auto channel = [](auto p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
        for (auto p : pixels->argb) n += channel(p, 16) > level && channel(p, 8) > level && channel(p, 0) > level;
        return n;
    }

    // The colour of the button's tile, at its left edge clear of the icon.
    std::uint32_t tileColour(Slot s) const {
        std::string error;
        const auto pixels = captureWindow(reinterpret_cast<unsigned long>(editor->getWindowHandle()),
                                          slotCentre(s) - 11, kRowY, 1, 1, error);
        return pixels ? pixels->argb[0] & 0xffffff : 0xff000000u;
    }

    void click(Slot s, bool control = false) {
        std::string error;
        const auto at = onScreen(slotCentre(s), kRowY);
        ASSERT_TRUE(clickAt(at.x, at.y, control, error)) << error;
    }

    // Waits until the host has seen `count` edits in all; their descriptions.
    std::vector<std::string> editsAfter(std::size_t count) {
        pumpUntil([&] { return plugin->edits().size() >= count; }, 5s);
        pumpFor(50ms); // nothing more follows
        std::vector<std::string> out;
        for (const auto& e : plugin->edits()) out.push_back(describe(e));
        return out;
    }

    int xErrors = 0;
    std::unique_ptr<Vst3Plugin> plugin;
    std::unique_ptr<RealtimePlayer> player;
    std::unique_ptr<Vst3EditorWindow> editor;
};

TEST_F(BundleToolbar, ClicksOnTheToolbarReachTheHostAsParameterChanges) {
    struct Step {
        const char* what;
        Slot slot;
        bool control;
        std::vector<std::string> hostSees; // the new edits
    };
    const Step steps[] = {
        {"freeze", freeze, false, {"freeze=1.0000"}},
        {"brightness", brightness, false, {"brightnessSync=1.0000"}},
        {"multi-track", multiTrack, false, {"stemMode=1.0000"}},
        {"zoom out", zoomOut, false, {"zoom=0.2500"}},
        {"zoom out", zoomOut, false, {"zoom=0.5000"}},
        {"zoom in", zoomIn, false, {"zoom=0.2500"}},
        {"sync", sync, false, {"transportSync=1.0000"}},
        {"sync", sync, false, {"transportSync=0.0000"}},
        {"Ctrl+sync: loop pages, which turn sync on", sync, true, {"transportSync=1.0000"}},
        {"Ctrl+sync: loop pages off, sync stays", sync, true, {}},
        {"sync off", sync, false, {"transportSync=0.0000"}},
        {"freeze off", freeze, false, {"freeze=0.0000"}},
    };
    std::vector<std::string> expected;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        click(step.slot, step.control);
        expected.insert(expected.end(), step.hostSees.begin(), step.hostSees.end());
        EXPECT_EQ(editsAfter(expected.size()), expected);
    }
    // The toggles show their state on screen: brightness and multi-track on
    // (lit tile), freeze and sync off.
    EXPECT_EQ(tileColour(brightness), 0x303030u);
    EXPECT_EQ(tileColour(multiTrack), 0x303030u);
    EXPECT_NE(tileColour(freeze), 0x303030u);
    EXPECT_NE(tileColour(sync), 0x303030u);
}

TEST_F(BundleToolbar, AModeChosenFromTheStyleListReachesTheHost) {
    PopupMenuPicker picker;
    juce::String error;
    // "TRKTR X-Ray" is the tenth item of the list (headings do not count):
    // "Extended waveform style" at its fourth choice (3 of 7).
    ASSERT_TRUE(picker.pick(onScreen(slotCentre(style), kRowY), 9, error)) << error.toStdString();
    EXPECT_EQ(editsAfter(1), (std::vector<std::string>{"waveformStyle=0.4286"}));
    // The strip under the closed list shows no trace of it (the list lay over
    // rows 29 to 33 of the editor, and an embedded editor is not always told).
    pumpFor(200ms);
    EXPECT_EQ(litPixels(0, 29, kEditorWidth, 5, 0x80), 0);
    // "VIR DJ V2": back to the legacy selectors, engine 2 of 2.
    ASSERT_TRUE(picker.pick(onScreen(slotCentre(style), kRowY), 2, error)) << error.toStdString();
    EXPECT_EQ(editsAfter(3), (std::vector<std::string>{"waveformStyle=0.4286", "engine=1.0000", "waveformStyle=0.0000"}));
}

TEST_F(BundleToolbar, AHostSideChangeShowsInTheToolbarWithinTwoRefreshes) {
    for (double value : {1.0, 0.0, 1.0}) {
        SCOPED_TRACE(value);
        const auto before = plugin->hostChangesApplied();
        plugin->setParameterFromHost(idOf("freeze"), value);
        ASSERT_TRUE(pumpUntil([&] { return plugin->hostChangesApplied() != before; }, 5s));
        const auto applied = plugin->hostChangesApplied();
        const std::uint32_t want = value > 0.5 ? 0x303030u : 0x080808u;
        ASSERT_TRUE(pumpUntil([&] { return tileColour(freeze) == want; }, 5s));
        const auto shown = Clock::now();
        RecordProperty("latency_ms_" + std::to_string(static_cast<int>(value)),
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(shown - applied).count()));
        // Two refresh periods, and the paint that follows the second; a
        // sanitizer build runs the plug-in several times slower than a host
        // does, so there only the change itself counts.
        if (!kSanitized) {
            EXPECT_LT(shown - applied, 2 * kRefreshPeriod + 20ms)
                << std::chrono::duration_cast<std::chrono::milliseconds>(shown - applied).count() << " ms";
        }
    }
    EXPECT_TRUE(plugin->edits().empty()); // the host's own change is not echoed back
}

TEST_F(BundleToolbar, ATooltipAppearsAfterThePointerRestsOnAButton) {
    std::string error;
    // A click on the waveform (which has no tip) makes the host the active
    // application, as when a user works in it: tips show only then.
    const auto away = onScreen(slotCentre(freeze), kRowY + 200);
    ASSERT_TRUE(clickAt(away.x, away.y, false, error)) << error;
    pumpFor(300ms);
    std::set<unsigned long> before;
    for (const auto& w : screenWindows(error)) before.insert(w.id);
    const auto at = onScreen(slotCentre(freeze), kRowY);
    ASSERT_TRUE(movePointer(at.x, at.y, error)) << error;
    const auto rested = Clock::now();
    const auto tooltipShown = [&] {
        std::string e;
        for (const auto& w : screenWindows(e))
            if (w.overrideRedirect && before.count(w.id) == 0) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(tooltipShown, 5s));
    // Not before the tooltip delay of 700 ms.
    EXPECT_GE(Clock::now() - rested, 690ms);
    ASSERT_TRUE(movePointer(away.x, away.y, error)) << error; // away: the tip goes
    EXPECT_TRUE(pumpUntil([&] { return !tooltipShown(); }, 5s));
}

} // namespace

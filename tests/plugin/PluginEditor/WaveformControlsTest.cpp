// The waveform toolbar on a real processor: what it shows for each state of
// the visual state, its zoom steps, its menu and every menu action, its
// handlers, its layouts at the widths where they change, and how it keeps
// working once the processor is gone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginEditor/DetachedController.h"
#include "PluginEditor/WaveformControls.h"
#include "PluginProcessor/ModeMapping.h"
#include "PluginProcessor/ParameterIds.h"
#include "support/ProcessorFixture.h"
#include "test_host/MessagePump.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using ButtonId = WaveformControls::ButtonId;

// What the processor tells its host, parameter by parameter (plain values).
struct HostLog : juce::AudioProcessorListener {
    // Records each change as "id=plain value": the normalised value is mapped back through the
    // parameter's own range and rounded, so a switch at 1.0 logs "freeze=1" and a choice at its
    // fifth entry logs "waveformStyle=4". The tests compare whole vectors, so both the text and
    // the order of entries matter.
    void audioProcessorParameterChanged(juce::AudioProcessor* p, int index, float value) override {
        // Only ranged parameters are logged; any other parameter at that index is passed over
        // without an entry.
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*>(p->getParameters()[index]))
            changes.push_back(param->getParameterID().toStdString() + "=" +
                              std::to_string(std::lround(param->convertFrom0to1(value))));
    }
    // Required by the listener interface; changes other than parameter values are deliberately
    // left out of the log.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    // Appended in the order the processor sends its notifications, one entry per notification.
    std::vector<std::string> changes;
};

// One line per menu entry: "id text", " *" when ticked, " (off)" when
// disabled; "# text" for a heading, "> text" for a sub-menu.
std::vector<std::string> describe(const juce::PopupMenu& menu) {
    // The iterator is not recursive, so a sub-menu is one "> name" line and its items are not
    // listed here; subMenuNamed reaches them.
    std::vector<std::string> lines;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        std::string line;
        // Headings are checked before sub-menus, and both before plain items, so a heading or
        // sub-menu line never carries an id, a tick or "(off)".
        if (item.isSectionHeader)
            line = "# " + item.text.toStdString();
        else if (item.subMenu != nullptr)
            line = "> " + item.text.toStdString();
        else
            line = std::to_string(item.itemID) + " " + item.text.toStdString() + (item.isTicked ? " *" : "") +
                   (item.isEnabled ? "" : " (off)");
        lines.push_back(line);
    }
    return lines;
}

// Returns a pointer into `menu`'s own item, so the menu must outlive the result; the tests keep
// `bar.menu()` in a local before calling this. Gives the first sub-menu whose text matches, or
// nullptr when there is none.
const juce::PopupMenu* subMenuNamed(const juce::PopupMenu& menu, const juce::String& name) {
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().subMenu != nullptr && it.getItem().text == name) return it.getItem().subMenu.get();
    return nullptr;
}

// Each test gets a fresh processor from SetUp; the toolbar is built later by make so a test can
// choose its window and width.
class Toolbar : public test::ProcessorFixture {
public: // the action table's steps reach in through a reference

    // The menu-action test calls TearDown and SetUp itself between cases, so this must work when
    // called again on a fixture that already has a processor.
    void SetUp() override { processor = makeProcessor(); }

    // The toolbar goes first so nothing it holds outlives the processor's objects; the processor
    // may already be gone when a test reset it, hence the null check before closing the detached
    // window.
    void TearDown() override {
        toolbar.reset();
        if (processor) processor->detachedController()->close();
    }

    // Replaces any earlier toolbar. The height of 26 matches the 26-pixel controls in the layout
    // test; the default width 504 gives the full layout in the editor (from 492 up) but the
    // compact one in the detached window (below 532).
    WaveformControls& make(bool inDetachedWindow = false, int width = 504) {
        toolbar = std::make_unique<WaveformControls>(processor->visualState(), processor->controlBridge(),
                                                     processor->detachedController(), inDetachedWindow);
        toolbar->setSize(width, 26);
        return *toolbar;
    }

    VisualState& visual() { return *processor->visualState(); }
    float plainOf(const char* id) { return plain(*processor, id); }

    // Loop mode with transport sync on and, when `beats`, a host that gives beats.
    void loopPage(bool beats = true) {
        // Loop mode is written straight to the visual state while transport sync goes through the
        // host parameter, so both routes are in force at once.
        visual().loopMode.exchange(true);
        setFromHost(*processor, ids::transportSync, 1.0f);
        TransportSnapshot t;
        t.bpm = 120.0;
        t.beatsValid = beats;
        t.hasTimeInSamples = true;
        visual().transport.publish(t);
    }

    // Zoom is a host parameter but deep zoom lives only in the visual state, which is why zooming
    // into audio cycles never shows up in the host log.
    void setZoom(int zoom, int deepZoom) {
        setFromHost(*processor, ids::zoom, static_cast<float>(zoom));
        visual().deepZoom.exchange(deepZoom);
    }

    std::unique_ptr<KelvaneProcessor> processor;
    std::unique_ptr<WaveformControls> toolbar;
};

// Checks every zoom and deep-zoom pair 0..4 in both directions, with and without a loop page,
// against the two tables below.
TEST_F(Toolbar, ZoomStepsThroughTheSpanThenIntoTheAudioCyclesAndBack) {
    struct Step {
        int zoom, deepZoom;
    };
    // [zoom][deep zoom] before the step -> (zoom, deep zoom) after it.
    const Step zoomIn[5][5] = {
        {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 4}},
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}},
        {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}},
        {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}},
        {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}},
    };
    const Step zoomOut[5][5] = {
        {{1, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3}},
        {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}},
        {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}},
        {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}},
        {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}},
    };
    auto& bar = make();
    // The same tables are used with a loop page on, so loop pages must not change how the steps
    // run.
    for (bool page : {false, true}) {
        if (page)
            loopPage();
        else
            visual().loopMode.exchange(false);
        for (int z = 0; z <= 4; ++z) {
            for (int d = 0; d <= 4; ++d) {
                SCOPED_TRACE(testing::Message() << "zoom " << z << ", deep zoom " << d << (page ? ", loop page" : ""));
                for (int direction : {-1, 1}) {
                    // The start state is set again before each direction, so the zoom-out step
                    // does not begin where the zoom-in step ended.
                    setZoom(z, d);
                    bar.zoomBy(direction);
                    const Step want = direction < 0 ? zoomIn[z][d] : zoomOut[z][d];
                    EXPECT_EQ(visual().zoom.load(), want.zoom) << "direction " << direction;
                    EXPECT_EQ(plainOf(ids::zoom), static_cast<float>(want.zoom)) << "direction " << direction;
                    EXPECT_EQ(visual().deepZoom.load(), want.deepZoom) << "direction " << direction;
                }
            }
        }
    }
    // Stored deep zoom beyond its range steps from the nearest level.
    for (auto [deep, in, out] : {std::tuple{9, 4, 3}, std::tuple{-2, 1, -2}}) {
        SCOPED_TRACE(deep);
        setZoom(0, deep);
        bar.zoomBy(-1);
        EXPECT_EQ(visual().deepZoom.load(), in);
        setZoom(0, deep);
        bar.zoomBy(1);
        EXPECT_EQ(visual().deepZoom.load(), out);
        EXPECT_EQ(visual().zoom.load(), deep >= 1 ? 0 : 1);
    }
}

// Each case sets the zoom, deep zoom and loop state, refreshes, and compares the label, both
// buttons' enabled states and all three tooltips.
TEST_F(Toolbar, ZoomLabelButtonsAndTooltipsFollowTheZoomAndTheLoopPage) {
    struct Case {
        int zoom, deepZoom;
        int loop; // 0 off, 1 loop page in force, 2 loop mode without host beats
        const char* label;
        bool inEnabled, outEnabled;
        const char* inTip;
        const char* outTip;
        bool cycles; // the label's tooltip speaks of audio cycles
    };
    // The label is 1/2^zoom (zoom 3 is "1/8x") or 2^deep zoom while zooming into audio cycles.
    // Under a loop page zoom reads as 2^zoom bars, deep zoom 1 as "1/2 bar" and deep zoom 2 or
    // more as "1 beat", with zoom-in disabled from there. Loop mode without host beats (loop 2)
    // keeps "4x" and zoom-in on.
    const Case cases[] = {
        {0, 0, 0, "1x", true, true, "Zoom in: real audio cycles (2x)", "Zoom out: show twice the time - 1x time span", false},
        {2, 0, 0, "1/4x", true, true, "Zoom in: show half the time - 4x time span", "Zoom out: show twice the time - 4x time span", false},
        {4, 0, 0, "1/16x", true, false, "Zoom in: show half the time - 16x time span", "Zoom out: show twice the time - 16x time span", false},
        {0, 1, 0, "2x", true, true, "Zoom in: real audio cycles (4x)", "Zoom out: back toward the style's own columns", true},
        {0, 3, 0, "8x", true, true, "Zoom in: real audio cycles (16x)", "Zoom out: back toward the style's own columns", true},
        {0, 4, 0, "16x", false, true, "Deepest zoom: real audio cycles at 16x", "Zoom out: back toward the style's own columns", true},
        {0, 9, 0, "16x", false, true, "Deepest zoom: real audio cycles at 16x", "Zoom out: back toward the style's own columns", true},
        {3, 2, 0, "1/8x", true, true, "Zoom in: show half the time - 8x time span", "Zoom out: show twice the time - 8x time span", false},
        {0, 0, 1, "1 bar", true, true, "Zoom in: real audio cycles (2x)", "Zoom out: show twice the time - 1x time span", false},
        {1, 0, 1, "2 bars", true, true, "Zoom in: show half the time - 2x time span", "Zoom out: show twice the time - 2x time span", false},
        {3, 0, 1, "8 bars", true, true, "Zoom in: show half the time - 8x time span", "Zoom out: show twice the time - 8x time span", false},
        {4, 0, 1, "16 bars", true, false, "Zoom in: show half the time - 16x time span", "Zoom out: show twice the time - 16x time span", false},
        {0, 1, 1, "1/2 bar", true, true, "Zoom in: real audio cycles (4x)", "Zoom out: back toward the style's own columns", true},
        {0, 2, 1, "1 beat", false, true, "Zoom in: real audio cycles (8x)", "Zoom out: back toward the style's own columns", true},
        {0, 4, 1, "1 beat", false, true, "Deepest zoom: real audio cycles at 16x", "Zoom out: back toward the style's own columns", true},
        {0, 2, 2, "4x", true, true, "Zoom in: real audio cycles (8x)", "Zoom out: back toward the style's own columns", true},
    };
    auto& bar = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << ", deep " << c.deepZoom << ", loop " << c.loop);
        // loopPage only turns loop mode on, so it is cleared first or a loop case would leak into
        // the cases after it.
        visual().loopMode.exchange(false);
        if (c.loop != 0) loopPage(c.loop == 1);
        setZoom(c.zoom, c.deepZoom);
        bar.refresh();
        EXPECT_EQ(bar.zoomLevel().getText(), c.label);
        EXPECT_EQ(bar.button(ButtonId::zoomIn).isEnabled(), c.inEnabled);
        EXPECT_EQ(bar.button(ButtonId::zoomOut).isEnabled(), c.outEnabled);
        EXPECT_EQ(bar.button(ButtonId::zoomIn).getTooltip(), c.inTip);
        EXPECT_EQ(bar.button(ButtonId::zoomOut).getTooltip(), c.outTip);
        EXPECT_EQ(bar.zoomLevel().getTooltip(), c.cycles ? "Real audio cycles: the actual waveform, coloured by the style"
                                                         : "Current time span step (+ / - halve or double it)");
    }
}

// Built for the detached window, since the pin button's tooltips are checked at the end.
TEST_F(Toolbar, SyncMultiTrackAndPinTooltipsSayWhatIsOnAndNameTheCommandKey) {
    auto& bar = make(true);
    struct SyncCase {
        bool sync;
        int transportState;
        bool loop;
        const char* tip;
    };
    const SyncCase syncCases[] = {
        {false, 2, false, "Follow DAW play / pause. Ctrl-click: loop pages in bars"},
        {false, 2, true, "Follow DAW play / pause. Ctrl-click: loop pages in bars"},
        {true, 0, false, "Host sync on - transport unavailable; free-running. Ctrl-click: loop pages in bars"},
        {true, 1, false, "Host sync on - paused. Ctrl-click: loop pages in bars"},
        {true, 2, false, "Host sync on - playing. Ctrl-click: loop pages in bars"},
        {true, 2, true, "Loop pages on - the playhead sweeps a bar-aligned page; + / - pick 1 beat to 16 bars. "
                        "Ctrl-click: back to a centred playhead"},
    };
    // Beats are published once for all sync cases; the only loop case with sync on is then a loop
    // page in force, while loop mode with sync off still shows the plain sync tooltip.
    TransportSnapshot beats;
    beats.bpm = 120.0;
    beats.beatsValid = true;
    visual().transport.publish(beats);
    for (const auto& c : syncCases) {
        SCOPED_TRACE(c.tip);
        setFromHost(*processor, ids::transportSync, c.sync ? 1.0f : 0.0f);
        visual().transportState.exchange(c.transportState);
        // Paused is set only when sync is on and the transport state is 1, so the state change and
        // the paused flag agree in each case.
        visual().transportPaused.exchange(c.sync && c.transportState == 1); // as the processor's pause rule
        visual().loopMode.exchange(c.loop);
        bar.refresh();
        EXPECT_EQ(bar.button(ButtonId::sync).getTooltip(), c.tip);
        EXPECT_EQ(bar.button(ButtonId::sync).getToggleState(), c.sync);
    }

    struct LanesCase {
        bool stacking;
        int lanes;
        const char* tip;
    };
    // Stacking with fewer than two active lanes says no other tracks were found; from two lanes up
    // the count is named, e.g. 8 gives "8 tracks".
    const LanesCase laneCases[] = {
        {false, 3, "Multi-track sync - stack every track that has Kelvane underneath this one, lined up on the host timeline"},
        {true, 0, "Multi-track on - no other Kelvane tracks found"},
        {true, 1, "Multi-track on - no other Kelvane tracks found"},
        {true, 2, "Multi-track on - 2 tracks"},
        {true, 8, "Multi-track on - 8 tracks"},
    };
    for (const auto& c : laneCases) {
        SCOPED_TRACE(c.tip);
        setFromHost(*processor, ids::stemMode, c.stacking ? 1.0f : 0.0f);
        visual().activeLanes.exchange(c.lanes);
        bar.refresh();
        EXPECT_EQ(bar.button(ButtonId::multiTrack).getTooltip(), c.tip);
        EXPECT_EQ(bar.button(ButtonId::multiTrack).getToggleState(), c.stacking);
    }

    struct PinCase {
        bool pinned, inPlace, top;
        const char* tip;
    };
    // An unpinned button offers both pin gestures; once pinned, the tooltip names the edge, or "in
    // place", and offers only unpinning.
    const PinCase pinCases[] = {
        {false, false, false, "Click: pin full width to the nearest screen edge. Ctrl-click: pin here at this size. "
                              "Stays above other windows"},
        {true, false, true, "Pinned to top - click to unpin"},
        {true, false, false, "Pinned to bottom - click to unpin"},
        {true, true, true, "Pinned in place - click to unpin"},
    };
    for (const auto& c : pinCases) {
        SCOPED_TRACE(c.tip);
        visual().pinned.exchange(c.pinned);
        visual().pinInPlace.exchange(c.inPlace);
        visual().pinTop.exchange(c.top);
        bar.refresh();
        EXPECT_EQ(bar.button(ButtonId::pin).getTooltip(), c.tip);
        EXPECT_EQ(bar.button(ButtonId::pin).getToggleState(), c.pinned);
    }
}

TEST_F(Toolbar, ControlsCarryTheirTitlesForAccessibilityAndTheirFixedTooltips) {
    auto& bar = make();
    bar.addToDesktop(0); // accessibility handlers exist for components on screen
    EXPECT_EQ(bar.getTitle(), "Waveform toolbar");
    EXPECT_TRUE(bar.isOpaque());
    struct Case {
        juce::Component* control;
        const char* title;
        const char* tooltip; // null: set by the state
    };
    // A null tooltip marks controls whose tooltip changes with the state and is checked in the
    // tests above.
    const Case cases[] = {
        {&bar.styles(), "Waveform engine", "Waveform style"},
        {&bar.speed(), "Fine speed",
         "Fine scroll speed between zoom steps: drag or scroll, double-click resets to 100%"},
        {&bar.button(ButtonId::freeze), "Freeze waveform", "Freeze the image; audio continues unchanged"},
        {&bar.button(ButtonId::zoomOut), "Zoom out", nullptr},
        {&bar.button(ButtonId::zoomIn), "Zoom in", nullptr},
        {&bar.button(ButtonId::sync), "Sync to host transport", nullptr},
        {&bar.button(ButtonId::brightness), "Match waveform brightness",
         "Match waveform brightness - gently brighten dimmer styles; preserve native heights"},
        {&bar.button(ButtonId::multiTrack), "Multi-track sync", nullptr},
        {&bar.button(ButtonId::pin), "Pin to screen edge", nullptr},
        {&bar.button(ButtonId::detach), "Detach waveform", "Open a waveform-only floating window"},
        {&bar.button(ButtonId::menu), "Waveform controls", "All waveform controls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.control->getTitle(), c.title);
        // What a screen reader announces.
        auto* handler = c.control->getAccessibilityHandler();
        ASSERT_NE(handler, nullptr);
        // Skipped for the style box, whose accessibility handler announces the chosen style's text
        // rather than the control's title.
        if (c.control != &bar.styles()) { EXPECT_EQ(handler->getTitle(), c.title); } // a combo box announces its text
        if (c.tooltip != nullptr) {
            auto* tooltipClient = dynamic_cast<juce::TooltipClient*>(c.control);
            ASSERT_NE(tooltipClient, nullptr);
            EXPECT_EQ(tooltipClient->getTooltip(), c.tooltip);
        }
    }
    // These are component names, apart from the titles; the zoom label has only a name, which is
    // what the layout test falls back to.
    EXPECT_EQ(bar.zoomLevel().getName(), "Waveform zoom level");
    EXPECT_EQ(bar.speed().getName(), "Fine speed");
    EXPECT_EQ(bar.button(ButtonId::freeze).getName(), "Freeze waveform");
    // Taken off the desktop before the fixture destroys the toolbar.
    bar.removeFromDesktop();
}

// Lists the style box's rows, checks which one is selected for several parameter combinations,
// then picks a style by hand.
TEST_F(Toolbar, StyleBoxListsTheModesUnderTheirFamiliesAndShowsTheCurrentOne) {
    auto& bar = make();
    std::vector<std::string> rows;
    for (juce::PopupMenu::MenuItemIterator it(*bar.styles().getRootMenu()); it.next();) {
        const auto& item = it.getItem();
        rows.push_back(item.isSectionHeader ? "# " + item.text.toStdString()
                                            : std::to_string(item.itemID) + " " + item.text.toStdString());
    }
    // Rows are grouped by family, not sorted by id: the RKRDBX group lists 9, 8, 10. Each item id
    // is the mode number plus one.
    const std::vector<std::string> expected{
        "# VIR",    "1 VIR OG ZORUVER", "2 VIR DJ V1",    "3 VIR DJ V2",          "# RKRDBX",         "9 RKRDBX RGB",
        "8 RKRDBX BLUE", "10 RKRDBX 3BAND", "# TRKTR", "7 TRKTR Spectrum", "4 TRKTR Ultraviolet", "5 TRKTR Infrared",
        "6 TRKTR X-Ray", "# CUSTOM", "11 CUSTOM V1", "# VIZOROR", "12 SPECTRAL 6-BAND", "13 djay Spectral Density"};
    EXPECT_EQ(rows, expected);

    // The host's choice parameters decide, as the mode rule says.
    struct Case {
        int engine, style, styleV2, mode;
    };
    // Engine, style and V2 style values and the mode they select, e.g. engine 1 with style 4
    // selects mode 6, shown as item 7.
    for (const auto& c : {Case{2, 0, 0, 2}, Case{1, 4, 0, 6}, Case{2, 7, 3, 12}, Case{0, 0, 1, 10}}) {
        setFromHost(*processor, ids::engine, static_cast<float>(c.engine));
        setFromHost(*processor, ids::waveformStyle, static_cast<float>(c.style));
        setFromHost(*processor, ids::waveformStyleV2, static_cast<float>(c.styleV2));
        bar.refresh();
        EXPECT_EQ(bar.styles().getSelectedId(), c.mode + 1);
        EXPECT_EQ(bar.styles().getText(), juce::String(modeLabel(c.mode)));
    }

    // Choosing a style sets the mode through the bridge and tells the host.
    test::HostListener host;
    processor->addListener(&host);
    // Item 6 is mode 5, which becomes the processor's mode and is stored as the last style in the
    // preferences.
    bar.styles().setSelectedId(6, juce::sendNotificationSync); // "TRKTR X-Ray"
    EXPECT_EQ(processor->waveformMode(), 5);
    EXPECT_GT(host.changes, 0);
    processor->removeListener(&host);
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, -1), 5);
}

// Three menus: defaults in the editor, everything switched on in the detached window, and the pin
// entries in each pin state.
TEST_F(Toolbar, MenuOffersEverythingWithTheCurrentStateTickedOrDisabled) {
    {
        // In the editor the menu has no pin entries; at 100% the reset-speed entry is disabled and
        // nothing is ticked but the current style.
        auto& bar = make(false);
        const auto lines = describe(bar.menu());
        const std::vector<std::string> expected{
            "> Waveform engine",
            "100 Freeze waveform",
            "106 Match waveform brightness",
            "107 Multi-track sync",
            "101 Zoom out (-)",
            "102 Zoom in (+)",
            "# Time span: 1x",
            "108 Speed -5%",
            "109 Speed +5%",
            "110 Reset speed to 100% (off)",
            "# Fine speed: 100%",
            "103 Sync to host transport",
            "112 Loop pages in bars (Ctrl-click Sync)",
            "105 Detach waveform",
        };
        EXPECT_EQ(lines, expected);
        const auto menu = bar.menu();
        const auto* styles = subMenuNamed(menu, "Waveform engine");
        ASSERT_NE(styles, nullptr);
        const auto styleLines = describe(*styles);
        ASSERT_EQ(styleLines.size(), 18u);
        EXPECT_EQ(styleLines[0], "# VIR");
        EXPECT_EQ(styleLines[1], "1 VIR OG ZORUVER *");
        EXPECT_EQ(styleLines[17], "13 djay Spectral Density");
    }
    {
        // Everything on, the deepest zoom, the slowest speed, pinned to the top.
        auto& bar = make(true);
        // Mode 12 is the last style row, "13 djay Spectral Density", which the ticked sub-menu
        // line below checks.
        processor->selectWaveformMode(12);
        for (const char* id : {ids::freeze, ids::brightnessSync, ids::stemMode}) setFromHost(*processor, id, 1.0f);
        loopPage();
        // With the loop page from the line above, deep zoom 2 is the "1 beat" limit, so zoom-in is
        // disabled; speed 50 disables "Speed -5%".
        setZoom(0, 2);
        visual().speedPct.exchange(50);
        visual().pinned.exchange(true);
        visual().pinTop.exchange(true);
        const auto lines = describe(bar.menu());
        const std::vector<std::string> expected{
            "> Waveform engine",
            "100 Freeze waveform *",
            "106 Match waveform brightness *",
            "107 Multi-track sync *",
            "101 Zoom out (-)",
            "102 Zoom in (+) (off)",
            "# Zoom: 4x (audio cycles)",
            "108 Speed -5% (off)",
            "109 Speed +5%",
            "110 Reset speed to 100%",
            "# Fine speed: 50%",
            "103 Sync to host transport *",
            "112 Loop pages in bars (Ctrl-click Sync) *",
            "104 Unpin from top *",
            "105 Detach waveform",
        };
        EXPECT_EQ(lines, expected);
        const auto menu = bar.menu();
        EXPECT_EQ(describe(*subMenuNamed(menu, "Waveform engine"))[17], "13 djay Spectral Density *");
    }
    {
        auto& bar = make(true);
        struct Case {
            bool pinned, inPlace, top;
            std::vector<std::string> pinLines;
        };
        const Case cases[] = {
            {false, false, false, {"104 Pin to nearest edge", "111 Pin in place (Ctrl-click pin)"}},
            {true, true, false, {"104 Unpin *"}},
            {true, false, false, {"104 Unpin from bottom *"}},
        };
        // Zoom 4 and speed 200 are the other ends: zoom-out and "Speed +5%" are disabled in every
        // pin case.
        visual().speedPct.exchange(200);
        setZoom(4, 0);
        for (const auto& c : cases) {
            visual().pinned.exchange(c.pinned);
            visual().pinInPlace.exchange(c.inPlace);
            visual().pinTop.exchange(c.top);
            const auto lines = describe(bar.menu());
            EXPECT_EQ(lines[4], "101 Zoom out (-) (off)");
            EXPECT_EQ(lines[6], "# Time span: 16x");
            EXPECT_EQ(lines[8], "109 Speed +5% (off)");
            EXPECT_EQ(lines[10], "# Fine speed: 200%");
            // The pin entries sit between the fine-speed section's end (index 13) and the last
            // line, "Detach waveform". Unpinned they are two entries; pinned, one ticked "Unpin"
            // entry naming where.
            const std::vector<std::string> pinLines(lines.begin() + 13, lines.end() - 1);
            EXPECT_EQ(pinLines, c.pinLines);
        }
    }
}

// Each case starts from a fresh processor, applies `before`, performs one menu id and checks what
// the host was told and what changed.
TEST_F(Toolbar, EveryMenuActionChangesWhatItSaysAndTellsTheHostAboutParameters) {
    struct Case {
        const char* name;
        bool inDetachedWindow;
        // Runs after make and before the toolbar's refresh, so the toolbar starts from the state
        // it sets.
        std::function<void(Toolbar&)> before;
        int id;
        // Deep zoom, speed, pinning and the detached window are view state only, so their cases
        // expect no host changes.
        std::vector<std::string> hostSees; // parameter changes, in order
        std::function<void(Toolbar&)> check;
    };
    auto nothing = [](Toolbar&) {};
    // Mode 1 selects mode 0, the default, so the host hears nothing. Zoom in from the start goes
    // into audio cycles (deep zoom 1) and not the zoom parameter. Speed moves in steps of 5 held
    // within 50..200: 52 slower gives 50, 198 faster gives 200, and 400 faster also gives 200.
    const Case cases[] = {
        {"mode 1", false, nothing, 1, {}, [](Toolbar& t) { EXPECT_EQ(t.processor->waveformMode(), 0); }},
        {"mode 2", false, nothing, 2, {"engine=1"}, [](Toolbar& t) { EXPECT_EQ(t.processor->waveformMode(), 1); }},
        {"mode 7", false, nothing, 7, {"waveformStyle=4"},
         [](Toolbar& t) { EXPECT_EQ(t.processor->waveformMode(), 6); }},
        {"mode 13", false, nothing, 13, {"waveformStyleV2=3"},
         [](Toolbar& t) { EXPECT_EQ(t.processor->waveformMode(), 12); }},
        {"freeze on", false, nothing, 100, {"freeze=1"}, [](Toolbar& t) { EXPECT_TRUE(t.visual().freeze.load()); }},
        {"freeze off", false, [](Toolbar& t) { setFromHost(*t.processor, ids::freeze, 1.0f); }, 100, {"freeze=0"},
         [](Toolbar& t) { EXPECT_FALSE(t.visual().freeze.load()); }},
        {"zoom out", false, nothing, 101, {"zoom=1"}, [](Toolbar& t) { EXPECT_EQ(t.visual().zoom.load(), 1); }},
        {"zoom in", false, nothing, 102, {}, [](Toolbar& t) { EXPECT_EQ(t.visual().deepZoom.load(), 1); }},
        {"sync on", false, nothing, 103, {"transportSync=1"},
         [](Toolbar& t) { EXPECT_TRUE(t.visual().transportSync.load()); }},
        {"sync off ends loop pages", false, [](Toolbar& t) { t.loopPage(); }, 103, {"transportSync=0"},
         [](Toolbar& t) { EXPECT_FALSE(t.visual().loopMode.load()); }},
        {"pin from the editor", false, nothing, 104, {}, [](Toolbar& t) { EXPECT_FALSE(t.visual().pinned.load()); }},
        {"pin to an edge", true, nothing, 104, {},
         [](Toolbar& t) {
             EXPECT_TRUE(t.visual().pinned.load());
             EXPECT_FALSE(t.visual().pinInPlace.load());
         }},
        {"unpin from in place", true,
         [](Toolbar& t) {
             t.visual().pinned.exchange(true);
             t.visual().pinInPlace.exchange(true);
         },
         104, {},
         [](Toolbar& t) {
             EXPECT_FALSE(t.visual().pinned.load());
             EXPECT_FALSE(t.visual().pinInPlace.load());
         }},
        {"detach", false, nothing, 105, {},
         [](Toolbar& t) {
             EXPECT_TRUE(t.processor->detachedController()->isOpen());
             EXPECT_EQ(t.toolbar->button(ButtonId::detach).getTitle(), "Reattach waveform");
             EXPECT_EQ(t.toolbar->button(ButtonId::detach).getTooltip(), "Return the waveform to this editor");
             EXPECT_TRUE(t.toolbar->button(ButtonId::detach).getToggleState());
         }},
        {"reattach", false, [](Toolbar& t) { t.processor->detachedController()->open(); }, 105, {},
         [](Toolbar& t) { EXPECT_FALSE(t.processor->detachedController()->isOpen()); }},
        {"reattach from the window", true, [](Toolbar& t) { t.processor->detachedController()->open(); }, 105, {},
         [](Toolbar& t) {
             // Closed by a posted call, not under the click.
             EXPECT_TRUE(t.processor->detachedController()->isOpen());
             // The close is posted, so the message loop is pumped until the window shuts or two
             // seconds pass.
             testhost::pumpUntil([&] { return !t.processor->detachedController()->isOpen(); }, 2s);
             EXPECT_FALSE(t.processor->detachedController()->isOpen());
         }},
        {"brightness", false, nothing, 106, {"brightnessSync=1"},
         [](Toolbar& t) { EXPECT_TRUE(t.visual().brightnessSync.load()); }},
        {"multi-track", false, nothing, 107, {"stemMode=1"},
         [](Toolbar& t) { EXPECT_TRUE(t.visual().stemMode.load()); }},
        {"slower", false, [](Toolbar& t) { t.visual().speedPct.exchange(52); }, 108, {},
         [](Toolbar& t) { EXPECT_EQ(t.visual().speedPct.load(), 50); }},
        {"slower at the slowest", false, [](Toolbar& t) { t.visual().speedPct.exchange(50); }, 108, {},
         [](Toolbar& t) { EXPECT_EQ(t.visual().speedPct.load(), 50); }},
        {"faster", false, [](Toolbar& t) { t.visual().speedPct.exchange(198); }, 109, {},
         [](Toolbar& t) { EXPECT_EQ(t.visual().speedPct.load(), 200); }},
        {"faster from out of range", false, [](Toolbar& t) { t.visual().speedPct.exchange(400); }, 109, {},
         [](Toolbar& t) { EXPECT_EQ(t.visual().speedPct.load(), 200); }},
        {"normal speed", false, [](Toolbar& t) { t.visual().speedPct.exchange(135); }, 110, {},
         [](Toolbar& t) {
             EXPECT_EQ(t.visual().speedPct.load(), 100);
             EXPECT_EQ(t.toolbar->speed().getValue(), 100.0);
         }},
        {"pin in place from the editor", false, nothing, 111, {},
         [](Toolbar& t) { EXPECT_FALSE(t.visual().pinned.load()); }},
        {"pin in place", true, nothing, 111, {},
         [](Toolbar& t) {
             EXPECT_TRUE(t.visual().pinned.load());
             EXPECT_TRUE(t.visual().pinInPlace.load());
         }},
        {"loop pages on", false, nothing, 112, {"transportSync=1"},
         [](Toolbar& t) {
             EXPECT_TRUE(t.visual().loopMode.load());
             EXPECT_TRUE(t.visual().transportSync.load());
         }},
        {"loop pages off keeps sync", false, [](Toolbar& t) { t.loopPage(); }, 112, {},
         [](Toolbar& t) {
             EXPECT_FALSE(t.visual().loopMode.load());
             EXPECT_TRUE(t.visual().transportSync.load());
         }},
        {"stale loop mode without sync", false, [](Toolbar& t) { t.visual().loopMode.exchange(true); }, 112,
         {"transportSync=1"},
         [](Toolbar& t) {
             EXPECT_TRUE(t.visual().loopMode.load());
             EXPECT_TRUE(t.visual().transportSync.load());
         }},
        {"dismissed", false, nothing, 0, {}, [](Toolbar& t) { EXPECT_EQ(t.visual().speedPct.load(), 100); }},
        {"unknown", false, nothing, 99, {}, [](Toolbar& t) { EXPECT_EQ(t.processor->waveformMode(), 0); }},
        {"unknown style", false, nothing, 14, {}, [](Toolbar& t) { EXPECT_EQ(t.processor->waveformMode(), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown then SetUp gives each case a new processor and toolbar; the old toolbar is
        // reset before the old processor goes.
        TearDown();
        preferences.file().deleteFile(); // no remembered style from the case before
        SetUp();
        auto& bar = make(c.inDetachedWindow);
        c.before(*this);
        bar.refresh();
        // Attached after `before` and the refresh, so only changes from the action itself are
        // logged.
        HostLog host;
        processor->addListener(&host);
        bar.performMenuAction(c.id);
        processor->removeListener(&host);
        EXPECT_EQ(host.changes, c.hostSees);
        c.check(*this);
        // The toolbar shows the outcome at once.
        EXPECT_EQ(bar.button(ButtonId::freeze).getToggleState(), visual().freeze.load());
        EXPECT_EQ(bar.button(ButtonId::sync).getToggleState(), visual().transportSync.load());
        // The slider shows the stored speed held within 50..200.
        EXPECT_EQ(bar.speed().getValue(), std::clamp(visual().speedPct.load(), 50, 200));
    }
}

// Clicks each button through the button itself rather than the menu, with and without the command
// modifier.
TEST_F(Toolbar, ButtonsActOnTheirClickAndACommandClickOnSyncTogglesLoopPages) {
    auto& bar = make(true);
    HostLog host;
    processor->addListener(&host);
    // Setting downModifiers stands in for holding the command key during the click; the toolbar
    // reads and clears it.
    const auto click = [&](ButtonId id, bool command = false) {
        auto& b = bar.button(id);
        if (command) b.downModifiers = juce::ModifierKeys(juce::ModifierKeys::commandModifier);
        b.triggerClick();
        testhost::pumpUntil([] { return false; }, 20ms); // triggerClick posts the click
    };

    click(ButtonId::freeze);
    click(ButtonId::brightness);
    click(ButtonId::multiTrack);
    click(ButtonId::zoomOut);
    click(ButtonId::zoomOut);
    click(ButtonId::zoomIn);
    click(ButtonId::sync);
    click(ButtonId::sync);
    // Two zoom-outs take zoom from 0 to 1 and 2, and one zoom-in back to 1; the two sync clicks
    // turn it on and off.
    const std::vector<std::string> plain{"freeze=1",        "brightnessSync=1", "stemMode=1",     "zoom=1",
                                         "zoom=2",          "zoom=1",           "transportSync=1", "transportSync=0"};
    EXPECT_EQ(host.changes, plain);
    EXPECT_TRUE(bar.button(ButtonId::freeze).getToggleState());
    EXPECT_FALSE(bar.button(ButtonId::sync).getToggleState());

    // Command-click: loop pages on, with transport sync; again: off, sync stays on.
    host.changes.clear();
    click(ButtonId::sync, true);
    EXPECT_TRUE(visual().loopMode.load());
    EXPECT_TRUE(visual().transportSync.load());
    // Cleared after being read, so a later plain click on the same button is not taken as a
    // command-click.
    EXPECT_EQ(bar.button(ButtonId::sync).downModifiers, juce::ModifierKeys()); // cleared once read
    click(ButtonId::sync, true);
    EXPECT_FALSE(visual().loopMode.load());
    EXPECT_TRUE(visual().transportSync.load());
    EXPECT_TRUE(bar.button(ButtonId::sync).getToggleState());
    // A plain click that turns sync off ends loop mode too.
    click(ButtonId::sync, true);
    click(ButtonId::sync);
    EXPECT_FALSE(visual().transportSync.load());
    EXPECT_FALSE(visual().loopMode.load());
    EXPECT_EQ(host.changes, (std::vector<std::string>{"transportSync=1", "transportSync=0"}));

    // Pin: plain to the nearest edge, command-click in place; clicking again unpins.
    click(ButtonId::pin);
    EXPECT_TRUE(visual().pinned.load());
    EXPECT_FALSE(visual().pinInPlace.load());
    click(ButtonId::pin);
    EXPECT_FALSE(visual().pinned.load());
    // The callback is set only after the two plain clicks, so the count covers just the
    // command-click pin.
    int pinCalls = 0;
    bar.onPinChanged = [&] { ++pinCalls; };
    click(ButtonId::pin, true);
    EXPECT_TRUE(visual().pinned.load());
    EXPECT_TRUE(visual().pinInPlace.load());
    EXPECT_EQ(pinCalls, 1);
    EXPECT_EQ(bar.button(ButtonId::pin).downModifiers, juce::ModifierKeys());

    // The speed bar writes the speed as it moves; double-click goes back to 100.
    bar.speed().setValue(73.0, juce::sendNotificationSync);
    EXPECT_EQ(visual().speedPct.load(), 73);
    EXPECT_TRUE(bar.speed().isDoubleClickReturnEnabled());
    EXPECT_EQ(bar.speed().getDoubleClickReturnValue(), 100.0);
    EXPECT_EQ(bar.speed().getMinimum(), 50.0);
    EXPECT_EQ(bar.speed().getMaximum(), 200.0);
    EXPECT_EQ(bar.speed().getInterval(), 1.0);
    EXPECT_EQ(bar.speed().getTextFromValue(73.0), "73%");
    processor->removeListener(&host);
}

// Runs once with the toolbar off screen and once on the desktop, then uses the last toolbar after
// its processor is destroyed.
TEST_F(Toolbar, HostChangesShowAtTheNextRefreshAndARefusedClickIsUndone) {
    // The toolbar refreshes itself about 30 times a second: on the display's
    // refreshes when it is in a window, by its timer when it is in none.
    for (const bool inWindow : {false, true}) {
        SCOPED_TRACE(inWindow ? "in a window" : "in no window");
        // The second pass reuses the processor the first pass left with freeze on and zoom 3, so
        // both are reset before the new toolbar is built.
        setFromHost(*processor, ids::freeze, 0.0f);
        setFromHost(*processor, ids::zoom, 0.0f);
        auto& bar = make();
        if (inWindow) {
            bar.addToDesktop(0);
            bar.setVisible(true);
        }
        setFromHost(*processor, ids::freeze, 1.0f);
        setFromHost(*processor, ids::zoom, 3.0f);
        EXPECT_FALSE(bar.button(ButtonId::freeze).getToggleState()); // not before a refresh
        EXPECT_TRUE(testhost::pumpUntil([&] { return bar.button(ButtonId::freeze).getToggleState(); }, 2s));
        // Zoom 3 shows as 1/2^3 of the time span.
        EXPECT_EQ(bar.zoomLevel().getText(), "1/8x");
        // Later changes follow too, once the display's refreshes took over.
        testhost::pumpFor(250ms);
        setFromHost(*processor, ids::freeze, 0.0f);
        EXPECT_TRUE(testhost::pumpUntil([&] { return !bar.button(ButtonId::freeze).getToggleState(); }, 2s));
        setFromHost(*processor, ids::freeze, 1.0f);
        EXPECT_TRUE(testhost::pumpUntil([&] { return bar.button(ButtonId::freeze).getToggleState(); }, 2s));
    }
    // The toolbar from the second pass, still on the desktop.
    auto& bar = *toolbar;

    // After the processor is gone the bridge refuses parameter changes: the
    // button falls back to what the state says; view settings still work.
    auto state = processor->visualState();
    processor.reset();
    auto& freeze = bar.button(ButtonId::freeze);
    freeze.triggerClick();
    testhost::pumpFor(20ms);
    // The refused click leaves the button on, matching freeze still being true in the state from
    // the last pass.
    EXPECT_TRUE(freeze.getToggleState());
    EXPECT_TRUE(state->freeze.load());
    // Speed is a view setting held in the visual state, so it still steps: 100 becomes 105.
    bar.performMenuAction(109);
    EXPECT_EQ(state->speedPct.load(), 105);
    bar.performMenuAction(105); // the controller went with the processor: nothing opens
    EXPECT_EQ(bar.button(ButtonId::detach).getTitle(), "Detach waveform");
    // Taken off the desktop and destroyed here; TearDown then finds no processor and skips closing
    // the detached window.
    bar.removeFromDesktop();
    toolbar.reset();
}

// Opens the real menu twice: once dismissed normally, once with the toolbar destroyed while the
// menu is still up.
TEST_F(Toolbar, MenuResultAfterTheToolbarIsGoneIsIgnored) {
    auto& bar = make();
    bar.addToDesktop(0);
    bar.setVisible(true);
    // The menu is shown asynchronously; its result comes back through the message loop, hence the
    // pumping around dismissal.
    bar.showMenu();
    EXPECT_TRUE(bar.menuOpen());
    testhost::pumpFor(50ms);
    juce::PopupMenu::dismissAllActiveMenus();
    testhost::pumpFor(50ms);
    EXPECT_FALSE(bar.menuOpen()); // dismissed: id 0, nothing done
    EXPECT_EQ(visual().speedPct.load(), 100);

    bar.showMenu();
    // Destroyed while the menu is open; after the dismissal is pumped, the speed still being 100
    // shows the late result was not acted on.
    toolbar.reset(); // gone while its menu is open
    juce::PopupMenu::dismissAllActiveMenus();
    testhost::pumpFor(50ms);
    EXPECT_EQ(visual().speedPct.load(), 100);
}

// The probe's own reference sets a baseline; neither toolbar, one on the desktop and one never
// shown, may add a reference while the pointer is not over it.
TEST_F(Toolbar, NoTooltipWindowIsHeldWhileThePointerIsElsewhere) {
    // (The pointer over a toolbar is tested in a window of its own.)
    juce::SharedResourcePointer<juce::TooltipWindow> probe;
    const int users = probe.getReferenceCount();
    auto& first = make();
    first.addToDesktop(0);
    first.setVisible(true);
    WaveformControls second(processor->visualState(), processor->controlBridge(), processor->detachedController(),
                            true);
    testhost::pumpFor(50ms);
    EXPECT_FALSE(first.holdsTooltipWindow());
    EXPECT_FALSE(second.holdsTooltipWindow());
    EXPECT_EQ(probe.getReferenceCount(), users);
}

TEST_F(Toolbar, LayoutGivesWayFromTheRightAsTheToolbarNarrows) {
    using Layout = std::vector<std::pair<std::string, juce::Rectangle<int>>>;
    // Visible children only, named by title or else by name, and sorted by x so the order does not
    // depend on child order.
    const auto layoutOf = [](WaveformControls& bar) {
        Layout out;
        for (auto* child : bar.getChildren())
            if (child->isVisible())
                out.emplace_back((child->getTitle().isNotEmpty() ? child->getTitle() : child->getName()).toStdString(),
                                 child->getBounds());
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.getX() < b.second.getX(); });
        return out;
    };
    const auto button = [](const char* name, int x) { return std::pair{std::string(name), juce::Rectangle<int>(x, 0, 26, 26)}; };
    // Six controls sharing the right edge, each slot wide less one pixel on each side. At width
    // 120 with slot 20 the menu button starts at 120 - 6*20 + 1 = 1, 18 wide, and sync at 101; at
    // 491 with slot 28 the first starts at 324.
    const auto compact = [&](int slot, int right) {
        Layout l;
        const char* names[] = {"Waveform controls", "Freeze waveform", "Match waveform brightness", "Zoom out", "Zoom in",
                               "Sync to host transport"};
        for (int i = 0; i < 6; ++i)
            l.emplace_back(names[i], juce::Rectangle<int>(right - (6 - i) * slot + 1, 0, slot - 2, 26));
        return l;
    };
    // The full row is 491 pixels wide without pin (detach ends at left + 491) and 519 with it,
    // kept against the right edge: width 492 gives left 0, 531 gives 39, and 532 with pin gives
    // 532 - 520 = 12.
    const auto full = [&](int left, bool pin) {
        Layout l{{"Waveform engine", {left + 1, 0, 208, 26}},
                 button("Freeze waveform", left + 211),
                 button("Match waveform brightness", left + 239),
                 button("Multi-track sync", left + 267),
                 button("Zoom out", left + 295),
                 {"Waveform zoom level", {left + 323, 0, 38, 26}},
                 button("Zoom in", left + 363),
                 {"Fine speed", {left + 391, 0, 44, 26}},
                 button("Sync to host transport", left + 437)};
        if (pin) l.push_back(button("Pin to screen edge", left + 465));
        l.push_back(button("Detach waveform", left + (pin ? 493 : 465)));
        return l;
    };
    struct Case {
        int width;
        bool inDetachedWindow;
        Layout layout;
    };
    // Below 120 only the menu button stays, 26 wide and 27 in from the right: 110 gives 83. The
    // detached window adds the pin button, so it keeps the compact row until 532, where the editor
    // has been full since 492.
    const Case cases[] = {
        {110, false, {button("Waveform controls", 83)}},
        {119, false, {button("Waveform controls", 92)}},
        {120, false, compact(20, 120)},
        {491, false, compact(28, 491)},
        {492, false, full(0, false)},
        {531, false, full(39, false)},
        {532, false, full(40, false)},
        {110, true, {button("Waveform controls", 83)}},
        {119, true, {button("Waveform controls", 92)}},
        {120, true, compact(20, 120)},
        {491, true, compact(28, 491)},
        {492, true, compact(28, 492)},
        {531, true, compact(28, 531)},
        {532, true, full(12, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << (c.inDetachedWindow ? " in the window" : " in the editor"));
        auto& bar = make(c.inDetachedWindow, c.width);
        EXPECT_EQ(layoutOf(bar), c.layout);
    }
    // Narrower than one button: the menu button takes what there is.
    auto& bar = make(false, 10);
    // At width 10 the menu button is 8 wide at x 1, keeping the one-pixel margins.
    EXPECT_EQ(layoutOf(bar), (Layout{{"Waveform controls", {1, 0, 8, 26}}}));
}

} // namespace
} // namespace kelvane

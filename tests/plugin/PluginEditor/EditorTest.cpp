// The plug-in's editor in process, on the real processor: its size (from the
// instance's state, from the preferences, within its limits, remembered on
// close), its title strip, the place of its waveform view, and a view that
// outlives the processor.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "PluginEditor/KelvaneEditor.h"
#include "PluginEditor/TitleStrip.h"
#include "support/FramePublisher.h"
#include "support/Pixels.h"
#include "support/ProcessorFixture.h"
#include "test_host/MessagePump.h"

namespace kelvane {
namespace {

using test::countPixels;
using test::notBlack;
using test::pixelIs;
using namespace std::chrono_literals;

class Editor : public test::ProcessorFixture {
protected:
    // Each test gets a fresh processor, so no state or active editor carries over between tests.
    void SetUp() override { processor = makeProcessor(); }

    std::unique_ptr<KelvaneEditor> openEditor() {
        // The static_cast relies on createEditorIfNeeded returning a KelvaneEditor; deleting it
        // through the unique_ptr clears the processor's active editor.
        std::unique_ptr<KelvaneEditor> editor(static_cast<KelvaneEditor*>(processor->createEditorIfNeeded()));
        return editor;
    }

    std::unique_ptr<KelvaneProcessor> processor;
};

TEST_F(Editor, ProcessorOffersIt) {
    EXPECT_TRUE(processor->hasEditor());
    auto editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(processor->getActiveEditor(), editor.get());
    ASSERT_NE(editor->waveformView(), nullptr);
    EXPECT_EQ(editor->waveformView()->getParentComponent(), editor.get());
    EXPECT_TRUE(editor->isOpaque());
    editor.reset();
    EXPECT_EQ(processor->getActiveEditor(), nullptr);
}

// Both stored values must be non-zero for the instance's size to be used; otherwise the
// preferences apply. Either source is then clamped to 120..8192 by 48..4320, so 9000x10 opens at
// 8192x48 and 50x10 at 120x48.
TEST_F(Editor, OpensAtTheStoredSizeElseTheLastOneWithinItsLimits) {
    struct Case {
        const char* name;
        int stateWidth, stateHeight; // 0: the instance's state holds none
        int prefWidth, prefHeight;   // 0: no preferences file
        int width, height;
    };
    const Case cases[] = {
        {"nothing stored", 0, 0, 0, 0, 900, 250},
        {"last editor size", 0, 0, 1000, 300, 1000, 300},
        {"last size too small", 0, 0, 50, 10, 120, 48},
        {"last size too large", 0, 0, 99999, 99999, 8192, 4320},
        {"negative last size", 0, 0, -5, -300, 120, 48},
        {"instance's size first", 700, 200, 1000, 300, 700, 200},
        {"instance's size clamped", 9000, 10, 1000, 300, 8192, 48},
        {"instance's size without a height", 700, 0, 1000, 300, 1000, 300},
        {"instance's size without a width", 0, 200, 1000, 300, 1000, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closing the editor at the end of each iteration writes its size to the preferences, so
        // the file is deleted first to keep one case from feeding the next.
        preferences.file().deleteFile();
        if (c.prefWidth != 0) {
            writePreference("lastEditorWidth", c.prefWidth);
            writePreference("lastEditorHeight", c.prefHeight);
        }
        auto& visual = *processor->visualState();
        visual.editorWidth.exchange(c.stateWidth);
        visual.editorHeight.exchange(c.stateHeight);

        const auto editor = openEditor();
        EXPECT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(editor->getHeight(), c.height);
        // The instance's state now holds the size it opened at.
        EXPECT_EQ(visual.editorWidth.load(), c.width);
        EXPECT_EQ(visual.editorHeight.load(), c.height);
    }
}

TEST_F(Editor, ResizesWithinItsLimitsAndRemembersTheSizeWhenClosed) {
    auto editor = openEditor();
    EXPECT_TRUE(editor->isResizable());
    const auto* limits = editor->getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 120);
    EXPECT_EQ(limits->getMinimumHeight(), 48);
    EXPECT_EQ(limits->getMaximumWidth(), 8192);
    EXPECT_EQ(limits->getMaximumHeight(), 4320);

    // A host that resizes within the limits (as the VST3 wrapper does).
    juce::Rectangle<int> wanted(0, 0, 20, 100000);
    // checkBounds clamps a 20x100000 request up to the minimum width (120) and down to the maximum
    // height (4320).
    juce::Rectangle<int> bounds = wanted;
    editor->getConstrainer()->checkBounds(bounds, editor->getBounds(), {}, false, false, false, false);
    EXPECT_EQ(bounds.getWidth(), 120);
    EXPECT_EQ(bounds.getHeight(), 4320);

    editor->setSize(640, 480);
    auto& visual = *processor->visualState();
    // A resize updates the instance's state at once, while the preferences stay untouched until
    // the editor closes.
    EXPECT_EQ(visual.editorWidth.load(), 640);
    EXPECT_EQ(visual.editorHeight.load(), 480);
    EXPECT_EQ(Preferences::get("lastEditorWidth", 0), 0); // not before it closes

    // Counts preference writes across the close, so width and height must be saved together in
    // exactly one write.
    const int writes = Preferences::writes.load();
    editor.reset();
    EXPECT_EQ(Preferences::writes.load(), writes + 1); // both values in one write
    EXPECT_EQ(Preferences::get("lastEditorWidth", 0), 640);
    EXPECT_EQ(Preferences::get("lastEditorHeight", 0), 480);

    // A new instance (nothing in its state) opens at the remembered size.
    auto other = makeProcessor();
    // other's state holds no size, so its editor falls back to the 640x480 just written to the
    // preferences.
    std::unique_ptr<juce::AudioProcessorEditor> next(other->createEditorIfNeeded());
    EXPECT_EQ(next->getWidth(), 640);
    EXPECT_EQ(next->getHeight(), 480);
}

TEST_F(Editor, TitleStripNamesThePlugInWhenThereIsRoomForIt) {
    // 696 is the narrowest width that shows the title. Below it, the 181-pixel strip left of the
    // toolbar (695 - 514) must stay entirely black.
    for (int width : {695, 696, 1200}) {
        SCOPED_TRACE(width);
        auto editor = openEditor();
        editor->setSize(width, 120);
        const auto picture = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        // The title area starts at x = 10 and ends 524 pixels before the right edge, for example
        // 172 pixels wide at 696.
        const int title = countPixels(picture, {10, 2, width - 524, 28},
                                      test::greyTextLike(juce::Colour(0xffb9b9b9)));
        if (width < 696)
            EXPECT_EQ(countPixels(picture, {0, 0, width - 514, 31}, notBlack), 0); // left of the toolbar
        else
            EXPECT_GT(title, 30);
        // The rule under the strip, the black gap, then the view one pixel in.
        for (int x : {0, width / 2, width - 1}) {
            // Row 31 holds the rule and row 32 is black; the view starts at row 34 and leaves one
            // column free on each side and one row at the bottom.
            EXPECT_TRUE(pixelIs(picture, x, 31, juce::Colour(0xff191919), 0)) << x;
            EXPECT_TRUE(pixelIs(picture, x, 32, juce::Colours::black, 0)) << x;
        }
        // At 696 wide this is (1, 34, 694, 85).
        EXPECT_EQ(editor->waveformView()->getBounds(), juce::Rectangle<int>(1, 34, width - 2, 120 - 35));
        EXPECT_EQ(editor->toolbar().getBounds(), titleStrip::toolbarBounds(width));
        EXPECT_TRUE(editor->toolbar().isVisible());
    }
}

// At 800x200 the view's requested size is 800 - 2 by 200 - 35, that is 798x165.
TEST_F(Editor, ViewFillsTheAreaUnderTheStripAndWaitsForAudio) {
    auto editor = openEditor();
    editor->setSize(800, 200);
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto* view = editor->waveformView();
    view->present();
    auto& visual = *processor->visualState();
    EXPECT_EQ(visual.viewCount.load(), 1);
    EXPECT_EQ(visual.requestedWidth.load(), 798);
    EXPECT_EQ(visual.requestedHeight.load(), 165);

    const auto picture = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // "Waiting for audio" in the middle of the view.
    EXPECT_GT(countPixels(picture, {300, 105, 200, 25}, test::greyTextLike(juce::Colour(0xff454545))), 20);

    // Resizing moves the view and updates the request without reopening: 300x100 gives 298x65.
    editor->setSize(300, 100);
    EXPECT_EQ(view->getBounds(), juce::Rectangle<int>(1, 34, 298, 65));
    EXPECT_EQ(visual.requestedWidth.load(), 298);
    EXPECT_EQ(visual.requestedHeight.load(), 65);

    editor->removeFromDesktop();
    editor.reset();
    EXPECT_EQ(visual.viewCount.load(), 0);
}

// The view is built only from the visual state, with no editor or processor reference, which is
// what lets it outlive both.
TEST_F(Editor, WaveformViewKeepsItsFrameAfterTheProcessorIsGone) {
    // A view outside the editor (as in a floating window) may outlive the
    // processor: it shares only the visual state.
    auto view = std::make_unique<WaveformView>(processor->visualState());
    view->setBounds(0, 0, 240, 80);
    view->addToDesktop(0);
    view->setVisible(true);
    // The test continues only if publishing a solid 240x80 frame returns non-zero.
    ASSERT_NE(test::publishSolid(*processor->visualState(), 240, 80, juce::Colours::teal), 0u);
    view->present();

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
        editor->addToDesktop(0);
        editor->setVisible(true);
        testhost::pumpFor(50ms);
        editor->removeFromDesktop();
    }
    // The processor is destroyed while the view is still on the desktop.
    processor.reset();

    testhost::pumpFor(50ms); // display refreshes keep presenting
    view->present();
    const auto picture = view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f);
    // The centre pixel still shows the teal frame published before the processor went away.
    EXPECT_TRUE(pixelIs(picture, 120, 40, juce::Colours::teal));
    view->removeFromDesktop();
    view.reset();
}

// The toolbar is 504 wide where the editor has room, with its left edge at W - 509 (391 at 900).
// Otherwise it shrinks to W - 10 with a 5-pixel inset, so 502 gives 492.
TEST(TitleStripLayout, ToolbarSitsRightAlignedAtMost504Wide) {
    struct Case {
        int editorWidth;
        juce::Rectangle<int> toolbar;
    };
    const Case cases[] = {
        {900, {391, 3, 504, 26}},
        {514, {5, 3, 504, 26}},
        {502, {5, 3, 492, 26}},
        {120, {5, 3, 110, 26}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editorWidth);
        EXPECT_EQ(titleStrip::toolbarBounds(c.editorWidth), c.toolbar);
    }
    EXPECT_EQ(titleStrip::viewBounds(900, 250), juce::Rectangle<int>(1, 34, 898, 215));
    // Sizes that would go negative (1 - 2 and 20 - 35) come out as zero.
    EXPECT_EQ(titleStrip::viewBounds(1, 20), juce::Rectangle<int>(1, 34, 0, 0));
}

} // namespace
} // namespace kelvane

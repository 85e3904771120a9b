// The built bundle's editor in real host windows while audio plays: opened
// through JUCE's VST3 hosting, and through our own VST3 host, which can
// release the audio component before it closes the editor. Pixels come from
// the X server, embedded editor window included.
#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "support/EditorShot.h"
#include "test_host/EditorWindow.h"
#include "test_host/HostedPlugin.h"
#include "test_host/MessagePump.h"
#include "test_host/RealtimePlayer.h"
#include "test_host/ScreenCapture.h"
#include "test_host/SongPlayHead.h"
#include "test_host/Vst3Plugin.h"
#include "test_host/XErrorTrap.h"

namespace {

using namespace kelvane::testhost;
using namespace kelvane::test;
using namespace std::chrono_literals;

const juce::File bundle{juce::String(KELVANE_VST3_BUNDLE)};

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Waits until the component shows the editor's strip on screen and its view
// passes `viewTest`; the last screenshot in `shot`.
// On failure says what the last attempt saw and keeps its screenshot.
bool waitForShot(juce::Component& component, juce::Image& shot, const std::function<bool(const juce::Image&)>& viewTest) {
    juce::String why;
    const bool shown = pumpUntil(
        [&] {
            juce::String error;
            const auto captured = captureOnScreen(component, error);
            if (!captured) {
                why = "no capture: " + error;
                return false;
            }
            shot = *captured;
            why = showsTitleStrip(shot) ? "the view is not as expected" : "no title strip";
            return showsTitleStrip(shot) && viewTest(shot);
        },
        20s);
    if (!shown) {
        const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("bundle-editor", ".png");
        if (shot.isValid()) writePng(shot, file);
        ADD_FAILURE() << why << " (" << component.getWidth() << " x " << component.getHeight()
                      << ", on screen " << (component.isShowing() ? "yes" : "no") << ")"
                      << (shot.isValid() ? " last screenshot: " + file.getFullPathName() : juce::String());
    }
    return shown;
}

// The strip and a painted view (the waiting message or a waveform).
bool waitForStrip(juce::Component& component, juce::Image& shot) { return waitForShot(component, shot, viewIsPainted); }

// The strip and the live waveform.
bool waitForWaveform(juce::Component& component, juce::Image& shot) {
    return waitForShot(component, shot, showsWaveform);
}

class BundleEditor : public ::testing::Test {
protected:
    void SetUp() override {
        preferencesFile().deleteFile();
        xErrors = xErrorCount();
    }
    void TearDown() override {
        preferencesFile().deleteFile();
        EXPECT_EQ(xErrorCount(), xErrors);
    }

    // HOME is a temporary folder for this process (see TestMain.cpp).
    static juce::File preferencesFile() {
        return juce::File("~/.config").getChildFile("Kelvane").getChildFile("preferences.settings");
    }

    static void writePreferences(int width, int height) {
        ASSERT_TRUE(preferencesFile().getParentDirectory().createDirectory());
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile properties(preferencesFile(), options);
        properties.setValue("lastEditorWidth", width);
        properties.setValue("lastEditorHeight", height);
        ASSERT_TRUE(properties.save());
    }

    static int preference(const char* key) {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return juce::PropertiesFile(preferencesFile(), options).getIntValue(key, 0);
    }

    int xErrors = 0;
};

TEST_F(BundleEditor, OpensAndClosesInJucesHostWhileAudioPlays) {
    PluginHost host;
    juce::String error;
    auto plugin = host.load(bundle, kRate, kBlock, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_TRUE(plugin->hasEditor());
    plugin->prepareToPlay(kRate, kBlock);
    {
        RealtimePlayer player(kRate, kBlock, 2, [&plugin](float* const* channels, int count, int frames) {
            juce::AudioBuffer<float> buffer(channels, count, frames);
            juce::MidiBuffer midi;
            plugin->processBlock(buffer, midi);
        });
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
            EditorWindow window("Kelvane", std::move(editor));
            EXPECT_EQ(window.editor().getWidth(), 900); // no size remembered yet
            EXPECT_EQ(window.editor().getHeight(), 250);
            juce::Image shot;
            EXPECT_TRUE(waitForStrip(window.editor(), shot));
        }
        EXPECT_GT(player.framesPlayed(), 0u);
    }
    plugin->releaseResources();
    plugin.reset(); // the processor goes after its last editor
    // Each closing editor left its size for the next instance.
    EXPECT_EQ(preference("lastEditorWidth"), 900);
    EXPECT_EQ(preference("lastEditorHeight"), 250);
}

TEST_F(BundleEditor, HostMayReleaseTheProcessorBeforeOrAfterClosingTheEditor) {
    for (int round = 0; round < 8; ++round) {
        const bool processorFirst = round % 2 == 0;
        SCOPED_TRACE(processorFirst ? "processor released first" : "editor closed first");
        SCOPED_TRACE(round);
        juce::String error;
        auto plugin = Vst3Plugin::load(bundle, error);
        ASSERT_NE(plugin, nullptr) << error;
        ASSERT_TRUE(plugin->startProcessing(kRate, kBlock));
        auto player = std::make_unique<RealtimePlayer>(
            kRate, kBlock, 2, [&plugin](float* const* channels, int, int frames) { plugin->process(channels, frames); });

        auto editor = plugin->openEditor(error);
        ASSERT_NE(editor, nullptr) << error;
        juce::Image shot;
        EXPECT_TRUE(waitForStrip(*editor, shot));

        if (processorFirst) {
            EXPECT_TRUE(waitForWaveform(*editor, shot));
            player.reset(); // the host stops its audio, then lets the processor go
            plugin->releaseComponent();
            pumpFor(100ms);
            EXPECT_TRUE(waitForWaveform(*editor, shot)); // the editor still shows the last frame
            editor.reset();
        } else {
            editor.reset();
            pumpFor(50ms);
            player.reset();
            plugin->releaseComponent();
        }
        plugin.reset();
    }
}

TEST_F(BundleEditor, SizeIsClampedByThePlugInAndRememberedForTheNextInstance) {
    writePreferences(1000, 300);
    juce::String error;
    {
        auto plugin = Vst3Plugin::load(bundle, error);
        ASSERT_NE(plugin, nullptr) << error;
        auto editor = plugin->openEditor(error);
        ASSERT_NE(editor, nullptr) << error;
        EXPECT_EQ(editor->viewSize(), juce::Rectangle<int>(1000, 300));
        EXPECT_EQ(editor->getBounds().withZeroOrigin(), juce::Rectangle<int>(1000, 300));

        // The host asks for sizes beyond the editor's limits, then a fair one.
        EXPECT_EQ(editor->resizeFromHost(50, 20), juce::Rectangle<int>(120, 48));
        EXPECT_EQ(editor->viewSize(), juce::Rectangle<int>(120, 48));
        EXPECT_EQ(editor->resizeFromHost(1111, 333), juce::Rectangle<int>(1111, 333));
        juce::Image shot;
        EXPECT_TRUE(waitForStrip(*editor, shot));
        EXPECT_EQ(shot.getWidth(), 1111);

        editor.reset();
        EXPECT_EQ(preference("lastEditorWidth"), 1111);
        EXPECT_EQ(preference("lastEditorHeight"), 333);
    }
    // A new instance opens at the remembered size.
    auto plugin = Vst3Plugin::load(bundle, error);
    ASSERT_NE(plugin, nullptr) << error;
    auto editor = plugin->openEditor(error);
    ASSERT_NE(editor, nullptr) << error;
    EXPECT_EQ(editor->viewSize(), juce::Rectangle<int>(1111, 333));
}

// Grey label text in the box where the view names lane `lane` of `lanes`,
// in an editor screenshot (the view sits at (1, 34) under the title strip).
int labelPixels(const juce::Image& shot, int lane, int lanes) {
    const int viewHeight = shot.getHeight() - 35;
    const int top = 34 + juce::roundToInt(lane * static_cast<double>(viewHeight) / lanes) + 2;
    int count = 0;
    for (int y = top; y < top + 12; ++y)
        for (int x = 5; x < 165; ++x) count += greyish(shot.getPixelAt(x, y), 0x50, 0xc0) ? 1 : 0;
    return count;
}

// Two instances on two tracks of a host, the first stacking the second: each
// lane is labelled with the name the host gives its track, and follows a
// rename.
TEST_F(BundleEditor, StackedLanesCarryTheTrackNamesTheHostGives) {
    PluginHost host;
    juce::String error;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> tracks;
    std::vector<std::unique_ptr<SongPlayHead>> heads;
    for (const char* name : {"Drums", "Bass"}) {
        tracks.push_back(host.load(bundle, kRate, kBlock, error));
        ASSERT_NE(tracks.back(), nullptr) << error;
        tracks.back()->updateTrackProperties({name, juce::Colours::orange});
        heads.push_back(std::make_unique<SongPlayHead>(kRate));
        tracks.back()->setPlayHead(heads.back().get());
        tracks.back()->prepareToPlay(kRate, kBlock);
    }
    auto* stacking = parameterNamed(*tracks[0], "Multi-track sync");
    ASSERT_NE(stacking, nullptr);
    stacking->setValueNotifyingHost(1.0f);
    {
        RealtimePlayer player(kRate, kBlock, 2, [&](float* const* channels, int count, int frames) {
            for (std::size_t t = 0; t < tracks.size(); ++t) {
                juce::AudioBuffer<float> buffer(channels, count, frames);
                juce::MidiBuffer midi;
                tracks[t]->processBlock(buffer, midi);
                heads[t]->advance(frames);
            }
        });
        EditorWindow window("Kelvane", std::unique_ptr<juce::AudioProcessorEditor>(tracks[0]->createEditorIfNeeded()));
        window.editor().setSize(900, 300);
        juce::Image shot;
        ASSERT_TRUE(waitForShot(window.editor(), shot, [](const juce::Image& s) {
            return showsWaveform(s) && labelPixels(s, 0, 2) > 20 && labelPixels(s, 1, 2) > 20;
        }));
        const int before = labelPixels(shot, 1, 2);

        tracks[1]->updateTrackProperties({"A track with a much longer name", juce::Colours::orange});
        EXPECT_TRUE(waitForShot(window.editor(), shot, [before](const juce::Image& s) {
            return labelPixels(s, 1, 2) > 2 * before;
        })) << before << " label pixels before the rename";
    }
    for (auto& t : tracks) {
        t->releaseResources();
        t->setPlayHead(nullptr);
    }
}

} // namespace

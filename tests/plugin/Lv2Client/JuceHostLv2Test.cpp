// The LV2 plug-in in JUCE's LV2 hosting (lilv inside), which runs it, saves
// and restores it through its LV2 state interface and shows its editor as
// any lilv host does. One saved state for both plug-in formats: what the VST3
// saves restores in the LV2 plug-in and the other way round, byte for byte
// the same XML. Control ports and the editor keep host and plug-in agreed.
#include <chrono>
#include <memory>
#include <optional>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_host/EditorWindow.h"
#include "test_host/HostedPlugin.h"
#include "test_host/MessagePump.h"
#include "test_host/PluginRun.h"

namespace {

using namespace kelvane::testhost;
using namespace std::chrono_literals;

const juce::String uri = "https://kelvane.dev/plugins/kelvane";
const juce::File vst3Bundle{juce::String(KELVANE_VST3_BUNDLE)};
const juce::File lv2Bundle{juce::String(KELVANE_LV2_BUNDLE)};

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// The literal that holds the plug-in's own state in a lilv state (Turtle):
// its first and last character, quotes excluded.
std::optional<juce::Range<int>> chunkLiteral(const juce::String& turtle) {
    const int key = turtle.indexOf("kelvane#state>");
    if (key < 0) return std::nullopt;
    const int open = turtle.indexOfChar(key, '"');
    if (open < 0) return std::nullopt;
    const int quotes = turtle.substring(open).startsWith("\"\"\"") ? 3 : 1;
    const int start = open + quotes;
    const int end = turtle.indexOf(start, juce::String::repeatedString("\"", quotes));
    if (end < 0) return std::nullopt;
    return juce::Range<int>(start, end);
}

// The plug-in's own saved bytes inside an LV2 host's state.
std::optional<juce::MemoryBlock> lv2PluginState(const juce::MemoryBlock& hostState) {
    const auto turtle = hostState.toString();
    const auto literal = chunkLiteral(turtle);
    if (!literal) return std::nullopt;
    juce::MemoryOutputStream bytes;
    if (!juce::Base64::convertFromBase64(bytes, turtle.substring(literal->getStart(), literal->getEnd())
                                                    .removeCharacters(" \t\r\n")))
        return std::nullopt;
    return bytes.getMemoryBlock();
}

// An LV2 host's state with the plug-in's own bytes replaced.
juce::MemoryBlock withLv2PluginState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginState) {
    const auto turtle = hostState.toString();
    const auto literal = chunkLiteral(turtle);
    if (!literal) return {};
    const auto replaced = turtle.substring(0, literal->getStart()) +
                          juce::Base64::toBase64(pluginState.getData(), pluginState.getSize()) +
                          turtle.substring(literal->getEnd());
    return juce::MemoryBlock(replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
}

std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& pluginState) {
    return juce::AudioProcessor::getXmlFromBinary(pluginState.getData(), static_cast<int>(pluginState.getSize()));
}

juce::MemoryBlock binaryOf(const juce::XmlElement& xml) {
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// The value of parameter `id` in a saved state.
float savedParameter(const juce::XmlElement& state, const char* id) {
    for (auto* param : state.getChildWithTagNameIterator("PARAM"))
        if (param->getStringAttribute("id") == id) return static_cast<float>(param->getDoubleAttribute("value"));
    return -1.0f;
}

// A step of every host parameter other than its default, by display name.
const std::vector<std::pair<const char*, int>> changedSteps{
    {"Waveform engine", 2},        {"Freeze waveform", 1},        {"Extended waveform style", 5},
    {"Waveform zoom", 3},          {"Sync to host transport", 1}, {"Additional waveform style", 0},
    {"Match waveform brightness", 1}, {"Multi-track sync", 1}};

class CrossFormatState : public ::testing::Test {
protected:
    void SetUp() override {
        // JUCE's LV2 hosting looks in ~/.lv2 first; HOME is this test's own.
        const auto lv2Folder = juce::File("~/.lv2");
        ASSERT_TRUE(lv2Folder.createDirectory());
        lv2Folder.getChildFile("Kelvane.lv2").deleteFile();
        ASSERT_TRUE(lv2Bundle.createSymbolicLink(lv2Folder.getChildFile("Kelvane.lv2"), true));
        host = std::make_unique<PluginHost>();
        juce::String error;
        vst3 = host->load(vst3Bundle, kRate, kBlock, error);
        ASSERT_NE(vst3, nullptr) << error;
        lv2 = host->loadLv2(uri, kRate, kBlock, error);
        ASSERT_NE(lv2, nullptr) << error;
    }

    static void setStep(juce::AudioPluginInstance& plugin, const char* name, int step) {
        auto* p = parameterNamed(plugin, name);
        ASSERT_NE(p, nullptr) << name;
        p->beginChangeGesture();
        p->setValueNotifyingHost(static_cast<float>(step) / static_cast<float>(p->getNumSteps() - 1));
        p->endChangeGesture();
    }
    static void setSteps(juce::AudioPluginInstance& plugin) {
        for (const auto& [name, step] : changedSteps) setStep(plugin, name, step);
    }
    static int step(juce::AudioPluginInstance& plugin, const char* name) {
        auto* p = parameterNamed(plugin, name);
        return p == nullptr ? -1 : juce::roundToInt(p->getValue() * static_cast<float>(p->getNumSteps() - 1));
    }

    static void expectChangedSteps(juce::AudioPluginInstance& plugin) {
        for (const auto& [name, expected] : changedSteps) EXPECT_EQ(step(plugin, name), expected) << name;
    }

    // The plug-in's own saved state, as the LV2 plug-in saves it.
    std::unique_ptr<juce::XmlElement> lv2Saved() {
        juce::MemoryBlock state;
        lv2->getStateInformation(state);
        const auto own = lv2PluginState(state);
        return own ? xmlOf(*own) : nullptr;
    }

    // Parameters reach the LV2 plug-in through its control ports, which a
    // host hands over when it runs the plug-in. (JUCE's LV2 hosting makes a
    // new instance in prepareToPlay, so parameters set before it are lost.)
    static void process(juce::AudioPluginInstance& plugin) {
        auto audio = detailedSignal<float>(2, kBlock);
        juce::MidiBuffer midi;
        for (int i = 0; i < 4; ++i) plugin.processBlock(audio, midi);
    }
    static void runBriefly(juce::AudioPluginInstance& plugin) {
        plugin.prepareToPlay(kRate, kBlock);
        process(plugin);
        plugin.releaseResources();
    }

    std::unique_ptr<PluginHost> host;
    std::unique_ptr<juce::AudioPluginInstance> vst3, lv2;
};

using Lv2InJuceHost = CrossFormatState;

TEST_F(Lv2InJuceHost, SeesTheControlPortsAsTheEightParameters) {
    const auto parameters = hostedParameters(*lv2);
    std::vector<juce::String> names;
    for (const auto& p : parameters) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<juce::String>{"Waveform engine", "Freeze waveform", "Extended waveform style",
                                                "Waveform zoom", "Sync to host transport", "Additional waveform style",
                                                "Match waveform brightness", "Multi-track sync"}));
    const auto style = std::find_if(parameters.begin(), parameters.end(),
                                    [](const auto& p) { return p.name == "Extended waveform style"; });
    ASSERT_NE(style, parameters.end());
    EXPECT_EQ(style->steps, 8);
    EXPECT_EQ(style->stepTexts[7], "RKRDBX 3BAND");
}

TEST_F(CrossFormatState, StateSavedByTheVst3RestoresInTheLv2) {
    setSteps(*vst3);
    juce::MemoryBlock vst3State;
    vst3->getStateInformation(vst3State);
    const auto saved = pluginStateXml(vst3State);
    ASSERT_NE(saved, nullptr);

    // Settings beyond the parameters travel too, where the plug-in saves them.
    auto expected = std::make_unique<juce::XmlElement>(*saved);
    if (expected->hasAttribute("speedPct")) {
        expected->setAttribute("speedPct", 150);
        expected->setAttribute("deepZoom", 2);
        expected->setAttribute("loopMode", 1);
    }

    juce::MemoryBlock lv2State;
    lv2->getStateInformation(lv2State);
    ASSERT_TRUE(lv2PluginState(lv2State).has_value()) << lv2State.toString();
    const auto restoring = withLv2PluginState(lv2State, binaryOf(*expected));
    lv2->setStateInformation(restoring.getData(), static_cast<int>(restoring.getSize()));
    runBriefly(*lv2);

    juce::MemoryBlock again;
    lv2->getStateInformation(again);
    const auto restored = lv2PluginState(again);
    ASSERT_TRUE(restored.has_value());
    const auto xml = xmlOf(*restored);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->toString(), expected->toString());
}

TEST_F(CrossFormatState, StateSavedByTheLv2RestoresInTheVst3) {
    lv2->prepareToPlay(kRate, kBlock);
    setSteps(*lv2);
    process(*lv2);
    lv2->releaseResources();
    juce::MemoryBlock lv2State;
    lv2->getStateInformation(lv2State);
    const auto saved = lv2PluginState(lv2State);
    ASSERT_TRUE(saved.has_value()) << lv2State.toString();
    const auto xml = xmlOf(*saved);
    ASSERT_NE(xml, nullptr);
    expectChangedSteps(*lv2);

    juce::MemoryBlock vst3State;
    vst3->getStateInformation(vst3State);
    const auto restoring = withPluginState(vst3State, *saved);
    vst3->setStateInformation(restoring.getData(), static_cast<int>(restoring.getSize()));

    expectChangedSteps(*vst3);
    juce::MemoryBlock again;
    vst3->getStateInformation(again);
    const auto restored = pluginStateXml(again);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->toString(), xml->toString());
}

// A new instance starts in the style the user chose last (the preferences
// file); control ports at their defaults leave it, a port the host sets wins.
TEST_F(Lv2InJuceHost, NewInstanceKeepsTheRememberedStyleUntilTheHostSetsOne) {
    lv2.reset();
    const auto preferences = juce::File("~/.config/Kelvane/preferences.settings");
    ASSERT_TRUE(preferences.getParentDirectory().createDirectory());
    ASSERT_TRUE(preferences.replaceWithText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"lastStyle\" val=\"5\"/>\n</PROPERTIES>\n"));
    juce::String error;
    lv2 = host->loadLv2(uri, kRate, kBlock, error);
    ASSERT_NE(lv2, nullptr) << error;

    lv2->prepareToPlay(kRate, kBlock);
    setStep(*lv2, "Waveform zoom", 2);
    process(*lv2);
    auto saved = lv2Saved();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(savedParameter(*saved, "waveformStyle"), 3.0f); // mode 5, "TRKTR X-Ray"
    EXPECT_EQ(savedParameter(*saved, "zoom"), 2.0f);

    setStep(*lv2, "Extended waveform style", 1);
    process(*lv2);
    lv2->releaseResources();
    saved = lv2Saved();
    EXPECT_EQ(savedParameter(*saved, "waveformStyle"), 1.0f);
    preferences.deleteFile();
}

// The editor tells the host about parameters that change inside the plug-in
// (here by a restored state whose port values disagree), through its
// instance access and the host's port writes, while the host idles it.
TEST_F(Lv2InJuceHost, EditorKeepsTheHostsControlsInStepWithThePlugin) {
    lv2->prepareToPlay(kRate, kBlock);
    ASSERT_TRUE(lv2->hasEditor());
    EditorWindow window("Kelvane LV2", std::unique_ptr<juce::AudioProcessorEditor>(lv2->createEditor()));
    pumpFor(300ms);

    juce::MemoryBlock state;
    lv2->getStateInformation(state);
    const auto own = lv2PluginState(state);
    ASSERT_TRUE(own.has_value());
    auto xml = xmlOf(*own);
    ASSERT_NE(xml, nullptr);
    for (auto* param : xml->getChildWithTagNameIterator("PARAM")) {
        if (param->getStringAttribute("id") == "waveformStyleV2") param->setAttribute("value", 2.0);
        if (param->getStringAttribute("id") == "freeze") param->setAttribute("value", 1.0);
    }
    const auto restoring = withLv2PluginState(state, binaryOf(*xml));
    lv2->setStateInformation(restoring.getData(), static_cast<int>(restoring.getSize()));

    EXPECT_TRUE(pumpUntil(
        [&] {
            process(*lv2);
            return step(*lv2, "Additional waveform style") == 2 && step(*lv2, "Freeze waveform") == 1;
        },
        10s))
        << "host sees style " << step(*lv2, "Additional waveform style") << ", freeze " << step(*lv2, "Freeze waveform");
    // And the plug-in still holds them after the host ran it with those ports.
    const auto saved = lv2Saved();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(savedParameter(*saved, "waveformStyleV2"), 2.0f);
    EXPECT_EQ(savedParameter(*saved, "freeze"), 1.0f);
    lv2->releaseResources();
}

} // namespace

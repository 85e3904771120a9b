// The built VST3 bundle, loaded from disk through our own host on JUCE's VST3
// hosting classes, as a DAW loads it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_host/FactoryInfo.h"
#include "test_host/HostedPlugin.h"
#include "test_host/PluginRun.h"
#include "support/StateBytes.h"
#include "support/WarmStack.h"

namespace {

using namespace kelvane::testhost;
using ::testing::ElementsAre;

// Path of the built bundle, taken from the KELVANE_VST3_BUNDLE macro.
const juce::File bundle{juce::String(KELVANE_VST3_BUNDLE)};

// Every load and run below uses this rate and block size.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Each test starts and ends without a preferences file, so a style remembered by one test never
// decides another's defaults.
class BundleHost : public ::testing::Test {
protected:
    void SetUp() override { preferencesFile().deleteFile(); }
    void TearDown() override { preferencesFile().deleteFile(); }

    // Where the plug-in keeps its per-user preferences; HOME is a temporary
    // folder for this process (see TestMain.cpp).
    static juce::File preferencesFile() {
        return juce::File("~/.config").getChildFile("Kelvane").getChildFile("preferences.settings");
    }

    // Records a failure with the host's error text but still returns the null pointer, so each
    // caller ASSERTs before use.
    std::unique_ptr<juce::AudioPluginInstance> load() {
        juce::String error;
        auto plugin = host.load(bundle, kRate, kBlock, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    // Throws instead of returning null, so a mistyped name ends the test through gtest's report of
    // the exception rather than a null dereference.
    static juce::AudioProcessorParameter& parameter(juce::AudioProcessor& plugin, const char* name) {
        auto* found = parameterNamed(plugin, name);
        if (found == nullptr) throw std::runtime_error(std::string("no parameter ") + name);
        return *found;
    }

    // Text of the current normalised value, allowing up to 1024 characters.
    static juce::String text(juce::AudioProcessorParameter& p) { return p.getText(p.getValue(), 1024); }

    // Sets a discrete parameter to step `index`, as a host's automation does.
    static void setStep(juce::AudioProcessorParameter& p, int index) {
        p.beginChangeGesture();
        // A step index maps to index / (steps - 1): zoom has five steps, so step 3 is 0.75. The
        // begin and end gestures bracket the change as automation does.
        p.setValueNotifyingHost(static_cast<float>(index) / static_cast<float>(p.getNumSteps() - 1));
        p.endChangeGesture();
    }

    // One input bus and one output bus, the only shape the layout checks below use.
    static juce::AudioProcessor::BusesLayout layout(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out) {
        juce::AudioProcessor::BusesLayout result;
        result.inputBuses.add(in);
        result.outputBuses.add(out);
        return result;
    }

    PluginHost host;
};

TEST_F(BundleHost, FactoryDescribesAnAnalyzerEffectByKelvane) {
    juce::String error;
    // Reads the bundle's factory description directly, separately from the host's scan below.
    const auto factory = readFactory(bundle, error);
    ASSERT_TRUE(factory.has_value()) << error;
    EXPECT_EQ(factory->vendor, "Kelvane");

    std::vector<juce::String> categories;
    for (const auto& cls : factory->classes) {
        categories.push_back(cls.category);
        EXPECT_EQ(cls.name, "Kelvane");
        EXPECT_EQ(cls.vendor, "Kelvane");
        EXPECT_EQ(cls.subCategories, "Fx|Analyzer");
        EXPECT_EQ(cls.version, "0.4.8");
        EXPECT_EQ(cls.sdkVersion, "VST 3.7.2");
    }
    // Exactly two classes, the processor and the controller, in this order.
    EXPECT_THAT(categories, ElementsAre("Audio Module Class", "Component Controller Class"));

    // The host's own scan must find a single description with the same name and category and two
    // channels each way.
    const auto found = host.scan(bundle);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]->name, "Kelvane");
    EXPECT_EQ(found[0]->manufacturerName, "Kelvane");
    EXPECT_EQ(found[0]->category, "Fx|Analyzer");
    EXPECT_EQ(found[0]->version, "0.4.8");
    EXPECT_EQ(found[0]->numInputChannels, 2);
    EXPECT_EQ(found[0]->numOutputChannels, 2);
    EXPECT_FALSE(found[0]->isInstrument);
}

// Eight parameters, in this order, then the wrapper's bypass.
TEST_F(BundleHost, HostSeesTheEightParametersThenTheWrappersBypass) {
    const auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());

    struct Expected {
        const char* id;
        const char* name;
        std::vector<juce::String> texts;
    };
    const std::vector<juce::String> offOn{"Off", "On"};
    const Expected expected[] = {
        {"engine", "Waveform engine", {"VIR OG ZORUVER", "VIR DJ V1", "VIR DJ V2"}},
        {"freeze", "Freeze waveform", offOn},
        {"waveformStyle",
         "Extended waveform style",
         {"Use legacy engine", "TRKTR Ultraviolet", "TRKTR Infrared", "TRKTR X-Ray", "TRKTR Spectrum", "RKRDBX BLUE",
          "RKRDBX RGB", "RKRDBX 3BAND"}},
        {"zoom", "Waveform zoom", {"1x", "2x", "4x", "8x", "16x"}},
        {"transportSync", "Sync to host transport", offOn},
        {"waveformStyleV2",
         "Additional waveform style",
         {"Use previous selectors", "CUSTOM V1", "SPECTRAL 6-BAND", "djay Spectral Density"}},
        {"brightnessSync", "Match waveform brightness", offOn},
        {"stemMode", "Multi-track sync", offOn},
    };

    const auto seen = hostedParameters(*plugin);
    // One more than expected, for the bypass appended at the end.
    ASSERT_EQ(seen.size(), std::size(expected) + 1);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].id);
        // Ids are compared after vst3ParameterId turns the string id into the number the host
        // sees.
        EXPECT_EQ(seen[i].id, vst3ParameterId(expected[i].id));
        EXPECT_EQ(seen[i].name, expected[i].name);
        // The step count equals the number of texts, so every step has exactly its listed name.
        EXPECT_EQ(seen[i].steps, static_cast<int>(expected[i].texts.size()));
        EXPECT_EQ(std::vector<juce::String>(seen[i].stepTexts.begin(), seen[i].stepTexts.end()), expected[i].texts);
        // Every parameter defaults to normalised 0, its first step.
        EXPECT_EQ(seen[i].defaultValue, 0.0f);
    }
    // JUCE's VST3 wrapper adds its own bypass after the plug-in's parameters.
    EXPECT_EQ(seen.back().name, "Bypass");
}

TEST_F(BundleHost, AdditionalStyleFromTheHostReachesThePluginState) {
    const auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    auto& styleV2 = parameter(*plugin, "Additional waveform style");
    auto& style = parameter(*plugin, "Extended waveform style");
    // The extended style is set to step 4 first, so the loop can check that it survives every
    // additional style.
    setStep(style, 4);

    // Step 0 comes last: the return to "Use previous selectors" must still leave the extended
    // style saved as 4.
    for (int step : {1, 2, 3, 0}) {
        SCOPED_TRACE(step);
        setStep(styleV2, step);
        EXPECT_EQ(text(styleV2), (std::array<const char*, 4>{"Use previous selectors", "CUSTOM V1", "SPECTRAL 6-BAND",
                                                               "djay Spectral Density"}[static_cast<std::size_t>(step)]));
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        const auto xml = pluginStateXml(state);
        ASSERT_NE(xml, nullptr);
        const auto* param = xml->getChildByAttribute("id", "waveformStyleV2");
        ASSERT_NE(param, nullptr);
        // The state stores the step index, not the normalised value.
        EXPECT_EQ(param->getDoubleAttribute("value"), step);
        // The extended style is kept underneath, in force again at step 0.
        EXPECT_EQ(xml->getChildByAttribute("id", "waveformStyle")->getDoubleAttribute("value"), 4.0);
    }
}

TEST_F(BundleHost, NewInstanceStartsInTheLastStyleFromTheUsersPreferences) {
    // One stored integer chooses which of the three selectors a new instance starts on; the rows
    // pin 11, 5, 2 and 13 to their results.
    struct Case {
        int lastStyle;
        const char* engine;
        const char* style;
        const char* styleV2;
    };
    const Case cases[] = {
        {11, "VIR OG ZORUVER", "Use legacy engine", "SPECTRAL 6-BAND"},
        {5, "VIR OG ZORUVER", "TRKTR X-Ray", "Use previous selectors"},
        {2, "VIR DJ V2", "Use legacy engine", "Use previous selectors"},
        {13, "VIR OG ZORUVER", "Use legacy engine", "Use previous selectors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastStyle);
        const juce::File file = preferencesFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile properties(file, options);
        properties.setValue("lastStyle", c.lastStyle);
        // Written before load, so the new instance reads it while it is built.
        ASSERT_TRUE(properties.save());
        // A snapshot of the file, so the check below can show that loading leaves it byte for
        // byte.
        const juce::String before = file.loadFileAsString();

        const auto plugin = load();
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(text(parameter(*plugin, "Waveform engine")), c.engine);
        EXPECT_EQ(text(parameter(*plugin, "Extended waveform style")), c.style);
        EXPECT_EQ(text(parameter(*plugin, "Additional waveform style")), c.styleV2);
        EXPECT_EQ(file.loadFileAsString(), before); // restoring writes nothing back
    }
}

TEST_F(BundleHost, AcceptsMonoAndStereoWithEqualOutputOnly) {
    const auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    using Set = juce::AudioChannelSet;
    struct Case {
        const char* name;
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        {"mono", Set::mono(), Set::mono(), true},
        {"stereo", Set::stereo(), Set::stereo(), true},
        {"5.1", Set::create5point1(), Set::create5point1(), false},
        {"mono in, stereo out", Set::mono(), Set::stereo(), false},
        {"stereo in, mono out", Set::stereo(), Set::mono(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only asks; checkBusesLayoutSupported does not change the plug-in's layout.
        EXPECT_EQ(plugin->checkBusesLayoutSupported(layout(c.in, c.out)), c.accepted);
    }
    // Refused layouts leave the plug-in as it was.
    EXPECT_EQ(plugin->getBusesLayout(), layout(Set::stereo(), Set::stereo()));
}

TEST_F(BundleHost, AudioComesOutBitIdenticalInFloatAndDouble) {
    const auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->supportsDoublePrecisionProcessing());

    struct Case {
        juce::AudioChannelSet set;
        int block;
    };
    const Case cases[] = {{juce::AudioChannelSet::stereo(), 512},
                          {juce::AudioChannelSet::stereo(), 333},
                          {juce::AudioChannelSet::mono(), 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set.getDescription() + " in blocks of " + juce::String(c.block));
        // Set before each case; the layout holds for both the float and the double run.
        ASSERT_TRUE(plugin->setBusesLayout(layout(c.set, c.set)));
        const int channels = c.set.size();
        // One second plus 17 samples leaves a partial last block in each case: 48017 is 93 × 512 +
        // 401, 144 × 333 + 65 and 750 × 64 + 17.
        const int samples = static_cast<int>(kRate) + 17;

        // Distinct seeds for float and double, so the two runs do not feed identical data.
        const auto floatIn = detailedSignal<float>(channels, samples, 7);
        EXPECT_TRUE(bitIdentical(runThrough(*plugin, floatIn, kRate, c.block), floatIn));

        const auto doubleIn = detailedSignal<double>(channels, samples, 8);
        EXPECT_TRUE(bitIdentical(runThrough(*plugin, doubleIn, kRate, c.block), doubleIn));
    }
}

// A host transport that moves on each time the host asks it, block by block:
// playing, a jump, a stalled position, a stop, then values a careless host
// sends, then nothing at all.
class MovingTransport : public juce::AudioPlayHead {
public:
    explicit MovingTransport(int blockSize) : block(blockSize) {}

    // Cycles through 400 calls: 0-59 play from 0, a block per call; 60-79 jump ahead 10000000
    // samples; 80-89 stand at 10000000; 90-119 play on from the jump; 120-299 stop; 300-349 play
    // with a NaN tempo and a 0/0 signature; 350-399 give no position.
    juce::Optional<PositionInfo> getPosition() const override {
        // The call count, not real time, drives the phases, so the sequence is the same however
        // often the plug-in asks.
        const int i = asked++ % 400;
        if (i >= 350) return juce::nullopt;
        PositionInfo p;
        p.setIsPlaying(i < 120 || i >= 300);
        std::int64_t time = static_cast<std::int64_t>(i) * block;
        if (i >= 60) time += 10000000;          // a jump
        if (i >= 80 && i < 90) time = 10000000;  // the host's position stands still
        p.setTimeInSamples(time);
        // Quarter notes at 120 bpm come two per second, so ppq is seconds × 2.
        p.setPpqPosition(static_cast<double>(time) / kRate * 2.0);
        p.setBpm(i >= 300 ? std::numeric_limits<double>::quiet_NaN() : 120.0);
        p.setTimeSignature(i >= 300 ? TimeSignature{0, 0} : TimeSignature{4, 4});
        return p;
    }

private:
    const int block;
    // Mutable because getPosition is const yet must count calls.
    mutable int asked = 0; // the host's audio thread only
};

TEST_F(BundleHost, AudioComesOutUntouchedWhateverTheTransportDoes) {
    // Long enough to fill the capture ring, which nothing drains here.
    const auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    struct Case {
        juce::AudioChannelSet set;
        bool sync;
    };
    const Case cases[] = {{juce::AudioChannelSet::stereo(), true},
                          {juce::AudioChannelSet::mono(), true},
                          {juce::AudioChannelSet::stereo(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set.getDescription() + (c.sync ? " with transport sync" : " without"));
        ASSERT_TRUE(plugin->setBusesLayout(layout(c.set, c.set)));
        // Each layout runs with transport sync on, and stereo runs once more with it off.
        setStep(parameter(*plugin, "Sync to host transport"), c.sync ? 1 : 0);
        MovingTransport transport(kBlock);
        // Installed before the runs and removed after them, since transport is destroyed at the
        // end of each iteration while the plug-in lives on.
        plugin->setPlayHead(&transport);
        // Seven seconds is 336000 samples, about 657 blocks of 512; with one question per block,
        // that passes every phase of the 400-call cycle at least once.
        const int samples = static_cast<int>(kRate) * 7;
        const auto floatIn = detailedSignal<float>(c.set.size(), samples, 21);
        EXPECT_TRUE(bitIdentical(runThrough(*plugin, floatIn, kRate, kBlock), floatIn));
        const auto doubleIn = detailedSignal<double>(c.set.size(), samples, 22);
        EXPECT_TRUE(bitIdentical(runThrough(*plugin, doubleIn, kRate, kBlock), doubleIn));
        plugin->setPlayHead(nullptr);
    }
}

TEST_F(BundleHost, StateRoundTripsThroughTheHost) {
    const auto first = load();
    ASSERT_NE(first, nullptr);
    const std::pair<const char*, int> settings[] = {
        {"Waveform engine", 1},         {"Freeze waveform", 1},         {"Extended waveform style", 6},
        {"Waveform zoom", 3},           {"Sync to host transport", 1},  {"Additional waveform style", 2},
        {"Match waveform brightness", 1}, {"Multi-track sync", 1}};
    // Each parameter gets a non-zero step, away from its default, so a lost value shows.
    for (const auto& [name, step] : settings) setStep(parameter(*first, name), step);

    juce::MemoryBlock saved;
    first->getStateInformation(saved);
    const auto xml = pluginStateXml(saved);
    ASSERT_NE(xml, nullptr);
    // The plug-in's state is XML with this root tag.
    EXPECT_EQ(xml->getTagName(), "KelvaneState");

    // Into a fresh instance, and back into the first after it moved on.
    const auto second = load();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    // The first instance is moved back to step 0 everywhere before restoring, so its check below
    // proves the restore wrote every value.
    for (const auto& [name, step] : settings) setStep(parameter(*first, name), 0);
    first->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));

    for (auto* plugin : {first.get(), second.get()})
        for (const auto& [name, step] : settings) {
            SCOPED_TRACE(name);
            auto& p = parameter(*plugin, name);
            // Normalised value × (steps - 1), rounded, gives back the step index.
            EXPECT_EQ(juce::roundToInt(p.getValue() * static_cast<float>(p.getNumSteps() - 1)), step);
        }

    juce::MemoryBlock again;
    second->getStateInformation(again);
    // Saving the restored copy reproduces the original XML exactly.
    EXPECT_EQ(pluginStateXml(again)->toString(), xml->toString());
}

// A host's saved state of the plug-in with the plug-in's own part replaced,
// as a project file edited by someone else would hold it.
juce::MemoryBlock withPluginState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginState) {
    // The host state is JUCE's binary XML; if it does not parse or lacks IComponent, an empty
    // block comes back, which restore's ASSERT rejects.
    const auto head = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (head == nullptr || head->getChildByName("IComponent") == nullptr) return {};
    auto* component = head->getChildByName("IComponent");
    // The old text is removed, so only the replacement payload remains, stored as base64 text.
    component->deleteAllTextElements();
    component->addTextElement(pluginState.toBase64Encoding());
    // binaryState turns the edited XML back into the host's binary form.
    return kelvane::test::binaryState(*head);
}

TEST_F(BundleHost, HostileProjectStatesReachNeitherTheHostNorTheAudio) {
    const auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    const std::pair<const char*, int> settings[] = {
        {"Waveform engine", 2},           {"Freeze waveform", 1},        {"Extended waveform style", 5},
        {"Waveform zoom", 2},             {"Sync to host transport", 1}, {"Additional waveform style", 1},
        {"Match waveform brightness", 1}, {"Multi-track sync", 1}};
    // Non-default steps, so any change caused by a bad restore is visible.
    for (const auto& [name, step] : settings) setStep(parameter(*plugin, name), step);
    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);

    // Current steps as floats, normalised × (steps - 1) and left unrounded, so a value between
    // steps would show.
    auto steps = [&] {
        std::vector<float> values;
        for (const auto& [name, step] : settings) {
            const float v = parameter(*plugin, name).getValue();
            values.push_back(v * static_cast<float>(parameter(*plugin, name).getNumSteps() - 1));
        }
        return values;
    };
    // Wraps a plug-in payload into the saved host state and hands it to the plug-in as a host
    // would on loading a project.
    auto restore = [&](const juce::MemoryBlock& pluginState) {
        const auto state = withPluginState(saved, pluginState);
        ASSERT_GT(state.getSize(), 0u);
        plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    };
    // One second of stereo through the plug-in must come out bit-identical.
    auto passesAudio = [&] {
        const auto in = detailedSignal<float>(2, static_cast<int>(kRate), 5);
        return bitIdentical(runThrough(*plugin, in, kRate, kBlock), in);
    };

    // Nested 30,000 deep (it used to take the host down): refused, nothing changes.
    restore(kelvane::test::binaryState(kelvane::test::nestedState(30000)));
    // Every parameter keeps the step it had before the refused state.
    EXPECT_EQ(steps(), (std::vector<float>{2, 1, 5, 2, 1, 1, 1, 1}));
    EXPECT_TRUE(passesAudio());

    // Values no parameter can hold: the host sees defaults and limits.
    juce::XmlElement odd("KelvaneState");
    const std::pair<const char*, const char*> values[] = {
        {"engine", "-1"},       {"freeze", "nan"},         {"waveformStyle", "3"}, {"zoom", "99"},
        {"transportSync", "inf"}, {"waveformStyleV2", "nan"}, {"brightnessSync", "-inf"}, {"stemMode", "NaN"}};
    for (const auto& [id, value] : values) {
        auto* param = odd.createNewChildElement("PARAM");
        param->setAttribute("id", id);
        param->setAttribute("value", value);
    }
    restore(kelvane::test::binaryState(odd));
    for (const auto& [name, step] : settings) EXPECT_TRUE(std::isfinite(parameter(*plugin, name).getValue())) << name;
    // The valid 3 is kept, zoom 99 becomes its last step, 4, and -1, NaN and both infinities all
    // give step 0, +inf included.
    EXPECT_EQ(steps(), (std::vector<float>{0, 0, 3, 4, 0, 0, 0, 0}));
    EXPECT_TRUE(passesAudio());
}

std::uint64_t pageFaultsOnThisThread() {
    rusage usage{};
    // RUSAGE_THREAD counts only the calling thread, so faults on other threads do not leak in.
    getrusage(RUSAGE_THREAD, &usage);
    // Minor and major faults together.
    return static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
}

// The page faults each of `blocks` blocks takes on a thread of its own, as the
// host's audio thread would.
std::vector<std::uint64_t> faultsPerBlock(juce::AudioProcessor& plugin, int blocks) {
    // One stereo block, reused for every call.
    auto buffer = detailedSignal<float>(2, kBlock, 9);
    juce::MidiBuffer midi;
    std::vector<std::uint64_t> faults(static_cast<std::size_t>(blocks));
    // A fresh thread per call, joined before the vector is returned, so faults stays valid while
    // the thread writes it and is complete when read.
    std::thread([&] {
        // Touches the new thread's stack first, so stack growth is not counted against a block.
        kelvane::test::warmStack();
        for (int i = 0; i < blocks; ++i) {
            // Faults are read right before and after one processBlock, so each slot holds that
            // block's faults only.
            const auto before = pageFaultsOnThisThread();
            plugin.processBlock(buffer, midi);
            faults[static_cast<std::size_t>(i)] = pageFaultsOnThisThread() - before;
        }
    }).join();
    return faults;
}

// Opening the editor makes the plug-in's JUCE create its desktop, which forks
// (to ask gsettings), and hosts fork too: after that every private page of
// the process is copy-on-write, but the plug-in's audio buffers are not.
TEST_F(BundleHost, AudioThreadTakesNoPageFaultsAfterTheProcessForks) {
#if defined(__SANITIZE_ADDRESS__)
    // JUCE's VST3 wrapper allocates on every block (a channel mapping is
    // copied); the sanitizer's allocator then takes page faults of its own.
    GTEST_SKIP() << "page faults are counted without AddressSanitizer";
#endif
    const auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    // 2^18 / 512 + 64 = 576 blocks.
    const int blocks = (1 << 18) / kBlock + 64; // more than the capture ring holds
    plugin->prepareToPlay(kRate, kBlock);
    // The first pass touches every page the audio path will use, so later faults can come only
    // from the fork.
    faultsPerBlock(*plugin, blocks); // every path and page in use once

    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    const pid_t child = fork();
    // The child leaves at once through _exit, which skips exit handlers and stream flushing in the
    // copied process.
    if (child == 0) _exit(0);
    // The child is reaped before measuring; from here on the parent's private pages are
    // copy-on-write.
    waitpid(child, nullptr, 0);

    const auto faults = faultsPerBlock(*plugin, blocks);
    std::uint64_t afterFirst = 0;
    // The first block is left out of the sum and only reported in the message; every later block
    // must take no faults.
    for (std::size_t i = 1; i < faults.size(); ++i) afterFirst += faults[i];
    EXPECT_EQ(afterFirst, 0u) << "the first block after the fork took " << faults[0];
    // The editor is released before releaseResources, the processor's last step.
    editor.reset();
    plugin->releaseResources();
}

} // namespace

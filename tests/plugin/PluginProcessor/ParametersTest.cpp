// The eight host parameters of the real processor, mode selection through
// them, the "lastStyle" restore and the mirrors in VisualState.
#include <functional>

#include <gtest/gtest.h>

#include "PluginProcessor/ParameterIds.h"
#include "support/ProcessorFixture.h"

namespace kelvane {
namespace {

using test::HostListener;

class Parameters : public test::ProcessorFixture {};

// Parameters are compared by index, so reordering them would break this test. The version hints
// run 1,1,2,3,3,4,5,6, never decreasing along the list.
TEST_F(Parameters, LayoutHasEightParametersInTheHostsOrder) {
    auto processor = makeProcessor();
    struct Expected {
        const char* id;
        const char* name;
        int version;
        // An empty list marks an on/off switch, checked below to be an AudioParameterBool.
        juce::StringArray choices; // empty for a switch
    };
    const Expected expected[] = {
        {"engine", "Waveform engine", 1, {"VIR OG ZORUVER", "VIR DJ V1", "VIR DJ V2"}},
        {"freeze", "Freeze waveform", 1, {}},
        {"waveformStyle", "Extended waveform style", 2,
         {"Use legacy engine", "TRKTR Ultraviolet", "TRKTR Infrared", "TRKTR X-Ray", "TRKTR Spectrum", "RKRDBX BLUE",
          "RKRDBX RGB", "RKRDBX 3BAND"}},
        {"zoom", "Waveform zoom", 3, {"1x", "2x", "4x", "8x", "16x"}},
        {"transportSync", "Sync to host transport", 3, {}},
        {"waveformStyleV2", "Additional waveform style", 4,
         {"Use previous selectors", "CUSTOM V1", "SPECTRAL 6-BAND", "djay Spectral Density"}},
        {"brightnessSync", "Match waveform brightness", 5, {}},
        {"stemMode", "Multi-track sync", 6, {}},
    };

    const auto& params = processor->getParameters();
    // Asserting the count first keeps the loop from indexing past the expected array.
    ASSERT_EQ(params.size(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < params.size(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.id);
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->paramID, e.id);
        EXPECT_EQ(p->getName(100), e.name);
        EXPECT_EQ(p->getVersionHint(), e.version);
        // Every parameter starts at and defaults to normalised 0, which puts a new instance in
        // mode 0.
        EXPECT_EQ(p->getValue(), 0.0f);
        EXPECT_EQ(p->getDefaultValue(), 0.0f);
        if (e.choices.isEmpty()) {
            EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(p), nullptr);
        } else {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*>(p);
            ASSERT_NE(choice, nullptr);
            EXPECT_EQ(choice->choices, e.choices);
        }
    }
    EXPECT_EQ(processor->parameters().state.getType().toString(), "KelvaneState");
    EXPECT_EQ(processor->waveformMode(), 0);
}

// The steps trace the precedence rules. Engine 2 gives mode 2. Style 4 gives 6, and engine 1 stays
// hidden under it. V2 3 gives 12, and style 7 stays hidden under that. V2 0 reveals style 7,
// giving 9. Style 0 reveals engine 1, giving 1. The steps end with every selector at 0.
TEST_F(Parameters, ModeFollowsTheChoiceParametersAsTheHostChangesThem) {
    auto processor = makeProcessor();
    struct Step {
        const char* id;
        float value;
        int mode;
    };
    const Step steps[] = {
        {ids::engine, 2, 2},          {ids::waveformStyle, 4, 6}, {ids::engine, 1, 6},
        {ids::waveformStyleV2, 3, 12}, {ids::waveformStyle, 7, 12}, {ids::waveformStyleV2, 0, 9},
        {ids::waveformStyle, 0, 1},   {ids::waveformStyleV2, 1, 10}, {ids::engine, 0, 10},
        {ids::waveformStyleV2, 0, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.id << " = " << s.value);
        setFromHost(*processor, s.id, s.value);
        EXPECT_EQ(processor->waveformMode(), s.mode);
    }
    // After the last step all three mirrors must read 0, matching the parameters.
    const auto& v = *processor->visualState();
    EXPECT_EQ(v.engine.load(), 0);
    EXPECT_EQ(v.waveformStyle.load(), 0);
    EXPECT_EQ(v.waveformStyleV2.load(), 0);
}

// Mode 5 is set through waveformStyle alone, so engine stays at 2. Choosing "Use legacy engine"
// then brings back mode 2.
TEST_F(Parameters, ChoosingAStyleKeepsTheEngineForLater) {
    auto processor = makeProcessor();
    processor->selectWaveformMode(2);
    processor->selectWaveformMode(5);
    EXPECT_EQ(processor->waveformMode(), 5);
    EXPECT_EQ(plain(*processor, ids::engine), 2.0f);
    setFromHost(*processor, ids::waveformStyle, 0); // "Use legacy engine"
    EXPECT_EQ(processor->waveformMode(), 2);
}

// Mode 10 is set through waveformStyleV2 alone, so waveformStyle stays at 5. Setting V2 back to 0
// reveals mode 7.
TEST_F(Parameters, ChoosingAnAdditionalStyleKeepsTheExtendedStyleForLater) {
    auto processor = makeProcessor();
    processor->selectWaveformMode(7);
    processor->selectWaveformMode(10);
    EXPECT_EQ(processor->waveformMode(), 10);
    EXPECT_EQ(plain(*processor, ids::waveformStyle), 5.0f);
    setFromHost(*processor, ids::waveformStyleV2, 0); // "Use previous selectors"
    EXPECT_EQ(processor->waveformMode(), 7);
}

// The preference stores the clamped mode, not the requested one. The -1 default would show up if
// the key had not been written.
TEST_F(Parameters, OutOfRangeModesAreClampedAndRememberedClamped) {
    auto processor = makeProcessor();
    processor->selectWaveformMode(15);
    EXPECT_EQ(processor->waveformMode(), 12);
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, -1), 12);
    processor->selectWaveformMode(-3);
    EXPECT_EQ(processor->waveformMode(), 0);
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, -1), 0);
}

// Re-selecting the same mode moves no parameter, so the host hears nothing, yet lastStyle is
// written again so it names this instance's mode.
TEST_F(Parameters, SelectingTheCurrentModeTellsTheHostNothingButRewritesLastStyle) {
    auto processor = makeProcessor();
    processor->selectWaveformMode(8);
    // The preference is overwritten directly, standing for a different choice made by another
    // instance.
    writePreference(Preferences::lastStyle, 3); // another instance chose since

    HostListener host;
    processor->addListener(&host);
    processor->selectWaveformMode(8);
    processor->removeListener(&host);

    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(host.gestures, 0);
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, -1), 8);

    // A real change is one gesture and one change per parameter that moves:
    // "engine" 0 -> 1 and "waveformStyle" 6 -> 0; "waveformStyleV2" stays 0.
    processor->addListener(&host);
    processor->selectWaveformMode(1);
    processor->removeListener(&host);
    // Mode 8 is 0/6/0 and mode 1 is 1/0/0, so two parameters move, and each gets its own gesture
    // and change.
    EXPECT_EQ(host.changes, 2);
    EXPECT_EQ(host.gestures, 2);
}

// A new instance reads lastStyle when it is built and sets the parameters from it. The values 13
// and -1 leave the defaults. The write counter and the file's bytes must stay unchanged, proving
// the restore does not store lastStyle back.
TEST_F(Parameters, NewInstanceRestoresTheLastStyleWithoutWritingBack) {
    struct Case {
        int lastStyle;
        float engine, waveformStyle, waveformStyleV2;
    };
    const Case cases[] = {
        {0, 0, 0, 0},  {13, 0, 0, 0}, {-1, 0, 0, 0}, {1, 1, 0, 0},  {2, 2, 0, 0},
        {3, 0, 1, 0},  {6, 0, 4, 0},  {9, 0, 7, 0},  {10, 0, 0, 1}, {12, 0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastStyle);
        writePreference(Preferences::lastStyle, c.lastStyle);
        // The file text is captured before construction, so comparing it afterwards detects any
        // rewrite, even one with equal values.
        const juce::String before = preferences.file().loadFileAsString();
        const int writes = Preferences::writes.load();

        auto processor = makeProcessor();
        EXPECT_EQ(plain(*processor, ids::engine), c.engine);
        EXPECT_EQ(plain(*processor, ids::waveformStyle), c.waveformStyle);
        EXPECT_EQ(plain(*processor, ids::waveformStyleV2), c.waveformStyleV2);
        // Only a stored value within 0..12 is restored; anything else leaves mode 0.
        EXPECT_EQ(processor->waveformMode(), c.lastStyle >= 0 && c.lastStyle <= 12 ? c.lastStyle : 0);
        // The mirrors saw the restore too.
        EXPECT_EQ(processor->visualState()->waveformStyleV2.load(), static_cast<int>(c.waveformStyleV2));

        EXPECT_EQ(Preferences::writes.load(), writes);
        EXPECT_EQ(preferences.file().loadFileAsString(), before);
    }
}

// Each host change must show in its VisualState mirror and raise the generation by exactly one.
TEST_F(Parameters, EveryChangeIsMirroredIntoVisualStateAndBumpsTheGeneration) {
    auto processor = makeProcessor();
    auto& v = *processor->visualState();
    struct Case {
        const char* id;
        float value;
        // The check is a lambda that reads the atomics when called, so it sees the state after the
        // change rather than before it.
        std::function<bool()> mirrored;
    };
    const Case cases[] = {
        {ids::freeze, 1, [&] { return v.freeze.load(); }},
        {ids::freeze, 0, [&] { return !v.freeze.load(); }},
        {ids::engine, 2, [&] { return v.engine.load() == 2; }},
        {ids::waveformStyle, 6, [&] { return v.waveformStyle.load() == 6; }},
        {ids::waveformStyleV2, 3, [&] { return v.waveformStyleV2.load() == 3; }},
        {ids::zoom, 4, [&] { return v.zoom.load() == 4; }},
        {ids::zoom, 1, [&] { return v.zoom.load() == 1; }},
        {ids::brightnessSync, 1, [&] { return v.brightnessSync.load(); }},
        {ids::transportSync, 1, [&] { return v.transportSync.load(); }},
        {ids::stemMode, 1, [&] { return v.stemMode.load(); }},
        {ids::stemMode, 0, [&] { return !v.stemMode.load(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " = " << c.value);
        const auto before = v.generation.load();
        setFromHost(*processor, c.id, c.value);
        EXPECT_TRUE(c.mirrored());
        EXPECT_EQ(v.generation.load(), before + 1);
    }

    // Called with an ID that is none of ours: only the generation moves.
    const auto before = v.generation.load();
    // An unknown id goes straight to parameterChanged: the generation still rises, and zoom keeps
    // the 1 set by the last zoom case.
    processor->parameterChanged("notAParameter", 1.0f);
    EXPECT_EQ(v.generation.load(), before + 1);
    EXPECT_EQ(v.zoom.load(), 1);
}

// Capture is paused only while sync is on and the transport reports stopped (state 1). For
// example, the first step (stopped, sync on) pauses with two generation steps. The sixth step
// (stopped, sync off) leaves the pause off and costs one step. The last step pauses again with
// two.
TEST_F(Parameters, TransportSyncPausesCaptureOnlyWhileTheHostIsStopped) {
    auto processor = makeProcessor();
    auto& v = *processor->visualState();
    struct Step {
        int transportState; // 0 none, 1 stopped, 2 playing
        float sync;
        bool paused;
        std::uint64_t generationSteps; // the change itself, plus one when the pause flips
    };
    const Step steps[] = {
        {1, 1, true, 2}, {1, 0, false, 2}, {0, 1, false, 1}, {2, 0, false, 1},
        {2, 1, false, 1}, {1, 0, false, 1}, {1, 1, true, 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "transport " << s.transportState << ", sync " << s.sync);
        // The transport state is stored before the sync change so the change sees it.
        v.transportState.store(s.transportState);
        const auto before = v.generation.load();
        setFromHost(*processor, ids::transportSync, s.sync);
        EXPECT_EQ(v.transportPaused.load(), s.paused);
        EXPECT_EQ(v.generation.load(), before + s.generationSteps);
    }
}

} // namespace
} // namespace kelvane

// The real processor's plug-in properties, buses, audio and saved state.
#include <cstring>

#include <gtest/gtest.h>

#include "PluginProcessor/ParameterIds.h"
#include "support/ProcessorFixture.h"

namespace kelvane {
namespace {

// Builds the real processor through the fixture's makeProcessor and checks the properties, program
// and bus layouts it reports. It also checks that processBlock leaves float and double audio and
// the MIDI buffer unchanged across block sizes. Saved state must restore into a fresh instance and
// reach its visual-state mirrors, while foreign or malformed data must leave a parameter as it
// was. Parameters are written with setFromHost and read back as plain values with plain.
class Processor : public test::ProcessorFixture {};

TEST_F(Processor, DescribesItselfAsAStereoAnalyzerWithOneProgram) {
    auto p = makeProcessor();
    EXPECT_EQ(p->getName(), "Kelvane");
    EXPECT_FALSE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_EQ(p->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p->supportsDoublePrecisionProcessing());
    EXPECT_EQ(p->getNumPrograms(), 1);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_EQ(p->getProgramName(0), "Default");
    // Selecting program 0 and renaming it are both accepted, but the only program keeps the name
    // "Default".
    p->setCurrentProgram(0);
    p->changeProgramName(0, "Other");
    EXPECT_EQ(p->getProgramName(0), "Default");

    ASSERT_EQ(p->getBusCount(true), 1);
    ASSERT_EQ(p->getBusCount(false), 1);
    EXPECT_EQ(p->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p->getMainBusNumInputChannels(), 2);
    EXPECT_EQ(p->getMainBusNumOutputChannels(), 2);
}

TEST_F(Processor, SupportsMonoOrStereoInWithTheSameOut) {
    auto p = makeProcessor();
    using Set = juce::AudioChannelSet;
    struct Case {
        const char* name;
        Set in, out;
        bool supported;
    };
    // Only matching mono or matching stereo pass. Mismatched widths, surround layouts and disabled
    // buses are all rejected.
    const Case cases[] = {
        {"mono", Set::mono(), Set::mono(), true},
        {"stereo", Set::stereo(), Set::stereo(), true},
        {"mono to stereo", Set::mono(), Set::stereo(), false},
        {"stereo to mono", Set::stereo(), Set::mono(), false},
        {"5.1", Set::create5point1(), Set::create5point1(), false},
        {"LCR", Set::createLCR(), Set::createLCR(), false},
        {"disabled", Set::disabled(), Set::disabled(), false},
        {"stereo to nothing", Set::stereo(), Set::disabled(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p->checkBusesLayoutSupported(layout), c.supported);
    }
}

// Produces uniform noise in [-1, 1) scaled by channel + 1, so the second channel is twice as loud
// and no two channels match. A fixed seed makes every run produce the same buffer.
template <typename Sample>
juce::AudioBuffer<Sample> noise(int channels, int samples, std::uint32_t seed) {
    juce::AudioBuffer<Sample> buffer(channels, samples);
    juce::Random random(seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(ch, i, static_cast<Sample>(random.nextDouble() * 2.0 - 1.0) * static_cast<Sample>(1 + ch));
    return buffer;
}

template <typename Sample>
void expectUntouched(KelvaneProcessor& p, int channels, int blockSize) {
    // The block size is the seed, so each block size gets different noise.
    const auto original = noise<Sample>(channels, blockSize, static_cast<std::uint32_t>(blockSize));
    auto buffer = original;
    juce::MidiBuffer midi;
    // The same buffer goes through processBlock four times in place, so any change would build up.
    // memcmp then compares exact bytes, not approximate values.
    for (int pass = 0; pass < 4; ++pass) p.processBlock(buffer, midi);
    for (int ch = 0; ch < channels; ++ch)
        EXPECT_EQ(std::memcmp(buffer.getReadPointer(ch), original.getReadPointer(ch),
                              sizeof(Sample) * static_cast<std::size_t>(blockSize)),
                  0);
    EXPECT_TRUE(midi.isEmpty());
}

TEST_F(Processor, AudioPassesThroughUntouchedInBothPrecisions) {
    auto p = makeProcessor();
    for (const int block : {1, 64, 512, 4096}) {
        SCOPED_TRACE(block);
        // The processor is prepared for each block size and released afterwards. The mono float
        // run uses the same stereo-prepared instance.
        p->prepareToPlay(44100.0, block);
        expectUntouched<float>(*p, 2, block);
        expectUntouched<double>(*p, 2, block);
        expectUntouched<float>(*p, 1, block);
        p->releaseResources();
    }
}

TEST_F(Processor, StateRoundTripsIntoAFreshInstance) {
    auto first = makeProcessor();
    // The values are plain parameter values. After restoring into the second instance, each must
    // read back exactly.
    const std::pair<const char*, float> settings[] = {
        {ids::engine, 2},        {ids::freeze, 1},          {ids::waveformStyle, 3}, {ids::zoom, 4},
        {ids::transportSync, 1}, {ids::waveformStyleV2, 1}, {ids::brightnessSync, 1}, {ids::stemMode, 1},
    };
    for (const auto& [id, value] : settings) setFromHost(*first, id, value);
    juce::MemoryBlock saved;
    first->getStateInformation(saved);

    auto second = makeProcessor();
    // The generation is read before the restore so the later check shows that setStateInformation
    // advanced it.
    const auto generation = second->visualState()->generation.load();
    second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    for (const auto& [id, value] : settings) {
        SCOPED_TRACE(id);
        EXPECT_EQ(plain(*second, id), value);
    }
    EXPECT_EQ(second->waveformMode(), 10);
    EXPECT_TRUE(second->visualState()->freeze.load()); // restored values reach the mirrors
    EXPECT_GT(second->visualState()->generation.load(), generation);
}

TEST_F(Processor, ForeignOrBrokenStateChangesNothing) {
    auto p = makeProcessor();
    // Zoom 2 is the value every rejected input must leave unchanged.
    setFromHost(*p, ids::zoom, 2);

    juce::MemoryBlock foreign;
    // The XML is well formed but has a different root tag. It carries zoom 4, so accepting it
    // would be visible.
    juce::XmlElement other("SomeOtherPlugin");
    other.createNewChildElement("PARAM")->setAttribute("id", "zoom");
    other.getChildByName("PARAM")->setAttribute("value", 4.0);
    juce::AudioProcessor::copyXmlToBinary(other, foreign);

    const char garbage[] = "VC2!\xff\xff\xff\x7fnot xml at all";
    // The inputs are foreign XML, the garbage bytes in full, only their first 3 bytes, and a null
    // pointer with size 0.
    const std::pair<const void*, int> inputs[] = {
        {foreign.getData(), static_cast<int>(foreign.getSize())},
        {garbage, static_cast<int>(sizeof(garbage))},
        {garbage, 3},
        {nullptr, 0},
    };
    for (const auto& [data, size] : inputs) {
        p->setStateInformation(data, size);
        EXPECT_EQ(plain(*p, ids::zoom), 2.0f);
    }
}

} // namespace
} // namespace kelvane

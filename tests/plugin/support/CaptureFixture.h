#pragma once
// A real, prepared processor with a scripted host play head, and the ways a
// host hands it blocks.
#include <cstdint>
#include <memory>

#include "PluginProcessor/ParameterIds.h"
#include "support/Blocks.h"
#include "support/ProcessorFixture.h"
#include "support/ScriptedPlayHead.h"

namespace kelvane::test {

class CaptureFixture : public ProcessorFixture {
protected:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;

    void SetUp() override {
        processor = makeProcessor();
        processor->setPlayHead(&head);
        prepare();
    }

    // Prepared as a host prepares it, with the render thread stopped again:
    // these tests play its part themselves, pass by pass.
    void prepare(double rate = kRate, int block = kBlock) {
        processor->prepareToPlay(rate, block);
        processor->stopAnalysis();
    }

    void setTransportSync(bool on) { setFromHost(*processor, ids::transportSync, on ? 1.0f : 0.0f); }

    template <typename Sample>
    void process(juce::AudioBuffer<Sample> buffer) {
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    // A traced stereo block whose frames are numbered by their host
    // position, with the host playing at `hostPosition`.
    void playAt(std::int64_t hostPosition, int samples = kBlock) {
        head.at(hostPosition, true, 120.0, kRate);
        process(tracedBlock<float>(2, samples, static_cast<std::uint64_t>(hostPosition)));
    }

    AudioCapture& capture() { return processor->audioCapture(); }
    VisualState& visual() { return *processor->visualState(); }
    std::uint32_t waiting() { return capture().ring.readableFrames(); }

    ScriptedPlayHead head; // outlives the processor
    std::unique_ptr<KelvaneProcessor> processor;
};

} // namespace kelvane::test

// The audio path: what the audio thread spends capturing one 512-frame block
// through the real processor, and how many times faster than real time the
// render thread's drain step moves captured audio into a real engine, the
// PCM history and (with a listener) the bus.
#include <benchmark/benchmark.h>

#include "MultiTrack/TrackFeed.h"
#include "PluginProcessor/CaptureDrain.h"
#include "PluginProcessor/KelvaneProcessor.h"
#include "PluginProcessor/ParameterIds.h"
#include "plugin/support/Blocks.h"
#include "plugin/support/PreferencesFolder.h"
#include "plugin/support/ScriptedPlayHead.h"
#include "support/signals.h"

namespace {

using kelvane::test::ScriptedPlayHead;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void setTransportSync(KelvaneProcessor& p, bool on) {
    auto* sync = p.parameters().getParameter(kelvane::ids::transportSync);
    sync->setValueNotifyingHost(on ? 1.0f : 0.0f);
}

template <typename Sample>
juce::AudioBuffer<Sample> musicBlock(int channels, int frames) {
    const auto music = kvtest::music_like(static_cast<std::uint32_t>(kRate), static_cast<std::size_t>(frames));
    juce::AudioBuffer<Sample> buffer(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i) buffer.setSample(ch, i, static_cast<Sample>(music[2 * i + ch]));
    return buffer;
}

// processBlock as the host calls it: transport sync on (markers), a listener
// on the bus, the host playing (args: 1) or stopped with sound (0), in float
// (range 0 = 0) or double, mono or stereo. The ring is emptied now and then
// as the render thread would, so every block is written.
template <typename Sample>
void BM_CaptureBlock(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const bool playing = state.range(1) != 0;
    kelvane::test::PreferencesFolder preferences;
    KelvaneProcessor processor;
    ScriptedPlayHead head;
    processor.setPlayHead(&head);
    auto feed = std::make_shared<kelvane::TrackFeed>();
    processor.trackSource()->subscribe(feed);
    setTransportSync(processor, playing); // stopped with transport sync would pause
    processor.prepareToPlay(kRate, kBlock);
    processor.stopAnalysis(); // measured here without the render thread

    auto buffer = musicBlock<Sample>(channels, kBlock);
    juce::MidiBuffer midi;
    std::int64_t host = 0;
    auto& ring = processor.audioCapture().ring;
    for (auto _ : state) {
        head.at(playing ? host : 0, playing, 120.0, kRate);
        processor.processBlock(buffer, midi);
        host += kBlock;
        if (ring.readableFrames() > kelvane::CaptureRing::kFrames / 2) ring.discardAll();
        benchmark::ClobberMemory();
    }
    processor.trackSource()->unsubscribe(feed);
    if (processor.visualState()->droppedFrames.load() != 0) state.SkipWithError("the ring overflowed");
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.SetLabel((std::is_same_v<Sample, float> ? std::string("float ") : std::string("double ")) +
                   (channels == 1 ? "mono" : "stereo") + (playing ? ", playing" : ", stopped"));
}
BENCHMARK(BM_CaptureBlock<float>)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureBlock<double>)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// No analysis timelines in this measurement: the drain's notices go nowhere.
struct NoTimelines : kelvane::CaptureDrain::Timelines {
    void transportSyncChanged(bool) override {}
    void transportAnchored(std::int64_t) override {}
    void streamRestarted() override {}
};

// One second of music captured in 512-frame blocks (not timed), then drained
// by one call of the drain step (timed) into a real engine (mode 0's) and the
// processor's PCM history; with a listener (range 0 = 1) also onto the bus.
// "realtime" is seconds of audio drained per second.
void BM_DrainStep(benchmark::State& state) {
    const bool listener = state.range(0) != 0;
    kelvane::test::PreferencesFolder preferences;
    KelvaneProcessor processor;
    ScriptedPlayHead head;
    processor.setPlayHead(&head);
    setTransportSync(processor, true);
    processor.prepareToPlay(kRate, kBlock);
    processor.stopAnalysis(); // measured here without the render thread
    auto feed = std::make_shared<kelvane::TrackFeed>();
    if (listener) processor.trackSource()->subscribe(feed);

    NoTimelines timelines;
    processor.pcmHistory().clear();
    processor.pcmHistory().beginSegment(0, false);
    kelvane::CaptureDrain drain(processor.audioCapture(), *processor.visualState(), *processor.trackSource(),
                                processor.pcmHistory(), 0, timelines);

    const int second = static_cast<int>(kRate);
    auto music = musicBlock<float>(2, second);
    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    std::int64_t host = 0;
    std::uint64_t drained = 0;
    for (auto _ : state) {
        state.PauseTiming();
        while (feed->front() != nullptr) feed->pop();
        for (int at = 0; at < second; at += kBlock) {
            const int n = std::min(kBlock, second - at);
            block.setSize(2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch) block.copyFrom(ch, 0, music, ch, at, n);
            head.at(host, true, 120.0, kRate);
            processor.processBlock(block, midi);
            host += n;
        }
        state.ResumeTiming();
        drain.followSubscribers();
        drain.followTransportSync();
        drained += drain.drain();
    }
    if (listener) processor.trackSource()->unsubscribe(feed);
    if (processor.visualState()->droppedFrames.load() != 0 || processor.visualState()->status.load() != 0)
        state.SkipWithError("audio was lost or the engine failed");
    state.SetItemsProcessed(static_cast<std::int64_t>(drained));
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(drained) / kRate, benchmark::Counter::kIsRate);
    state.SetLabel(listener ? "with a listener" : "no listener");
}
BENCHMARK(BM_DrainStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The render thread's work for one published 900 x 250 frame while playing
// live, per mode: a thirtieth of a second of music pushed into the engine,
// the lane rendered (live at 100 %, or transport-locked through the column
// store) and the pixels converted to an image. Not timed: 20 s of music
// pushed first, so the engine's windows are full.
#include <benchmark/benchmark.h>

#include "PluginProcessor/LaneRender.h"
#include "SharedUi/FrameImage.h"
#include "support/signals.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr int kWidth = 900, kHeight = 250;
constexpr std::uint32_t kFrameAudio = kRate / 30;

void BM_RenderThreadFrame(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const bool locked = state.range(1) != 0;
    KvProcessor* engine = kv_create(kRate);
    const auto music = kvtest::music_like(kRate, 20 * kRate);
    kvtest::push_blocks(engine, music, 2048);

    kelvane::PcmHistory history;
    history.beginSegment(0, false);
    kelvane::HistoryEngine historyEngine;
    kelvane::AnalysisTimeline timeline;
    timeline.anchorAt(0);
    std::vector<std::uint8_t> scratch, pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    juce::Image image;
    kelvane::AnchorRecord anchor;
    const kelvane::ViewParams params{mode, 0, 0, 100, kWidth, kHeight, false};

    std::size_t at = 0;
    for (auto _ : state) {
        if (at + kFrameAudio * 2 > music.size()) at = 0;
        kv_push_interleaved(engine, music.data() + at, kFrameAudio, 2);
        at += kFrameAudio * 2;

        kelvane::LaneRender lane;
        lane.engine = engine;
        lane.timeline = &timeline;
        lane.history = &history;
        lane.historyEngine = &historyEngine;
        lane.sampleRate = kRate;
        lane.transportLocked = locked;
        lane.anchor = &anchor;
        lane.scratch = &scratch;
        kelvane::LockView lock;
        if (kelvane::renderView(lane, params, pixels.data(), &lock, nullptr) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        kelvane::rgbaToImage(pixels, kWidth, kHeight, image);
        benchmark::DoNotOptimize(image);
    }
    kv_destroy(engine);
    state.SetLabel(std::string("mode ") + std::to_string(mode) + (locked ? ", transport-locked" : ", live"));
}
BENCHMARK(BM_RenderThreadFrame)->ArgsProduct({benchmark::CreateDenseRange(0, 12, 1), {0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderThreadFrame)->ArgsProduct({{0, 1, 2}, {1}})->Unit(benchmark::kMillisecond);

} // namespace

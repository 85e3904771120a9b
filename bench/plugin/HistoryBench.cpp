// Deep zoom and history re-analysis on the render thread, 44.1 kHz:
// - BM_RenderCycles: one deep-zoom lane band (live, or transport-locked with
//   the beat grid) at levels 1 to 4;
// - BM_ZoomChangeStall: the whole render of the first frame after the zoom of
//   a transport-locked 900 x 250 view goes from "1x" to "2x", the rebuild
//   from the history included (the temporary engine is made and destroyed
//   within the frame, as the render loop does). Frozen: the 45 s of one
//   anchored segment; live: 10 s played since the host jumped back into 30 s
//   played before.
// Synthetic beat and real music (KELVANE_BENCH_MUSIC).
#include <benchmark/benchmark.h>

#include "BenchAudio.h"
#include "PluginProcessor/LaneRender.h"
#include "PluginProcessor/RenderCycles.h"

namespace {

using kelvane::bench::Signal;

constexpr std::uint32_t kRate = 44100;

// The engine, history and lane of one instance.
struct Instance {
    KvProcessor* engine = kv_create(kRate);
    kelvane::PcmHistory history;
    kelvane::HistoryEngine historyEngine;
    kelvane::AnalysisTimeline timeline;
    kelvane::AnchorRecord anchor;
    kelvane::CycleBuffers cycles;
    std::vector<std::uint8_t> scratch;

    ~Instance() { kv_destroy(engine); }

    // Audio played from host position `position` (anchored) or as a stream.
    void play(const float* audio, std::size_t frames, std::int64_t position, bool anchored) {
        kv_reset(engine);
        history.beginSegment(position, anchored);
        if (anchored) timeline.anchorAt(position);
        for (std::size_t at = 0; at < frames; at += 2048) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(2048, frames - at));
            history.append(audio + at * 2, n);
            kv_push_interleaved(engine, audio + at * 2, n, 2);
        }
    }

    kelvane::LaneRender lane(bool locked) {
        kelvane::LaneRender l;
        l.engine = engine;
        l.timeline = &timeline;
        l.history = &history;
        l.historyEngine = &historyEngine;
        l.sampleRate = kRate;
        l.transportLocked = locked;
        l.anchor = &anchor;
        l.scratch = &scratch;
        l.cycles = &cycles;
        // 4/4 at 120 bpm from the host's start.
        l.transport = {0, 0.0, 120.0, 4, 4, true, true, true};
        return l;
    }
};

void BM_RenderCycles(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int level = static_cast<int>(state.range(2));
    const bool locked = state.range(3) != 0;
    const auto signal = static_cast<Signal>(state.range(4));
    std::string why;
    const auto audio = kelvane::bench::benchAudio(signal, kRate, 20 * kRate, why);
    if (audio.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    Instance in;
    in.play(audio.data(), audio.size() / 2, 0, locked);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    const kelvane::ViewParams params{0, 0, level, 100, width, height, false};
    kelvane::LaneRender lane = in.lane(locked);
    kelvane::LockView lock;
    kelvane::renderView(lane, params, pixels.data(), &lock, nullptr); // fills the one-row store once

    for (auto _ : state) {
        lock = {};
        if (kelvane::renderView(lane, params, pixels.data(), &lock, nullptr) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " level " + std::to_string(level) +
                   (locked ? " transport-locked " : " live ") + kelvane::bench::signalName(signal));
}

void cyclesArgs(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] : {std::pair{900, 250}, std::pair{3840, 400}})
        for (int level = 1; level <= 4; ++level)
            for (int locked : {0, 1})
                for (int signal : {0, 1}) b->Args({w, h, level, locked, signal});
}
BENCHMARK(BM_RenderCycles)->Apply(cyclesArgs)->Unit(benchmark::kMillisecond);

void BM_ZoomChangeStall(benchmark::State& state) {
    const bool frozen = state.range(0) != 0;
    const auto signal = static_cast<Signal>(state.range(1));
    constexpr int kWidth = 900, kHeight = 250;
    std::string why;
    const auto audio = kelvane::bench::benchAudio(signal, kRate, 45 * kRate, why);
    if (audio.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }

    Instance in;
    if (frozen) {
        in.play(audio.data(), 45 * kRate, 0, true);
    } else {
        // 30 s played, then the host jumps back to 10 s and plays 10 s more.
        in.play(audio.data(), 30 * kRate, 0, true);
        in.play(audio.data() + 2 * 30 * kRate, 10 * kRate, 10 * std::int64_t{kRate}, true);
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    kelvane::LaneRender lane = in.lane(true);
    kelvane::renderView(lane, {0, 0, 0, 100, kWidth, kHeight, false}, pixels.data(), nullptr, nullptr);
    const kelvane::AnalysisTimeline before = in.timeline;
    const kelvane::PcmHistory frozenHistory = in.history.snapshot(in.history.end());
    const std::int64_t position = in.timeline.newestPosition;
    if (frozen) {
        lane.history = &frozenHistory;
        lane.frozenEnd = static_cast<std::int64_t>(frozenHistory.end());
        lane.anchor = nullptr;
    }

    for (auto _ : state) {
        state.PauseTiming();
        in.timeline = before;
        state.ResumeTiming();
        kelvane::LockView lock;
        if (kelvane::renderView(lane, {0, 1, 0, 100, kWidth, kHeight, false}, pixels.data(), &lock,
                                frozen ? &position : nullptr) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        in.historyEngine.release(); // the end of the frame
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetLabel(std::string(frozen ? "frozen" : "live, after a jump back") + ", " +
                   kelvane::bench::signalName(signal));
}
BENCHMARK(BM_ZoomChangeStall)->ArgsProduct({{1, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

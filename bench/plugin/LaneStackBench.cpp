// What seven stacked lanes cost the stacking instance's render thread for
// one published frame, per mode: each lane drains a thirtieth of a second
// of another instance's music and renders its 900 x 63 band live (the own
// lane and the image conversion are not included). The other instances'
// publishing is not timed. 45 s of music go through first, so the engines'
// windows are full and audio leaves them.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "MultiTrack/TrackBus.h"
#include "MultiTrack/TrackLane.h"
#include "support/signals.h"

namespace {

using namespace kelvane;

constexpr std::uint32_t kRate = 44100;
constexpr int kWidth = 900, kBand = 63, kLanes = 7;
constexpr std::uint32_t kFrameAudio = kRate / 30;

// Another instance: its history appends to its store, then it publishes.
struct Publisher {
    explicit Publisher(std::size_t offset) : music(kvtest::music_like(kRate, 8 * kRate, offset)) {
        source->setSampleRate(kRate);
    }
    ~Publisher() { TrackBus::leave(source); }
    void publish(std::uint32_t frames) {
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min<std::uint32_t>(2048, frames - done);
            if (at + n > music.size() / 2) at = 0;
            const float* chunk = music.data() + 2 * at;
            history.append(chunk, n);
            source->publish(1, static_cast<std::int64_t>(history.end() - n), true, chunk, n);
            at += n;
            done += n;
        }
    }
    std::vector<float> music;
    std::size_t at = 0;
    std::shared_ptr<TrackSource> source = TrackBus::join();
    PcmHistory history{source->audio()};
};

void BM_StackedLanesFrame(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Publisher>> publishers;
    std::vector<std::unique_ptr<TrackLane>> lanes;
    for (int i = 0; i < kLanes; ++i) {
        publishers.push_back(std::make_unique<Publisher>(static_cast<std::size_t>(i) * 12345));
        lanes.push_back(std::make_unique<TrackLane>(publishers.back()->source, kRate, mode));
    }
    HistoryEngine historyEngine;
    std::vector<std::uint8_t> scratch, pixels(static_cast<std::size_t>(kWidth) * kBand * 4);
    LaneRender base;
    base.historyEngine = &historyEngine;
    base.scratch = &scratch;
    const ViewParams params{mode, 0, 0, 100, kWidth, kBand, false};
    const auto frame = [&] {
        for (auto& lane : lanes) {
            lane->drain(64);
            lane->useMode(mode);
            lane->render(params, base, nullptr, pixels.data());
        }
    };
    for (int second = 0; second < 45; ++second)
        for (int f = 0; f < 30; ++f) {
            for (auto& p : publishers) p->publish(kFrameAudio);
            frame();
        }

    for (auto _ : state) {
        state.PauseTiming();
        for (auto& p : publishers) p->publish(kFrameAudio);
        state.ResumeTiming();
        frame();
        benchmark::DoNotOptimize(pixels.data());
    }
    lanes.clear();
    state.SetLabel("mode " + std::to_string(mode));
    // Share of one core at 30 frames a second.
    state.counters["core_pct_at_30fps"] = benchmark::Counter(1.0 / 3000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_StackedLanesFrame)->DenseRange(0, 12, 1)->Unit(benchmark::kMillisecond);

} // namespace

// Rekordbox family: per-frame analysis cost and renders of modes 7 to 9.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/kv.h"
#include "engine/rekordbox.h"
#include "support/signals.h"

namespace {

// One second of 44.1 kHz stereo through the Rekordbox analysis alone.
// "x_realtime" is seconds of audio analysed per second.
void BM_RekordboxPushOneSecond(benchmark::State& state) {
    const std::uint32_t rate = 44100;
    const auto audio = kvtest::music_like(rate, rate * 4);
    kv::Rekordbox rekordbox(rate);
    std::size_t second = 0;
    for (auto _ : state) {
        const float* block = audio.data() + (second % 4) * rate * 2;
        for (std::uint32_t f = 0; f < rate; ++f) rekordbox.push(block[2 * f], block[2 * f + 1]);
        ++second;
    }
    benchmark::DoNotOptimize(rekordbox.peak());
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RekordboxPushOneSecond)->Unit(benchmark::kMillisecond);

// kv_render of a full 40 s history at 44.1 kHz, output fitting included;
// args: mode, rows per column.
void BM_RenderRekordbox(benchmark::State& state) {
    const std::uint32_t rate = 44100;
    static KvProcessor* p = [] {
        KvProcessor* h = kv_create(rate);
        kvtest::push_blocks(h, kvtest::music_like(rate, rate * 41));
        return h;
    }();
    const KvRenderRequest r = kvtest::request(static_cast<std::uint32_t>(state.range(0)), 900, 250,
                                              static_cast<std::uint32_t>(state.range(1)));
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4);
    KvRenderInfo info{};
    for (auto _ : state) benchmark::DoNotOptimize(kv_render(p, &r, pixels.data(), pixels.size(), &info));
}
BENCHMARK(BM_RenderRekordbox)
    ->ArgNames({"mode", "zoom"})
    ->Args({7, 1})->Args({7, 16})->Args({8, 1})->Args({8, 16})->Args({9, 1})->Args({9, 16})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

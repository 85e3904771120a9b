// Rekordbox family: per-frame analysis cost and renders of modes 7 to 9.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/kv.h"
#include "engine/rekordbox.h"
#include "family_push.h"
#include "support/signals.h"

namespace {

// One second of 44.1 kHz stereo through the Rekordbox analysis alone.
// "x_realtime" is seconds of audio analysed per second.
void BM_RekordboxPushOneSecond(benchmark::State& state) {
    kv::Rekordbox rekordbox(44100);
    push_one_second_per_iteration(state, 44100, [&](float l, float r) { rekordbox.push(l, r); });
    benchmark::DoNotOptimize(rekordbox.peak());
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

// Expansion family: per-frame push cost and renders of modes 10 to 12.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/expansion.h"
#include "engine/kv.h"
#include "family_push.h"
#include "support/signals.h"

namespace {

// One second of 44.1 kHz stereo through the expansion family alone.
// "x_realtime" is seconds of audio processed per second.
void BM_ExpansionPushOneSecond(benchmark::State& state) {
    kv::Expansion expansion(44100);
    push_one_second_per_iteration(state, 44100, [&](float l, float r) { expansion.push(l, r); });
    benchmark::DoNotOptimize(expansion.total);
}
BENCHMARK(BM_ExpansionPushOneSecond)->Unit(benchmark::kMillisecond);

// A 900 x 250 live render through kv_render over a full 40 s history;
// args: mode, rows per column.
void BM_RenderExpansion(benchmark::State& state) {
    const std::uint32_t rate = 44100;
    KvProcessor* p = kv_create(rate);
    kvtest::push_blocks(p, kvtest::music_like(rate, rate * 41));
    const KvRenderRequest r = kvtest::request(static_cast<std::uint32_t>(state.range(0)), 900, 250,
                                              static_cast<std::uint32_t>(state.range(1)));
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4);
    KvRenderInfo info{};
    for (auto _ : state) benchmark::DoNotOptimize(kv_render(p, &r, pixels.data(), pixels.size(), &info));
    kv_destroy(p);
}
BENCHMARK(BM_RenderExpansion)
    ->ArgNames({"mode", "zoom"})
    ->Args({10, 1})->Args({10, 16})
    ->Args({11, 1})->Args({11, 16})
    ->Args({12, 1})->Args({12, 16})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

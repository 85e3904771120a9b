// Modes 3 to 6: per-frame analysis cost and scrolling renders.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/processor.h"
#include "engine/traktor.h"
#include "family_push.h"
#include "support/signals.h"

namespace {

constexpr std::uint32_t kRate = 44100;

// One second of 44.1 kHz stereo through the family's push alone. The
// "x_realtime" counter is seconds of audio analysed per second.
void BM_TraktorPushOneSecond(benchmark::State& state) {
    kv::Traktor traktor(kRate);
    push_one_second_per_iteration(state, kRate, [&](float l, float r) { traktor.push(l, r); });
}
BENCHMARK(BM_TraktorPushOneSecond)->Unit(benchmark::kMillisecond);

// A 900 x 250 live view through kv_render in a steady scroll: 1/30 s of audio
// (1470 frames) arrives between renders, as on the render thread. Args:
// mode (3 to 6), rows per column. Only the render is timed.
void BM_TraktorScrollingRender(benchmark::State& state) {
    const auto mode = static_cast<std::uint32_t>(state.range(0));
    const auto zoom = static_cast<std::uint32_t>(state.range(1));
    constexpr std::uint32_t kStep = kRate / 30;
    const std::size_t seconds = 60;
    const auto audio = kvtest::music_like(kRate, kRate * seconds);
    KvProcessor* p = kv_create(kRate);
    std::size_t at = kRate * 41;  // a full history first
    kvtest::push_blocks(p, std::vector<float>(audio.begin(), audio.begin() + at * 2));
    const KvRenderRequest r = kvtest::request(mode, 900, 250, zoom);
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4);
    KvRenderInfo info{};
    kv_render(p, &r, pixels.data(), pixels.size(), &info);  // warm cache
    for (auto _ : state) {
        state.PauseTiming();
        if (at + kStep > audio.size() / 2) at = kRate * 41;  // wrap the source, the stream goes on
        kv_push_interleaved(p, audio.data() + at * 2, kStep, 2);
        at += kStep;
        state.ResumeTiming();
        benchmark::DoNotOptimize(kv_render(p, &r, pixels.data(), pixels.size(), &info));
    }
    kv_destroy(p);
}
BENCHMARK(BM_TraktorScrollingRender)
    ->ArgNames({"mode", "zoom"})
    ->Args({3, 1})->Args({3, 16})
    ->Args({4, 1})->Args({4, 16})
    ->Args({5, 1})->Args({5, 16})
    ->Args({6, 1})->Args({6, 16})
    ->Unit(benchmark::kMicrosecond);

// The same view drawn from a cold cache (first render after a zoom change).
void BM_TraktorColdRender(benchmark::State& state) {
    const auto zoom = static_cast<std::uint32_t>(state.range(0));
    const auto audio = kvtest::music_like(kRate, kRate * 41);
    kv::Traktor traktor(kRate);
    for (std::size_t i = 0; i < audio.size() / 2; ++i) traktor.push(audio[2 * i], audio[2 * i + 1]);
    const std::uint64_t total = audio.size() / 2;
    const std::uint64_t spr = kv::record_frames(kRate);
    const std::int64_t first = static_cast<std::int64_t>((total - spr) / spr * spr * 28 / (spr * zoom)) - 900;
    std::vector<std::uint8_t> image;
    for (auto _ : state) {
        traktor.select_zoom(zoom == 1 ? 2 : 1);  // empties the cache
        kv::Traktor::render(traktor, first, zoom, 900, 252, 0, total - kRate * 40, total, image);
    }
}
BENCHMARK(BM_TraktorColdRender)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

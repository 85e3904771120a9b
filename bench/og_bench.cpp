// Push throughput of the whole engine and mode-0 renders.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/kv.h"
#include "engine/og.h"
#include "support/signals.h"

namespace {

// One second of 44.1 kHz stereo through every family present at that rate.
// The "x_realtime" counter is seconds of audio processed per second.
void BM_PushOneSecond(benchmark::State& state) {
    const std::uint32_t rate = 44100;
    const auto audio = kvtest::music_like(rate, rate * 4);
    KvProcessor* p = kv_create(rate);
    // Fill the 40 s histories first: the steady state is what runs for hours.
    for (int warm = 0; warm < 41; ++warm) kvtest::push_blocks(p, std::vector<float>(audio.begin() + (warm % 4) * rate * 2, audio.begin() + (warm % 4 + 1) * rate * 2), 2048);
    std::size_t second = 0;
    for (auto _ : state) {
        const float* block = audio.data() + (second % 4) * rate * 2;
        for (std::uint32_t at = 0; at < rate; at += 2048) {
            const std::uint32_t n = std::min<std::uint32_t>(2048, rate - at);
            kv_push_interleaved(p, block + at * 2, n, 2);
        }
        ++second;
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    kv_destroy(p);
}
BENCHMARK(BM_PushOneSecond)->Unit(benchmark::kMillisecond);

// One record's OG analysis alone (density and 56 spectra).
void BM_OgRecordAnalysis(benchmark::State& state) {
    const auto audio = kvtest::music_like(44100, 5159);
    std::vector<float> left(5159), right(5159);
    for (std::size_t i = 0; i < 5159; ++i) {
        left[i] = audio[2 * i];
        right[i] = audio[2 * i + 1];
    }
    kv::Og og(9632);
    for (auto _ : state) benchmark::DoNotOptimize(og.push_record(left, right, 28, 44100));
    // 5159 frames are 0.117 s of audio.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 5159.0 / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OgRecordAnalysis)->Unit(benchmark::kMicrosecond);

// Mode-0 render of a full 40 s history; args: width, height, rows per column.
void BM_RenderMode0(benchmark::State& state) {
    const std::uint32_t rate = 44100;
    KvProcessor* p = kv_create(rate);
    kvtest::push_blocks(p, kvtest::music_like(rate, rate * 41));
    const KvRenderRequest r = kvtest::request(0, static_cast<std::uint32_t>(state.range(0)),
                                              static_cast<std::uint32_t>(state.range(1)),
                                              static_cast<std::uint32_t>(state.range(2)));
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4);
    KvRenderInfo info{};
    for (auto _ : state) benchmark::DoNotOptimize(kv_render(p, &r, pixels.data(), pixels.size(), &info));
    kv_destroy(p);
}
BENCHMARK(BM_RenderMode0)->Args({900, 250, 1})->Args({900, 250, 16})->Args({3840, 400, 1})->Args({3840, 400, 16})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

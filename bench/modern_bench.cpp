// Mode 2: push cost of the Modern family alone and live scrolling renders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/kv.h"
#include "engine/modern.h"
#include "support/signals.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBlock = 2048;  // the plug-in drains at most this many frames per push

// One second of 44.1 kHz stereo through Modern::push, with the cache
// pruning after every block as the processor does. "x_realtime" is
// seconds of audio per second.
void BM_ModernPushOneSecond(benchmark::State& state) {
    const auto audio = kvtest::music_like(kRate, kRate * 4);
    kv::Modern modern(kRate);
    std::size_t second = 0;
    for (auto _ : state) {
        const float* block = audio.data() + (second % 4) * kRate * 2;
        for (std::uint32_t at = 0; at < kRate; at += kBlock) {
            const std::uint32_t n = std::min(kBlock, kRate - at);
            for (std::uint32_t i = at; i < at + n; ++i) {
                benchmark::DoNotOptimize(modern.push(block[2 * i], block[2 * i + 1]));
            }
            modern.invalidate_frontier();
        }
        ++second;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModernPushOneSecond)->Unit(benchmark::kMillisecond);

// A 900 x 250 live render in a steady scroll: before each render 1/30 s of
// audio is pushed, as the render thread does at 30 frames per second.
// Only the render is timed. Arg: rows per column (the zoom).
void BM_ModernScrollRender(benchmark::State& state) {
    const std::uint32_t frame_audio = kRate / 30;
    const auto audio = kvtest::music_like(kRate, kRate * 50);
    const std::size_t frames = audio.size() / 2;
    KvProcessor* p = kv_create(kRate);
    std::size_t at = 0;
    const auto push = [&](std::size_t count) {
        while (count > 0) {
            const std::size_t n = std::min<std::size_t>({count, kBlock, frames - at});
            kv_push_interleaved(p, audio.data() + at * 2, static_cast<std::uint32_t>(n), 2);
            at = (at + n) % frames;
            count -= n;
        }
    };
    push(std::size_t{kRate} * 41);  // a full 40 s history

    const KvRenderRequest r = kvtest::request(2, 900, 250, static_cast<std::uint32_t>(state.range(0)));
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4);
    KvRenderInfo info{};
    kv_render(p, &r, pixels.data(), pixels.size(), &info);
    for (auto _ : state) {
        push(frame_audio);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(kv_render(p, &r, pixels.data(), pixels.size(), &info));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    kv_destroy(p);
}
BENCHMARK(BM_ModernScrollRender)->Arg(1)->Arg(16)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same render repeated without new audio: every chunk comes from the cache.
void BM_ModernStillRender(benchmark::State& state) {
    KvProcessor* p = kv_create(kRate);
    kvtest::push_blocks(p, kvtest::music_like(kRate, kRate * 41), kBlock);
    const KvRenderRequest r = kvtest::request(2, 900, 250, static_cast<std::uint32_t>(state.range(0)));
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4);
    KvRenderInfo info{};
    for (auto _ : state) benchmark::DoNotOptimize(kv_render(p, &r, pixels.data(), pixels.size(), &info));
    kv_destroy(p);
}
BENCHMARK(BM_ModernStillRender)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

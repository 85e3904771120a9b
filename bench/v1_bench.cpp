// Mode-1 analysis cost and mode-1 renders.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/kv.h"
#include "engine/v1.h"
#include "support/signals.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kRecord = 5159;  // frames per record at 44.1 kHz

struct Records {
    std::vector<float> left, right;  // several consecutive records
    std::size_t count;
};

Records records(std::size_t count) {
    const auto audio = kvtest::music_like(kRate, kRecord * count);
    Records r{std::vector<float>(kRecord * count), std::vector<float>(kRecord * count), count};
    for (std::size_t i = 0; i < kRecord * count; ++i) {
        r.left[i] = audio[2 * i];
        r.right[i] = audio[2 * i + 1];
    }
    return r;
}

// V1::push alone, one record per iteration. "x_realtime" is seconds of
// 44.1 kHz audio analysed per second.
void BM_V1Push(benchmark::State& state) {
    const Records r = records(8);
    kv::V1 v1(9632);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t at = (i++ % r.count) * kRecord;
        benchmark::DoNotOptimize(v1.push(std::span(r.left).subspan(at, kRecord),
                                         std::span(r.right).subspan(at, kRecord), kRate));
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kRecord / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_V1Push)->Unit(benchmark::kMicrosecond);

// The same record analysis with the FFT plan made afresh for every record,
// for comparison with the kept plan above. Another plan stays alive, as OG's
// does in the processor, so FFTW's planner is not rebuilt each time.
void BM_V1PushFreshPlan(benchmark::State& state) {
    const Records r = records(8);
    const kv::FftF other(512);
    kv::Ring<kv::FeatureVector> ring(9632);
    std::vector<kv::FeatureVector> out;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t at = (i++ % r.count) * kRecord;
        const auto left = std::span(r.left).subspan(at, kRecord);
        const auto right = std::span(r.right).subspan(at, kRecord);
        benchmark::DoNotOptimize(kv::v1::density::analyze(left, right, 28));
        kv::v1::features::Analyzer fresh;
        fresh.analyze(left, right, kRate, 28, out);
        for (const auto& v : out) ring.push(v);
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kRecord / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_V1PushFreshPlan)->Unit(benchmark::kMicrosecond);

// Mode-1 render of a full 40 s history through kv_render; args: width,
// height, rows per column.
void BM_RenderMode1(benchmark::State& state) {
    KvProcessor* p = kv_create(kRate);
    kvtest::push_blocks(p, kvtest::music_like(kRate, kRate * 41));
    const KvRenderRequest r = kvtest::request(1, static_cast<std::uint32_t>(state.range(0)),
                                              static_cast<std::uint32_t>(state.range(1)),
                                              static_cast<std::uint32_t>(state.range(2)));
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4);
    KvRenderInfo info{};
    for (auto _ : state) benchmark::DoNotOptimize(kv_render(p, &r, pixels.data(), pixels.size(), &info));
    kv_destroy(p);
}
BENCHMARK(BM_RenderMode1)->Args({900, 250, 1})->Args({900, 250, 16})->Args({3840, 400, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

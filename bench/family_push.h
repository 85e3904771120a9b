#pragma once
// The common shape of the per-family push benchmarks: each iteration feeds
// one second of music-like stereo, frame by frame, to `push_frame(left, right)`.
// The "x_realtime" counter is seconds of audio processed per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "support/signals.h"

template <class PushFrame>
void push_one_second_per_iteration(benchmark::State& state, std::uint32_t rate, PushFrame&& push_frame) {
    const auto audio = kvtest::music_like(rate, rate * 4);
    std::size_t second = 0;
    for (auto _ : state) {
        const float* block = audio.data() + (second % 4) * rate * 2;
        for (std::uint32_t i = 0; i < rate; ++i) push_frame(block[2 * i], block[2 * i + 1]);
        ++second;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

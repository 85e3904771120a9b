// The FFT library's cost for the transform sizes the engine uses.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/fft.h"

namespace {

template <class Real>
void BM_FftForward(benchmark::State& state) {
    kv::Fft<Real> fft(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < fft.size(); ++i) fft.input()[i] = static_cast<Real>(std::sin(0.37 * i));
    for (auto _ : state) {
        fft.execute();
        benchmark::DoNotOptimize(fft.bins());
    }
}

BENCHMARK_TEMPLATE(BM_FftForward, float)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK_TEMPLATE(BM_FftForward, double)->Arg(512);

}  // namespace

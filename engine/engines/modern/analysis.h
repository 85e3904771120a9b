#pragma once
// Eight-band spectral rows and the colours derived from them: low bands push
// towards red, the middle towards green, the top towards blue.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/fft.h"
#include "engine/result.h"

namespace kv::modern {

constexpr std::size_t kBands = 8;
constexpr std::size_t kSpectrumSizes = 4;  // 256, 512, 1024, 2048

// Band energies, lowest band first; non-negative, 0 for silence.
using FeatureRow = std::array<float, kBands>;
// Red, green, blue bytes.
using Rgb = std::array<std::uint8_t, 3>;

// FFT size for a rate: always twice the hop of the amplitude source.
std::size_t spectrum_size(std::uint32_t rate);

// Hann window of length n (one of the four sizes), built once per process.
std::span<const float> hann_window(std::size_t n);

// Holds one FFT plan per size, made at construction; one thread at a time.
class SpectrumAnalyzer {
public:
    SpectrumAnalyzer();

    // One row per analysis frame; frame f is centred on sample f * N / 2.
    Result<std::vector<FeatureRow>> features(std::span<const float> left, std::span<const float> right,
                                             std::uint32_t rate);
    // Frame `frame` of input known to be finite and of equal lengths.
    FeatureRow finite_frame(std::span<const float> left, std::span<const float> right, std::uint32_t rate,
                            std::size_t frame) {
        return compute_frame(left, right, rate, frame);
    }
    // Frame `frame` alone, after checking the whole input; allocates nothing.
    Result<FeatureRow> feature_frame(std::span<const float> left, std::span<const float> right, std::uint32_t rate,
                                     std::size_t frame);

private:
    FeatureRow compute_frame(std::span<const float> left, std::span<const float> right, std::uint32_t rate,
                             std::size_t frame);

    std::array<FftF, kSpectrumSizes> ffts_;
};

// Brightness 0 to 1 per band on a 60 dB scale, squared.
FeatureRow color(const FeatureRow& row);
Rgb color_bytes(const FeatureRow& row);

}  // namespace kv::modern

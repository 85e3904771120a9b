#pragma once
// Octave-band log energies per row: a small spectral fingerprint per row,
// eight bands for each of the two channels.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/fft.h"
#include "engine/result.h"

namespace kv {

constexpr std::size_t kFeatureBands = 8;
constexpr std::size_t kFeatureFftSize = 512;
constexpr std::size_t kFeaturePowerBins = kFeatureFftSize / 2;

// Elements 0-7: bands of the left channel; 8-15: bands of the right channel.
using FeatureVector = std::array<float, 2 * kFeatureBands>;

// Band of each spectrum bin 0 to 255, or -1 where the bin is ignored.
using BandTable = std::array<std::int8_t, kFeatureFftSize / 2>;

// Octave bands on raw bin numbers, with the 96 kHz correction.
BandTable octave_band_table(std::uint32_t rate);

// Log-energy feature of one band energy: floor(log2(E^2)) * 0.034657, >= 0;
// an infinite energy counts as the largest float (feature 255 * 0.034657).
float band_feature(float energy);

class FeatureAnalyzer {
public:
    FeatureAnalyzer();

    Result<std::vector<FeatureVector>> analyze(std::span<const float> left, std::span<const float> right,
                                               std::size_t rows, std::uint32_t rate);
    // As analyze, writing into `out` (resized to `rows`).
    Status analyze_into(std::span<const float> left, std::span<const float> right, std::size_t rows,
                        std::uint32_t rate, std::vector<FeatureVector>& out);
    // The unchecked analysis with a caller's band table; channels must be equal length.
    void compute(std::span<const float> left, std::span<const float> right, std::size_t rows, const BandTable& bands,
                 std::vector<FeatureVector>& out);
    // The spectra behind compute: |X_k|^2 of bins 0 to 255 of each row's
    // window, row by row, left then right (kFeaturePowerBins floats each);
    // empty when the record is not longer than one window. Unchecked.
    void power_spectra(std::span<const float> left, std::span<const float> right, std::size_t rows,
                       std::vector<float>& out);

private:
    FftF fft_;
    std::array<float, kFeatureFftSize> window_;
    std::vector<float> power_;  // compute's scratch
    BandTable bands_;
    std::uint32_t bands_rate_ = 0;
};

// compute's features from power_spectra's output: band energies summed in
// ascending bin order, then band_feature; all zero for empty spectra.
void band_features(std::span<const float> power, std::size_t rows, const BandTable& bands,
                   std::vector<FeatureVector>& out);

// Overlap-weighted sum of the rows covering [start, start + span), times
// `scale`; `features` starts at row floor(start).
Result<FeatureVector> aggregate_features(std::span<const FeatureVector> features, double start, double span,
                                         double scale);

// The unscaled overlap-weighted sum behind aggregate_features, without
// argument checks; rows past the end of `features` count as zero.
FeatureVector sum_features(std::span<const FeatureVector> features, double start, double span);

}  // namespace kv

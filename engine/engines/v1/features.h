#pragma once
// Mode-1 analysis of one record: density half-rows under looser input rules
// and octave-band features whose band edges are the same frequencies at
// every sample rate.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/result.h"
#include "engine/core/density.h"
#include "engine/core/features.h"

namespace kv::v1 {

namespace density {

// Samples are not tested: the processor has already zeroed non-finite ones.
inline constexpr DensityChecks kChecks{2, false, "Invalid density input dimensions"};

// 2 * rows half-rows under these rules.
Result<std::vector<DensityRow>> analyze(std::span<const float> left, std::span<const float> right,
                                        std::size_t rows);

}  // namespace density

namespace features {

// Reference rate of the band edges: bin k lies at k * 44100 / 512 Hz.
inline constexpr double kReferenceRate = 44100.0;

// Bin k (1 to 255) goes to band clamp(trunc(log2(k * rate / 44100) + 0.0001), 0, 8);
// band 8 and bin 0 are ignored (-1).
BandTable band_table(std::uint32_t rate);

// The per-record analysis. Keeps the FFT plan and the band table of the last
// rate between records; results equal a freshly planned analysis.
class Analyzer {
public:
    // Channels must have equal length; `out` is resized to `rows`.
    void analyze(std::span<const float> left, std::span<const float> right, std::uint32_t rate, std::size_t rows,
                 std::vector<FeatureVector>& out);

private:
    FeatureAnalyzer core_;
    BandTable bands_{};
    std::uint32_t bands_rate_ = 0;
};

}  // namespace features

}  // namespace kv::v1

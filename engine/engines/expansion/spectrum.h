#pragma once
// Six-band spectral colour of a 512-frame window: a Hamming-windowed
// double-precision transform, band energies, a hue mixed from the band hues
// and a brightness from the window's level.
#include <array>
#include <cstdint>
#include <span>

#include "engine/engines/expansion/records.h"
#include "engine/fft.h"

namespace kv::expansion {

constexpr std::size_t kSpectrumSize = 512;
constexpr std::size_t kSpectrumBins = kSpectrumSize / 2;
constexpr std::size_t kSpectrumBands = 6;

class Spectrum {
public:
    // Plans the transform and builds the window and band weights for `rate`.
    explicit Spectrum(std::uint32_t rate);

    // `samples` oldest first. tint_stream selects the single-precision,
    // 5-6-5 quantised variant that tints the density plot.
    Color analyze(std::span<const double, kSpectrumSize> samples, bool tint_stream);
    // Two windows at once, each the same as analyze alone.
    void analyze(std::span<const double, kSpectrumSize> a, bool a_tint, Color& a_colour,
                 std::span<const double, kSpectrumSize> b, bool b_tint, Color& b_colour);

    // Bins of each band's four corner frequencies: rise start, flat start,
    // flat end, fall end.
    const std::array<std::array<std::uint32_t, 4>, kSpectrumBands>& corner_bins() const { return corners_; }
    const std::array<std::array<double, kSpectrumBins>, kSpectrumBands>& weights() const { return weights_; }
    const std::array<double, kSpectrumSize>& window() const { return window_; }

private:
    Color colour(std::span<const double, kSpectrumSize> samples, double mean_square, bool tint_stream);

    FftD fft_;
    std::array<double, kSpectrumSize> window_{};
    std::array<std::array<double, kSpectrumBins>, kSpectrumBands> weights_{};
    std::array<std::array<std::uint32_t, 4>, kSpectrumBands> corners_{};
    std::array<double, kSpectrumBins> magnitudes_{};
    // Bins [0, used_bins_) hold every band weight; an even count.
    std::size_t used_bins_ = 0;
};

}  // namespace kv::expansion

#include "engine/engines/expansion/spectrum.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::expansion {
namespace {

struct BandShape {
    std::array<double, 4> hz;  // rise start, flat start, flat end, fall end
    double gain;
    double hue;  // fraction of the colour circle: 0 red, 1/3 green, 2/3 blue
};

constexpr std::array<BandShape, kSpectrumBands> kBands{{
    {{0, 0, 80, 100}, 3.0, 0.99},
    {{80, 100, 200, 450}, 1.7, 0.0},
    {{200, 450, 1500, 1700}, 1.0, 0.36},
    {{1500, 1700, 1700, 3700}, 1.2, 0.44},
    {{1700, 3700, 5300, 7500}, 1.5, 0.64},
    {{5300, 7500, 10000, 20000}, 1.2, 0.66},
}};

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kTwoPiF = 2.0f * std::numbers::pi_v<float>;
constexpr double kHammingA = 0.54;
constexpr double kHammingB = 0.46;
constexpr double kMinSaturation = 0.3;
constexpr double kSaturationSpan = 0.7;
constexpr double kSilenceGrey = 0.2;

std::uint32_t frequency_bin(double hz, std::uint32_t rate) {
    const double bin = std::round(hz * static_cast<double>(kSpectrumSize) / static_cast<double>(rate));
    if (!(bin > 0.0)) return 0;
    return bin > 255.0 ? 255 : static_cast<std::uint32_t>(bin);
}

// Descending order of doubles under their total order (a NaN sorts by its
// sign bit); for the non-negative energies this is plain descending order.
std::int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits < 0 ? bits ^ 0x7FFFFFFFFFFFFFFF : bits;
}

// Stable insertion sort of the bands by descending energy: equal energies
// keep band order.
template <class Real, class Greater>
void order_bands(std::array<Real, kSpectrumBands>& energy, std::array<std::size_t, kSpectrumBands>& band,
                 Greater greater) {
    for (std::size_t i = 1; i < kSpectrumBands; ++i) {
        const Real e = energy[i];
        const std::size_t h = band[i];
        std::size_t j = i;
        while (j > 0 && greater(e, energy[j - 1])) {
            energy[j] = energy[j - 1];
            band[j] = band[j - 1];
            --j;
        }
        energy[j] = e;
        band[j] = h;
    }
}

// Each band's hue as a point on the unit circle, computed once by the
// library's cos and sin at run time (the volatile keeps the compiler from
// folding them into constants that may round differently).
template <class Real>
struct HueCircle {
    std::array<Real, kSpectrumBands> cos{};
    std::array<Real, kSpectrumBands> sin{};
};

template <class Real>
const HueCircle<Real>& hue_circle() {
    static const HueCircle<Real> circle = [] {
        HueCircle<Real> c;
        const Real two_pi = std::is_same_v<Real, float> ? Real(kTwoPiF) : Real(kTwoPi);
        for (std::size_t b = 0; b < kSpectrumBands; ++b) {
            volatile Real hue = static_cast<Real>(kBands[b].hue);
            const Real angle = two_pi * hue;
            c.cos[b] = std::cos(angle);
            c.sin[b] = std::sin(angle);
        }
        return c;
    }();
    return circle;
}

// HSV with value 1 to red, green, blue in 0..1.
template <class Real>
std::array<Real, 3> hsv_to_rgb(Real hue, Real saturation) {
    const Real scaled = hue * Real(6);
    int sector = static_cast<int>(std::floor(scaled));
    const Real f = scaled - static_cast<Real>(sector);
    // A hue a rounding step below 1 can land on sector 6, which is red again.
    if (sector >= 6) sector -= 6;
    const Real p = Real(1) - saturation;
    const Real q = Real(1) - saturation * f;
    const Real t = Real(1) - saturation * (Real(1) - f);
    switch (sector) {
        case 0: return {Real(1), t, p};
        case 1: return {q, Real(1), p};
        case 2: return {p, Real(1), t};
        case 3: return {p, q, Real(1)};
        case 4: return {t, p, Real(1)};
        default: return {Real(1), p, q};
    }
}

template <class Real>
Real unit_hue(Real angle) {
    Real hue = std::fmod(angle, Real(1));
    if (hue < Real(0)) hue += Real(1);
    return hue;
}

// Brightness of a window from its level: -50 dB and below 0, -36 dB 0.2,
// -9 dB and above 1.
double window_level(double mean_square) {
    if (mean_square == 0.0) return 0.0;
    const double db = 20.0 * std::log10(std::sqrt(mean_square));
    const double level = db < -36.0 ? (db + 50.0) * 0.2 / 14.0 : (db + 36.0) * 0.8 / 27.0 + 0.2;
    return std::clamp(level, 0.0, 1.0);
}

// Stream A: double precision throughout, colour rounded to bytes before
// the level mix.
std::array<double, 3> band_color(const std::array<double, kSpectrumBands>& energies) {
    std::array<double, kSpectrumBands> energy = energies;
    std::array<std::size_t, kSpectrumBands> band{};
    for (std::size_t b = 0; b < kSpectrumBands; ++b) band[b] = b;
    order_bands(energy, band, [](double a, double b) { return total_order_key(a) > total_order_key(b); });

    const HueCircle<double>& circle = hue_circle<double>();
    double total = 0.0;
    double x = 0.0;
    double y = 0.0;
    for (std::size_t b = 0; b < kSpectrumBands; ++b) {
        const double w = std::pow(energy[b], 1.5);
        total += w;
        x += w * circle.cos[band[b]];
        y += w * circle.sin[band[b]];
    }
    if (total == 0.0) return {0.0, 0.0, 0.0};
    const double mixed = unit_hue(std::atan2(y, x) / kTwoPi);
    const double saturation = std::clamp(kSaturationSpan * std::sqrt(x * x + y * y) / total + kMinSaturation, 0.0, 1.0);
    std::array<double, 3> rgb = hsv_to_rgb(mixed, saturation);
    for (double& c : rgb) c = std::round(c * 255.0) / 255.0;
    return rgb;
}

// Stream B: single precision from the energies on; the weight sum starts at
// the smallest normal float, so an all-zero window still gets a colour.
std::array<double, 3> tint_color(const std::array<double, kSpectrumBands>& energies) {
    std::array<float, kSpectrumBands> energy{};
    std::array<std::size_t, kSpectrumBands> band{};
    for (std::size_t b = 0; b < kSpectrumBands; ++b) {
        energy[b] = static_cast<float>(energies[b]);
        band[b] = b;
    }
    order_bands(energy, band, [](float a, float b) { return a > b; });

    const HueCircle<float>& circle = hue_circle<float>();
    float total = FLT_MIN;
    float x = 0.0f;
    float y = 0.0f;
    for (std::size_t b = 0; b < kSpectrumBands; ++b) {
        const float w = std::pow(energy[b], 1.5f);
        total += w;
        x += w * circle.cos[band[b]];
        y += w * circle.sin[band[b]];
    }
    const float mixed = unit_hue(std::atan2(y, x) / kTwoPiF);
    const float saturation = std::clamp(0.7f * std::sqrt(x * x + y * y) / total + 0.3f, 0.0f, 1.0f);
    const std::array<float, 3> rgb = hsv_to_rgb(mixed, saturation);
    return {rgb[0], rgb[1], rgb[2]};
}

}  // namespace

Spectrum::Spectrum(std::uint32_t rate) : fft_(kSpectrumSize) {
    for (std::size_t k = 0; k < kSpectrumSize; ++k) {
        window_[k] = kHammingA - kHammingB * std::cos(kTwoPi * static_cast<double>(k) / static_cast<double>(kSpectrumSize));
    }
    for (std::size_t b = 0; b < kSpectrumBands; ++b) {
        auto& c = corners_[b];
        for (std::size_t i = 0; i < 4; ++i) c[i] = frequency_bin(kBands[b].hz[i], rate);
        const double gain = kBands[b].gain;
        for (std::uint32_t k = 0; k < kSpectrumBins; ++k) {
            double w = 0.0;
            if (c[0] <= k && k < c[1]) {
                w = gain * std::sqrt(static_cast<double>(k - c[0] + 1) / static_cast<double>(c[1] - c[0] + 1));
            } else if (c[1] <= k && k < c[2]) {
                w = gain;
            } else if (c[2] <= k && k < c[3]) {
                w = gain * std::sqrt(1.0 - static_cast<double>(k - c[2] + 1) / static_cast<double>(c[3] - c[2] + 1));
            }
            weights_[b][k] = w;
        }
        used_bins_ = std::max<std::size_t>(used_bins_, c[3]);
    }
    used_bins_ += used_bins_ % 2;  // whole pairs for the two-at-a-time division
}

Color Spectrum::analyze(std::span<const double, kSpectrumSize> samples, bool tint_stream) {
    double sum_squares = 0.0;
    for (double s : samples) sum_squares += s * s;
    return colour(samples, sum_squares / static_cast<double>(kSpectrumSize), tint_stream);
}

void Spectrum::analyze(std::span<const double, kSpectrumSize> a, bool a_tint, Color& a_colour,
                       std::span<const double, kSpectrumSize> b, bool b_tint, Color& b_colour) {
    // The two sums in one loop: each is still added in order, but the two
    // chains of additions overlap.
    double sum_a = 0.0;
    double sum_b = 0.0;
    for (std::size_t j = 0; j < kSpectrumSize; ++j) {
        sum_a += a[j] * a[j];
        sum_b += b[j] * b[j];
    }
    a_colour = colour(a, sum_a / static_cast<double>(kSpectrumSize), a_tint);
    b_colour = colour(b, sum_b / static_cast<double>(kSpectrumSize), b_tint);
}

Color Spectrum::colour(std::span<const double, kSpectrumSize> samples, double mean_square, bool tint_stream) {
    double* in = fft_.input();
    for (std::size_t j = 0; j < kSpectrumSize; ++j) in[j] = window_[j] * samples[j];
    fft_.execute();
    const std::complex<double>* bins = fft_.bins();
    magnitudes_[0] = std::abs(bins[0].real());
    double largest = std::isnan(magnitudes_[0]) ? 0.0 : magnitudes_[0];
    std::size_t k = 1;
#if defined(__SSE2__)
    // Two bins at a time; the largest of each lane, then of both (a maximum
    // does not depend on the order, and NaN never wins).
    __m128d largest2 = _mm_set1_pd(largest);
    for (; k + 2 <= used_bins_; k += 2) {
        const __m128d a = _mm_loadu_pd(reinterpret_cast<const double*>(bins + k));      // re, im of k
        const __m128d b = _mm_loadu_pd(reinterpret_cast<const double*>(bins + k + 1));  // re, im of k + 1
        const __m128d re = _mm_unpacklo_pd(a, b);
        const __m128d im = _mm_unpackhi_pd(a, b);
        const __m128d magnitude = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im)));
        _mm_storeu_pd(magnitudes_.data() + k, magnitude);
        largest2 = _mm_max_pd(magnitude, largest2);
    }
    const double lane0 = _mm_cvtsd_f64(largest2);
    const double lane1 = _mm_cvtsd_f64(_mm_unpackhi_pd(largest2, largest2));
    largest = lane1 > lane0 ? lane1 : lane0;
#endif
    for (; k < used_bins_; ++k) {
        const double re = bins[k].real();
        const double im = bins[k].imag();
        magnitudes_[k] = std::sqrt(re * re + im * im);
        if (magnitudes_[k] > largest) largest = magnitudes_[k];  // skips NaN
    }
    // The bins above every band only take part in the largest magnitude:
    // the root of the largest square is the largest root, as sqrt rounds
    // monotonically.
    double largest_square = 0.0;
    for (; k < kSpectrumBins; ++k) {
        const double re = bins[k].real();
        const double im = bins[k].imag();
        const double square = re * re + im * im;
        if (square > largest_square) largest_square = square;  // skips NaN
    }
    const double tail = std::sqrt(largest_square);
    if (tail > largest) largest = tail;

    std::array<double, kSpectrumBands> energy{};
    if (largest > 0.0) {
#if defined(__SSE2__)
        const __m128d divisor = _mm_set1_pd(largest);
        for (std::size_t j = 0; j < used_bins_; j += 2) {
            _mm_storeu_pd(magnitudes_.data() + j, _mm_div_pd(_mm_loadu_pd(magnitudes_.data() + j), divisor));
        }
#else
        for (std::size_t j = 0; j < used_bins_; ++j) magnitudes_[j] /= largest;
#endif
        // Every non-zero weight lies in [rise start, fall end); the bins
        // outside would add exact zeros in ascending order, so they are skipped.
        for (std::size_t b = 0; b < kSpectrumBands; ++b) {
            double e = 0.0;
            for (std::size_t j = corners_[b][0]; j < corners_[b][3]; ++j) e += magnitudes_[j] * weights_[b][j];
            energy[b] = e;
        }
    }
    double strongest = 0.0;
    for (double e : energy) strongest = std::max(strongest, e);
    strongest = std::max(strongest, DBL_MIN);
    for (double& e : energy) e /= strongest;

    const double level = window_level(mean_square);
    Color color{};
    if (!tint_stream) {
        const std::array<double, 3> rgb = band_color(energy);
        for (std::size_t c = 0; c < 3; ++c) {
            const double v = std::round((rgb[c] * level + kSilenceGrey * (1.0 - level)) * 255.0);
            color.rgb[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    } else {
        const std::array<double, 3> rgb = tint_color(energy);
        static constexpr std::array<std::uint8_t, 3> kMasks{0xF8, 0xFC, 0xF8};  // 5-6-5 bits
        for (std::size_t c = 0; c < 3; ++c) {
            const double v = std::clamp((rgb[c] * level + kSilenceGrey * (1.0 - level)) * 255.0, 0.0, 255.0);
            color.rgb[c] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(std::trunc(v)) & kMasks[c]);
        }
    }
    return color;
}

}  // namespace kv::expansion

/*
 * Computes eight band energies per analysis frame from stereo float PCM, using a Hann-windowed FFT
 * whose size follows the sample rate, then maps energies to brightness and RGB bytes. features and
 * feature_frame validate the whole input and then call compute_frame. compute_frame mixes both
 * channels to mono into the chosen plan's input buffer, executes the plan and sums squared bin
 * magnitudes into bands. color converts energies to a 60 dB brightness scale, and color_bytes
 * mixes those brightnesses into three channel bytes.
 */
#include "engine/engines/modern/analysis.h"

#include <cmath>

namespace kv::modern {
namespace {

constexpr std::size_t kSizes[kSpectrumSizes] = {256, 512, 1024, 2048};
// Upper edges (Hz) of bands 0 to 6; band 7 is everything above the last.
constexpr float kBandEdges[kBands - 1] = {170.0f, 340.0f, 680.0f, 1360.0f, 2720.0f, 5440.0f, 10880.0f};
constexpr float kDecibelRange = 60.0f;
constexpr float kColorFloor = 0.16f;  // silence stays dark grey, never black

// Finds the first listed size not below n, or the last slot for anything larger. For example, n =
// 300 gives slot 1 (size 512), and n = 4096 gives slot 3.
std::size_t size_slot(std::size_t n) {
    std::size_t slot = 0;
    while (slot + 1 < kSpectrumSizes && kSizes[slot] < n) ++slot;
    return slot;
}

bool finite(std::span<const float> samples) {
    for (float s : samples) {
        if (!std::isfinite(s)) return false;
    }
    return true;
}

float clamp_unit(float v) {
    if (!(v > 0.0f)) return 0.0f;  // NaN counts as dark
    return v > 1.0f ? 1.0f : v;
}

// NaN and anything at or below the floor give the floor, which is trunc(0.16 * 255) = 40.
std::uint8_t channel_byte(float raw) {
    const float c = !(raw > kColorFloor) ? kColorFloor : (raw > 1.0f ? 1.0f : raw);
    return static_cast<std::uint8_t>(std::trunc(static_cast<double>(c) * 255.0));
}

}  // namespace

std::size_t spectrum_size(std::uint32_t rate) {
    if (rate < 44100) return 256;
    if (rate <= 48000) return 512;
    if (rate <= 96000) return 1024;
    return 2048;
}

// The divisor size - 1 makes the window symmetric with zeros at both ends. A length that is not
// one of the four sizes gets the window of its size_slot, so its length differs from n.
std::span<const float> hann_window(std::size_t n) {
    static const std::array<std::vector<float>, kSpectrumSizes> windows = [] {
        constexpr double pi = 3.14159265358979323846;
        std::array<std::vector<float>, kSpectrumSizes> w;
        for (std::size_t slot = 0; slot < kSpectrumSizes; ++slot) {
            const std::size_t size = kSizes[slot];
            w[slot].resize(size);
            for (std::size_t i = 0; i < size; ++i) {
                w[slot][i] = static_cast<float>(
                    0.5 * (1.0 - std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(size - 1))));
            }
        }
        return w;
    }();
    return windows[size_slot(n)];
}

SpectrumAnalyzer::SpectrumAnalyzer() : ffts_{FftF(kSizes[0]), FftF(kSizes[1]), FftF(kSizes[2]), FftF(kSizes[3])} {}

FeatureRow SpectrumAnalyzer::compute_frame(std::span<const float> left, std::span<const float> right,
                                           std::uint32_t rate, std::size_t frame) {
    const std::size_t n = spectrum_size(rate);
    const std::span<const float> window = hann_window(n);
    FftF& fft = ffts_[size_slot(n)];
    const std::size_t half = n / 2;
    const std::size_t length = left.size();

    // Frame f covers samples f * half - half to f * half + half; outside is 0.
    float* input = fft.input();
    // For example, with n = 512 and frame 0, i below 256 gives s < half and is zero padding, and i
    // = 256 reads sample 0. Frames reaching past the end are padded the same way.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t s = frame * half + i;  // sample position + half
        if (s < half || s - half >= length) {
            input[i] = 0.0f;
        } else {
            input[i] = (left[s - half] + right[s - half]) * 0.5f * window[i];
        }
    }
    fft.execute();
    const std::complex<float>* bins = fft.bins();

    // Bin k is placed by (k - 1) * delta, accumulated in single precision.
    FeatureRow energy{};
    const float delta = static_cast<float>(rate) / static_cast<float>(n);
    float frequency = 0.0f;
    std::size_t band = 0;
    // DC (k = 0) and bin half are skipped. Because frequency is advanced after the add, bin k is
    // banded by the frequency of bin k - 1. For example, at 48000 Hz and n = 512, delta is 93.75,
    // and k = 3 sees 187.5 > 170 and goes to band 1.
    for (std::size_t k = 1; k < half; ++k) {
        while (band < kBands - 1 && kBandEdges[band] < frequency) ++band;
        // Doubling both parts and dividing by n * n below gives (2|X_k| / n)^2 for each bin.
        const float re = 2.0f * bins[k].real();
        const float im = 2.0f * bins[k].imag();
        energy[band] += re * re + im * im;
        frequency += delta;
    }
    const float norm = static_cast<float>(n * n);
    for (float& e : energy) e /= norm;
    return energy;
}

Result<FeatureRow> SpectrumAnalyzer::feature_frame(std::span<const float> left, std::span<const float> right,
                                                   std::uint32_t rate, std::size_t frame) {
    // The finiteness check walks the entire input on every call, so one frame still costs time
    // linear in the input length. finite_frame skips it.
    if (left.size() != right.size() || rate == 0 || !finite(left) || !finite(right)) {
        return Failure{"Invalid Beta PCM or sample rate"};
    }
    return compute_frame(left, right, rate, frame);
}

Result<std::vector<FeatureRow>> SpectrumAnalyzer::features(std::span<const float> left,
                                                           std::span<const float> right, std::uint32_t rate) {
    if (left.size() != right.size() || rate == 0 || !finite(left) || !finite(right)) {
        return Failure{"Invalid Beta PCM or sample rate"};
    }
    const std::size_t half = spectrum_size(rate) / 2;
    // The count is the ceiling of length / half. For example, 1000 samples with half = 256 give 4
    // frames, and empty input gives an empty vector.
    const std::size_t frames = (left.size() + half - 1) / half;
    std::vector<FeatureRow> rows(frames);
    for (std::size_t f = 0; f < frames; ++f) rows[f] = compute_frame(left, right, rate, f);
    return rows;
}

FeatureRow color(const FeatureRow& row) {
    FeatureRow out;
    for (std::size_t b = 0; b < kBands; ++b) {
        const float x = row[b];
        // Zero, negative or NaN energy would make log10 -inf or NaN, so it maps straight to 0.
        if (!(x > 0.0f)) {
            out[b] = 0.0f;
            continue;
        }
        // For example, x = 0.001 is -30 dB, which gives (-30 + 60) / 60 = 0.5 and a squared value
        // of 0.25. Energies at or above 1 clamp to 1, and those below -60 dB clamp to 0.
        const float v = clamp_unit((10.0f * std::log10(x) + kDecibelRange) / kDecibelRange);
        out[b] = v * v;
    }
    return out;
}

Rgb color_bytes(const FeatureRow& row) {
    const FeatureRow v = color(row);
    // Each channel's band weights sum to about 1 before the gains. For example, all bands at 1
    // give red 6.5 * 0.269 = 1.75, which clamps to 255. Silence falls to the floor byte of 40.
    const float red = (0.5f * v[0] + 0.333f * v[1] + 0.167f * v[2]) * 6.5f * 0.269f;
    const float green = (0.286f * v[2] + 0.429f * v[3] + 0.286f * v[4]) * 6.5f * 0.308f;
    const float blue = (0.1f * v[4] + 0.2f * v[5] + 0.3f * v[6] + 0.4f * v[7]) * 6.5f * 0.423f;
    return {channel_byte(red), channel_byte(green), channel_byte(blue)};
}

}  // namespace kv::modern

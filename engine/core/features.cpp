/*
 * Turns a stereo record into one feature vector per row and sums those vectors over fractional row
 * intervals. FeatureAnalyzer takes a 512-sample frame per row in each channel, applies a window,
 * transforms it and keeps the power of bins 0 to 255. band_features sums those bins into the
 * octave bands of a BandTable and maps each band energy to a log-step feature through
 * band_feature. analyze and analyze_into check the input and cache the band table by sample rate
 * before calling compute. sum_features and aggregate_features weight whole and partial rows to
 * total the features over a time span.
 */
#include "engine/core/features.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kv {
namespace {

constexpr double kFeatureStep = 0.034657;  // per half-octave of energy
constexpr double k96kCorrection = 2.1768707482993199;  // 96000 / 44100

}  // namespace

BandTable octave_band_table(std::uint32_t rate) {
    BandTable table;
    table.fill(-1);
    // Only a rate of exactly 96000 is scaled. Every other rate uses raw bin numbers, so bin k
    // falls in band floor(log2 k): bins 2-3 are band 1, 4-7 are band 2, and 128-255 are band 7.
    const double q = rate == 96000 ? k96kCorrection : 1.0;
    // Bin 1 is set here and bin 0 keeps -1, so the DC bin never enters a band; at 96 kHz band 0
    // stays empty.
    table[1] = rate == 96000 ? 1 : 0;
    for (std::size_t k = 2; k < table.size(); ++k) {
        // The small offset moves a product that should be an exact power of two, but lands a
        // rounding error below it, into the higher band. At 96 kHz bin 58 gives log2(126.3), band
        // 6, and bin 59 gives log2(128.4), band 7. Bins from 118 reach band 8 or more and stay -1.
        const double band = std::floor(std::log2(static_cast<double>(k) * q) + 0.0001);
        if (band < static_cast<double>(kFeatureBands)) table[k] = static_cast<std::int8_t>(band);
    }
    return table;
}

float band_feature(float energy) {
    // Samples of 1e18 and more overflow a band energy to infinity: such a
    // band counts as the loudest a finite energy can be, so its feature
    // stays finite (at most 255 steps) and the column still draws.
    const double e = std::min(energy, std::numeric_limits<float>::max());
    const double p = e * e;
    // Zero and NaN energies both fail this test and give feature 0.
    if (!(p > 0.0)) return 0.0f;
    // floor(log2(p)) is p's binary exponent: p, the square of a float, is
    // a normal double, and its mantissa has at most 48 bits, so log2 stays
    // far from the next whole number.
    const auto exponent = static_cast<int>((std::bit_cast<std::uint64_t>(p) >> 52) & 0x7FF) - 1023;
    // For example, energy 1000 gives p = 1e6, exponent 19 and feature 19 * 0.034657 = 0.658.
    const float steps = static_cast<float>(exponent);
    const float feature = static_cast<float>(static_cast<double>(steps) * kFeatureStep);
    // Energies below sqrt(2) give exponents of 0 or less, so the feature never goes below zero.
    return feature < 0.0f ? 0.0f : feature;
}

FeatureAnalyzer::FeatureAnalyzer() : fft_(kFeatureFftSize) {
    constexpr double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < kFeatureFftSize; ++i) {
        // sin² of pi i / 512 is the periodic Hann window: 0 at i = 0 and 1 at i = 256. It tapers
        // the ends of each frame before the transform.
        const float s = static_cast<float>(std::sin(pi * static_cast<double>(i) / kFeatureFftSize));
        window_[i] = s * s;
    }
}

void FeatureAnalyzer::power_spectra(std::span<const float> left, std::span<const float> right, std::size_t rows,
                                    std::vector<float>& out) {
    const std::size_t n = left.size();
    // A record no longer than one window yields no spectra, and band_features then leaves every
    // feature at zero.
    if (n <= kFeatureFftSize) {
        out.clear();
        return;
    }
    out.resize(rows * 2 * kFeaturePowerBins);
    float* power = out.data();
    float* input = fft_.input();
    for (std::size_t r = 0; r < rows; ++r) {
        // Row r starts at floor(r * n / rows); the 128-bit product cannot overflow for any size_t
        // operands.
        std::size_t t = static_cast<std::size_t>((static_cast<unsigned __int128>(r) * n) / rows);
        // Late rows are pulled back so the window stays inside the record. With n = 44100 and rows
        // = 100, row 99 would start at 43659 but is clamped to 43588.
        if (t > n - kFeatureFftSize) t = n - kFeatureFftSize;
        for (std::size_t channel = 0; channel < 2; ++channel) {
            // right is read at the same offsets as left, so it must be at least as long;
            // analyze_into checks that the lengths are equal, but compute does not.
            const float* samples = (channel == 0 ? left : right).data() + t;
            for (std::size_t i = 0; i < kFeatureFftSize; ++i) input[i] = samples[i] * window_[i];
            fft_.execute();
            const std::complex<float>* bins = fft_.bins();
            // The Nyquist bin 256 is dropped. Each spectrum takes the next 256 floats, left before
            // right within each row.
            for (std::size_t k = 0; k < kFeaturePowerBins; ++k) {
                const float re = bins[k].real();
                const float im = bins[k].imag();
                power[k] = re * re + im * im;
            }
            power += kFeaturePowerBins;
        }
    }
}

namespace {

// band_features for any table: bins are added in ascending order; a run of
// bins of one band is summed in a register and stored when the band changes.
void band_features_in_order(std::span<const float> power, std::size_t rows, const BandTable& bands,
                            std::vector<FeatureVector>& out) {
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const float* bins = power.data() + (r * 2 + channel) * kFeaturePowerBins;
            std::array<float, kFeatureBands> energy{};
            int current = -1;
            float sum = 0.0f;
            for (std::size_t k = 1; k < bands.size(); ++k) {
                const int band = bands[k];
                if (band < 0) continue;
                if (band != current) {
                    if (current >= 0) energy[current] = sum;
                    current = band;
                    // Resuming from the stored energy lets a band whose bins are split into
                    // several runs keep accumulating across them.
                    sum = energy[band];
                }
                sum += bins[k];
            }
            // No later change of band stores the final run, so it is stored after the loop.
            if (current >= 0) energy[current] = sum;
            for (std::size_t b = 0; b < kFeatureBands; ++b) out[r][channel * kFeatureBands + b] = band_feature(energy[b]);
        }
    }
}

}  // namespace

void band_features(std::span<const float> power, std::size_t rows, const BandTable& bands,
                   std::vector<FeatureVector>& out) {
    // Rows start zeroed, which matches band_feature(0), so power input that is too short leaves
    // every feature at zero.
    out.assign(rows, FeatureVector{});
    if (power.size() < rows * 2 * kFeaturePowerBins) return;
    // Each band's bins form one run of ascending bins (the tables rise with
    // the bin); a band's energy is the sum of its run in ascending order.
    // Four spectra are summed side by side, each in its own order.
    std::array<std::size_t, kFeatureBands> run_begin{}, run_end{};
    // Scanning from bin 255 down to 1, the first sighting of a band sets its run end and the last
    // sets its begin. Bands never seen keep [0, 0) and sum to zero.
    for (std::size_t k = bands.size(); k-- > 1;) {
        const int band = bands[k];
        if (band < 0) continue;
        if (run_end[band] == 0) run_end[band] = k + 1;
        run_begin[band] = k;
    }
    bool runs = true;
    for (std::size_t b = 0; b < kFeatureBands; ++b) {
        // A table takes the fast path only if every bin between a band's first and last bin
        // belongs to that band, as octave_band_table guarantees; a -1 or another band inside the
        // range sends it to the general path.
        for (std::size_t k = run_begin[b]; k < run_end[b]; ++k) runs = runs && bands[k] == static_cast<int>(b);
    }
    if (!runs) {
        band_features_in_order(power, rows, bands, out);
        return;
    }
    const std::size_t spectra = rows * 2;
    for (std::size_t s = 0; s < spectra; s += 4) {
        const std::size_t group = std::min<std::size_t>(4, spectra - s);
        const float* bins[4];
        // Lanes past the last spectrum point at the last real one so reads stay in bounds; their
        // sums are never stored. For example, rows = 3 gives six spectra, and in the second group
        // lanes 2 and 3 both read spectrum 5.
        for (std::size_t i = 0; i < 4; ++i) bins[i] = power.data() + (s + std::min(i, group - 1)) * kFeaturePowerBins;
        for (std::size_t b = 0; b < kFeatureBands; ++b) {
            float e[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            // Each lane adds its run from 0.0f in ascending bin order, the same order
            // band_features_in_order uses, so both paths give the same floats.
            for (std::size_t k = run_begin[b]; k < run_end[b]; ++k) {
                e[0] += bins[0][k];
                e[1] += bins[1][k];
                e[2] += bins[2][k];
                e[3] += bins[3][k];
            }
            for (std::size_t i = 0; i < group; ++i) {
                const std::size_t spectrum = s + i;  // row spectrum / 2, channel spectrum % 2
                out[spectrum / 2][(spectrum % 2) * kFeatureBands + b] = band_feature(e[i]);
            }
        }
    }
}

void FeatureAnalyzer::compute(std::span<const float> left, std::span<const float> right, std::size_t rows,
                              const BandTable& bands, std::vector<FeatureVector>& out) {
    power_spectra(left, right, rows, power_);
    band_features(power_, rows, bands, out);
}

Status FeatureAnalyzer::analyze_into(std::span<const float> left, std::span<const float> right, std::size_t rows,
                                     std::uint32_t rate, std::vector<FeatureVector>& out) {
    // A single non-finite sample would spread through its window's transform, so such records are
    // rejected whole.
    bool valid = left.size() == right.size() && rows >= 1 && rows <= 1000000;
    if (valid) {
        for (float s : left) valid = valid && std::isfinite(s);
        for (float s : right) valid = valid && std::isfinite(s);
    }
    if (!valid) return Failure{"Invalid spectral input channels or record count"};
    // The table depends only on the rate, so it is rebuilt only when the rate changes between
    // calls.
    if (bands_rate_ != rate) {
        bands_ = octave_band_table(rate);
        bands_rate_ = rate;
    }
    compute(left, right, rows, bands_, out);
    return Status::success();
}

Result<std::vector<FeatureVector>> FeatureAnalyzer::analyze(std::span<const float> left,
                                                            std::span<const float> right, std::size_t rows,
                                                            std::uint32_t rate) {
    std::vector<FeatureVector> out;
    Status status = analyze_into(left, right, rows, rate, out);
    if (!status) return Failure{status.error()};
    return out;
}

FeatureVector sum_features(std::span<const FeatureVector> features, double start, double span) {
    const double f = start - std::trunc(start);  // part of the first row before the start
    // m is the last row the span touches, counted from row floor(start); it is 0 when the span
    // ends inside the first row.
    const double m_real = std::floor(span + f);
    // Saturating keeps the conversion defined for huge spans; the loops below stop at the end of
    // features anyway.
    const std::uint64_t m = m_real >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                            : m_real > 0                      ? static_cast<std::uint64_t>(m_real)
                                                              : 0;
    const double end = start + span;
    const double g = end - std::trunc(end);  // part of the last row inside the span

    FeatureVector sum{};
    if (!features.empty()) {
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] = static_cast<float>(static_cast<double>(features[0][i]) * (1.0 - f));
    }
    const std::uint64_t count = features.size();
    for (std::uint64_t j = 1; j <= m && j < count; ++j) {
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += features[j][i];
    }
    // Rows 1 to m are added whole, and then row m loses the part past end, 1 - g. For example,
    // start 2.25 and span 1.5 give f = 0.25, m = 1 and g = 0.75, so sum = 0.75 F0 + F1 - 0.25 F1,
    // three quarters of each of rows 2 and 3. With span 0.5, m = 0 and sum = 0.75 F0 - 0.25 F0 =
    // 0.5 F0.
    if (m < count) {
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] -= static_cast<float>(static_cast<double>(features[m][i]) * (1.0 - g));
    }
    return sum;
}

Result<FeatureVector> aggregate_features(std::span<const FeatureVector> features, double start, double span,
                                         double scale) {
    // start must be non-negative so that f and g above are true fractional parts in [0, 1); spans
    // must be positive and at most 1e9 rows.
    if (!std::isfinite(start) || !std::isfinite(span) || span > 1e9 || scale < 0 || span <= 0 || start < 0 ||
        !std::isfinite(scale)) {
        return Failure{"Invalid feature interval or scale"};
    }
    const FeatureVector sum = sum_features(features, start, span);
    FeatureVector out;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const float v = static_cast<float>(static_cast<double>(sum[i]) * scale);
        // Subtracting partial rows in float can leave a component a rounding error below zero, so
        // it is clamped to 0.
        out[i] = v < 0.0f ? 0.0f : v;
    }
    return out;
}

}  // namespace kv

// Filter sections and the band cascades that feed the millisecond peaks.
#include "engine/engines/rekordbox/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/engines/rekordbox/analysis.h"
#include "support/signals.h"
#include "tests/engine/rekordbox/push_helpers.h"

namespace kv::rekordbox {
namespace {

// Long-double pi keeps the reference recurrence well below the 1e-12 tolerance.
constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// The same Butterworth sections derived through the bilinear transform with
// a prewarped cutoff, K = tan(w / 2), in long double.
struct Reference {
    // Coefficients normalised so a0 is 1, used as y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
    long double b0, b1, b2, a1, a2;
};

// k is the prewarped frequency and norm is the a0 term that is divided out. The lowpass numerator
// is k² (1, 2, 1) and the highpass numerator is (1, -2, 1). Example: hz at a quarter of the rate
// gives k = 1 and norm = 2 + √2.
Reference reference(bool highpass, double hz, double rate) {
    const long double k = std::tan(kPiL * hz / rate);
    const long double norm = 1.0L + std::sqrt(2.0L) * k + k * k;
    Reference r{};
    if (highpass) {
        r.b0 = 1.0L / norm;
        r.b1 = -2.0L / norm;
    } else {
        r.b0 = k * k / norm;
        r.b1 = 2.0L * k * k / norm;
    }
    r.b2 = r.b0;
    r.a1 = 2.0L * (k * k - 1.0L) / norm;
    r.a2 = (1.0L - std::sqrt(2.0L) * k + k * k) / norm;
    return r;
}

struct SectionCase {
    bool highpass;
    double hz;
    std::uint32_t rate;
};

class SectionResponse : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionResponse, ImpulseResponseMatchesBilinearButterworth) {
    const SectionCase c = GetParam();
    Biquad q = c.highpass ? Biquad::highpass(c.hz, c.rate) : Biquad::lowpass(c.hz, c.rate);
    const Reference r = reference(c.highpass, c.hz, c.rate);
    long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // Feeds the same unit impulse into the Biquad and into the long-double recurrence, and
    // compares 400 samples each within 1e-12.
    for (int n = 0; n < 400; ++n) {
        const long double x = n == 0 ? 1.0L : 0.0L;
        const long double y = r.b0 * x + r.b1 * x1 + r.b2 * x2 - r.a1 * y1 - r.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        ASSERT_NEAR(q.process(n == 0 ? 1.0 : 0.0), static_cast<double>(y), 1e-12) << n;
    }
}

// Covers both rates and both section kinds at the cutoffs the band cascades use.
INSTANTIATE_TEST_SUITE_P(Rekordbox, SectionResponse,
                         ::testing::Values(SectionCase{false, 150.0, 44100}, SectionCase{false, 100.0, 48000},
                                           SectionCase{true, 300.0, 44100}, SectionCase{false, 3000.0, 48000},
                                           SectionCase{true, 1500.0, 44100}, SectionCase{false, 9000.0, 44100},
                                           SectionCase{true, 3000.0, 48000}));

// |H| of a bilinear Butterworth section at f.
double gain(bool highpass, double cutoff, double f, double rate) {
    // Ratio of prewarped frequencies. |H| = 1 / sqrt(1 + ratio⁴) for a lowpass; the highpass
    // inverts the ratio. At f = cutoff both give 1/√2.
    const double ratio = std::tan(M_PI * f / rate) / std::tan(M_PI * cutoff / rate);
    return 1.0 / std::sqrt(1.0 + std::pow(highpass ? 1.0 / ratio : ratio, 4.0));
}

struct BandCase {
    const char* name;
    // Pointer to member choosing which band of Millisecond the case reads.
    float Millisecond::*field;
    double hz;
    double expected_gain;  // of the band's cascade at hz, 44.1 kHz
};

class BandPeaks : public ::testing::TestWithParam<BandCase> {};

// A steady sine's millisecond peaks in each band are the q15 level of the
// sine scaled by the cascade's gain.
TEST_P(BandPeaks, SteadySineGivesTheCascadeGain) {
    const BandCase c = GetParam();
    const std::uint32_t rate = 44100;
    const double amplitude = 0.5;
    Analysis analysis(rate);
    kvtest::push_stereo(analysis, kvtest::sine(rate, rate / 2, c.hz, amplitude));

    float peak = 0.0f;
    const auto& ms = analysis.milliseconds();
    // Takes the largest value over the last 200 millisecond entries, well after the filters'
    // start-up transient.
    for (std::uint64_t p = ms.end_index() - 200; p < ms.end_index(); ++p) peak = std::max(peak, ms.get(p)->*c.field);
    // d is the 16-bit sample over 32767; q15 scales by 32768.
    const double expected = amplitude * c.expected_gain * 32768.0 / 32767.0 * 32768.0;
    // Tolerance is 0.5 % of the expected value plus 2 units, for peaks taken between sine samples.
    EXPECT_NEAR(peak, expected, expected * 0.005 + 2.0) << c.name;
}

constexpr double kRate = 44100.0;

// Each band with two sections expects the product of its highpass and lowpass gains, since the
// gains of sections in series multiply.
INSTANTIATE_TEST_SUITE_P(
    Rekordbox, BandPeaks,
    ::testing::Values(
        BandCase{"broad", &Millisecond::broad, 440.0, 1.0},
        BandCase{"a0 at cutoff", &Millisecond::a0, 100.0, M_SQRT1_2},
        BandCase{"a0 stopband", &Millisecond::a0, 1000.0, gain(false, 100, 1000, kRate)},
        BandCase{"a1", &Millisecond::a1, 1000.0, gain(true, 300, 1000, kRate) * gain(false, 3000, 1000, kRate)},
        BandCase{"a2 at cutoff", &Millisecond::a2, 1500.0, M_SQRT1_2},
        BandCase{"b0", &Millisecond::b0, 200.0, gain(false, 300, 200, kRate)},
        BandCase{"b1", &Millisecond::b1, 550.0, gain(true, 250, 550, kRate) * gain(false, 1200, 550, kRate)},
        BandCase{"b2", &Millisecond::b2, 5000.0, gain(true, 3000, 5000, kRate) * gain(false, 9000, 5000, kRate)},
        BandCase{"b2 stopband", &Millisecond::b2, 400.0,
                 gain(true, 3000, 400, kRate) * gain(false, 9000, 400, kRate)}));

}  // namespace
}  // namespace kv::rekordbox

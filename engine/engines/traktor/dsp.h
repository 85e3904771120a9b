#pragma once
// Per-frame analysis of the Traktor styles: three state-variable filter
// bands followed by attack/release envelopes, and the rasterisation of a
// bucket of analysed frames into cells of line coverage and band sums.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::traktor::dsp {

// One analysed frame.
struct Sample {
    float value;  // mono (left + right) * 0.5
    float low;    // low-band envelope * 0.6
    float mid;    // mid-band envelope
    float high;   // high-band envelope * 1.2
};

// Filter numerators 2 pi f in single precision (150 Hz, 670.82 Hz, 3000 Hz).
constexpr float kLowOmega = 942.477844f;
constexpr float kMidOmega = 4214.88867f;
constexpr float kHighOmega = 18849.5566f;
// Below this rate the high band comes from two one-pole stages.
constexpr std::uint32_t kSvfHighMinRate = 44000;
constexpr float kOnePoleReferenceRate = 44100.0f;

// Envelope time constants in seconds.
constexpr float kLowAttack = 0.01f, kMidAttack = 0.005f, kHighAttack = 0.0025f;
constexpr float kLowRelease = 0.1f, kMidRelease = 0.035f, kHighRelease = 0.025f;

constexpr float kLowScale = 0.6f;
constexpr float kHighScale = 1.2f;

// Replaces a subnormal by zero of the same sign, so results do not depend on
// the processor's denormal mode.
inline float flush(float x) {
    std::uint32_t bits = __builtin_bit_cast(std::uint32_t, x);
    bits &= (bits & 0x7f800000u) == 0 ? 0x80000000u : 0xffffffffu;
    return __builtin_bit_cast(float, bits);
}

// exp(-1 / (tau * rate)): the product and quotient in single precision, the
// exponential in double, stored in single.
float envelope_coefficient(float tau, std::uint32_t rate);

// One filter of the bank: coefficient g, band-pass and low-pass states.
// Lane 3 repeats the mid filter (the bank runs four lanes wide).
struct FilterBank {
    std::array<float, 4> g{};
    std::array<float, 4> bp{};
    std::array<float, 4> lp{};
};

// Signed band outputs of one frame, before rectification: low-pass of the
// low filter, band-pass of the mid filter, and the high-pass (state-variable
// at 44000 Hz and above, else the scaled two-stage one-pole).
struct Bands {
    float low, mid, high;
};

class Analyzer {
public:
    explicit Analyzer(std::uint32_t rate);

    // One frame; every operation in single precision with subnormals flushed.
    Sample push(float left, float right, float gain);
    // `frames` frames, each input first clamped to +-limit, their samples into
    // `out` (when not null): the same results as push, frame by frame.
    void push(const float* left, const float* right, std::size_t frames, float limit, float gain, Sample* out);

    // The filter stage alone: advances the filters with mono input x.
    Bands filter(float x);
    // The high band below kSvfHighMinRate: two one-pole stages, scaled.
    float one_pole_high(float x);

    // e = k e + (1 - k) v, with the attack k while v exceeds e, else release.
    static float follow(float envelope, float value, float attack, float release);

    const FilterBank& bank() const { return bank_; }
    float attack(int band) const { return attack_[band]; }
    float release(int band) const { return release_[band]; }

private:
#if defined(__SSE2__)
    struct Lanes;
    template <bool kTrusting>
    Sample step(Lanes& lanes, float x, __m128i& seen);
#endif

    std::uint32_t rate_;
    FilterBank bank_;
    float one_pole_a_ = 0.0f;  // high band below kSvfHighMinRate
    float one_pole_b_ = 0.0f;
    float one_pole_scale_;     // rate / 44100
    std::array<float, 3> envelope_{};
    std::array<float, 3> attack_;
    std::array<float, 3> release_;
};

// One source row of a raster column: coverage of the waveform line and the
// band envelopes of the samples that crossed it.
struct Cell {
    float coverage, low, mid, high;
};

// A bucket rasterised into a falling-weight column (`falling`, weight 1 - t
// over the bucket) and a rising-weight column (`rising`, weight t).
struct Shares {
    std::vector<Cell> falling;
    std::vector<Cell> rising;
};

// `samples` holds the bucket's `frames` samples, preceded by the previous
// frame's sample when `has_previous`. `rows` is the source height (>= 2).
Shares shares(std::span<const Sample> samples, bool has_previous, std::uint32_t frames, std::uint32_t rows);
// The same into reused storage; both columns are resized to `rows`.
void shares_into(std::span<const Sample> samples, bool has_previous, std::uint32_t frames, std::uint32_t rows,
                 Shares& out);

}  // namespace kv::traktor::dsp

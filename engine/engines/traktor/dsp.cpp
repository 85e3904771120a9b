#include "engine/engines/traktor/dsp.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::traktor::dsp {

float envelope_coefficient(float tau, std::uint32_t rate) {
    const float frames = tau * static_cast<float>(rate);
    const float exponent = -1.0f / frames;
    return static_cast<float>(std::exp(static_cast<double>(exponent)));
}

Analyzer::Analyzer(std::uint32_t rate)
    : rate_(rate),
      one_pole_scale_(static_cast<float>(rate) / kOnePoleReferenceRate),
      attack_{envelope_coefficient(kLowAttack, rate), envelope_coefficient(kMidAttack, rate),
              envelope_coefficient(kHighAttack, rate)},
      release_{envelope_coefficient(kLowRelease, rate), envelope_coefficient(kMidRelease, rate),
               envelope_coefficient(kHighRelease, rate)} {
    const float r = static_cast<float>(rate);
    bank_.g = {kLowOmega / r, kMidOmega / r, kHighOmega / r, kMidOmega / r};
}

Bands Analyzer::filter(float x) {
    std::array<float, 4> h;
    for (std::size_t l = 0; l < 4; ++l) {
        const float damped = flush(flush(bank_.bp[l] + bank_.bp[l]) + bank_.lp[l]);
        h[l] = flush(x - damped);
        bank_.bp[l] = flush(bank_.bp[l] + flush(bank_.g[l] * h[l]));
        bank_.lp[l] = flush(bank_.lp[l] + flush(bank_.g[l] * bank_.bp[l]));
    }
    bank_.bp[3] = bank_.bp[1];

    Bands bands{bank_.lp[0], bank_.bp[1], 0.0f};
    bands.high = rate_ >= kSvfHighMinRate ? h[2] : one_pole_high(x);
    return bands;
}

float Analyzer::one_pole_high(float x) {
    const float g = bank_.g[2];
    const float h1 = flush(x - one_pole_a_);
    const float h2 = flush(h1 - one_pole_b_);
    one_pole_a_ = flush(one_pole_a_ + flush(g * h1));
    one_pole_b_ = flush(one_pole_b_ + flush(g * h2));
    return flush(h2 * one_pole_scale_);
}

float Analyzer::follow(float envelope, float value, float attack, float release) {
    const float k = value > envelope ? attack : release;
    return flush(flush(k * envelope) + flush(flush(1.0f - k) * value));
}

#if defined(__SSE2__)

namespace {

// flush on four lanes: a zero exponent keeps only the sign bit.
inline __m128 flush4(__m128 v) {
    const __m128i bits = _mm_castps_si128(v);
    const __m128i tiny = _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7f800000)), _mm_setzero_si128());
    const __m128i cleared = _mm_andnot_si128(_mm_set1_epi32(static_cast<int>(0x80000000u)), tiny);
    return _mm_castsi128_ps(_mm_andnot_si128(cleared, bits));
}

inline __m128 select4(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

}  // namespace

// The bank's four lanes and the three envelopes (lane 3 unused) side by
// side: every lane does exactly the operations of filter and follow, in
// their order, so the results are the same to the bit.
struct Analyzer::Lanes {
    __m128 g, bp, lp, envelope;
    __m128 attack, release, keep_attack, keep_release;  // keep: flush(1 - k)
    __m128 scale;                                         // {0.6, 1, 1.2, 0}

    explicit Lanes(const Analyzer& a)
        : g(_mm_loadu_ps(a.bank_.g.data())),
          bp(_mm_loadu_ps(a.bank_.bp.data())),
          lp(_mm_loadu_ps(a.bank_.lp.data())),
          envelope(_mm_setr_ps(a.envelope_[0], a.envelope_[1], a.envelope_[2], 0.0f)),
          attack(_mm_setr_ps(a.attack_[0], a.attack_[1], a.attack_[2], 0.0f)),
          release(_mm_setr_ps(a.release_[0], a.release_[1], a.release_[2], 0.0f)),
          keep_attack(flush4(_mm_sub_ps(_mm_set1_ps(1.0f), attack))),
          keep_release(flush4(_mm_sub_ps(_mm_set1_ps(1.0f), release))),
          scale(_mm_setr_ps(kLowScale, 1.0f, kHighScale, 0.0f)) {}

    void store(Analyzer& a) const {
        _mm_storeu_ps(a.bank_.bp.data(), bp);
        _mm_storeu_ps(a.bank_.lp.data(), lp);
        alignas(16) float e[4];
        _mm_store_ps(e, envelope);
        a.envelope_ = {e[0], e[1], e[2]};
    }
};

// Lanes whose exponent bits are zero: subnormals, and zeros.
inline __m128i zero_exponent_lanes(__m128 v) {
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7f800000)), _mm_setzero_si128());
}

// A result that filter and follow flush: flushed (kTrusting false), or left
// as it is with the lanes that could be subnormal noted in `seen` (kTrusting
// true; zeros count too, which is cheaper to test and costs only a second
// pass over silence). When nothing is seen, the two agree, since flush
// changes only subnormals. `lanes` masks the lanes that carry a value.
template <bool kTrusting>
inline __m128 settle(__m128 v, __m128i& seen, __m128i lanes = _mm_set1_epi32(-1)) {
    if constexpr (kTrusting) {
        seen = _mm_or_si128(seen, _mm_and_si128(lanes, zero_exponent_lanes(v)));
        return v;
    } else {
        return flush4(v);
    }
}

template <bool kTrusting>
inline Sample Analyzer::step(Lanes& s, float x, __m128i& seen) {
    const __m128 xv = _mm_set1_ps(x);
    // bp is normal or zero, so bp + bp is too: its flush changes nothing.
    const __m128 twice = kTrusting ? _mm_add_ps(s.bp, s.bp) : flush4(_mm_add_ps(s.bp, s.bp));
    const __m128 damped = settle<kTrusting>(_mm_add_ps(twice, s.lp), seen);
    const __m128 h = settle<kTrusting>(_mm_sub_ps(xv, damped), seen);
    s.bp = settle<kTrusting>(_mm_add_ps(s.bp, settle<kTrusting>(_mm_mul_ps(s.g, h), seen)), seen);
    s.lp = settle<kTrusting>(_mm_add_ps(s.lp, settle<kTrusting>(_mm_mul_ps(s.g, s.bp), seen)), seen);
    s.bp = _mm_shuffle_ps(s.bp, s.bp, _MM_SHUFFLE(1, 2, 1, 0));  // lane 3 repeats the mid filter

    // Band values: low-pass of lane 0, band-pass of lane 1, high-pass of lane 2.
    const __m128 lane0 = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0));
    const __m128 lane1 = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, 0));
    const __m128 lane2 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0));
    __m128 band = _mm_or_ps(_mm_and_ps(lane0, s.lp), _mm_and_ps(lane1, s.bp));
    const __m128 high = rate_ >= kSvfHighMinRate ? h : _mm_set1_ps(one_pole_high(x));
    band = _mm_or_ps(band, _mm_and_ps(lane2, high));
    band = _mm_andnot_ps(_mm_set1_ps(-0.0f), band);  // magnitudes

    const __m128 rising = _mm_cmpgt_ps(band, s.envelope);
    const __m128 k = select4(rising, s.attack, s.release);
    const __m128 keep = select4(rising, s.keep_attack, s.keep_release);
    // A sum of two non-negative normals (or zeros) is never subnormal. The
    // envelopes fill lanes 0 to 2.
    const __m128i envelopes = _mm_setr_epi32(-1, -1, -1, 0);
    const __m128 sum = _mm_add_ps(settle<kTrusting>(_mm_mul_ps(k, s.envelope), seen, envelopes),
                                  settle<kTrusting>(_mm_mul_ps(keep, band), seen, envelopes));
    s.envelope = kTrusting ? sum : flush4(sum);

    alignas(16) float out[4];
    _mm_store_ps(out, settle<kTrusting>(_mm_mul_ps(s.scale, s.envelope), seen, envelopes));
    return {x, out[0], out[1], out[2]};
}

Sample Analyzer::push(float left, float right, float gain) {
    Lanes lanes(*this);
    __m128i unused = _mm_setzero_si128();
    const Sample sample = step<false>(lanes, flush(flush(flush(left + right) * 0.5f) * gain), unused);
    lanes.store(*this);
    return sample;
}

void Analyzer::push(const float* left, const float* right, std::size_t frames, float limit, float gain,
                    Sample* out) {
    // Runs of frames are analysed without flushing; a run in which any
    // flushed result would have been subnormal (quiet passages decaying to
    // zero) is analysed again from its start, flushing.
    constexpr std::size_t kRun = 64;
    Sample run_out[kRun];
    Lanes lanes(*this);
    for (std::size_t at = 0; at < frames; at += kRun) {
        const std::size_t n = std::min(kRun, frames - at);
        const Lanes start = lanes;
        const float pole_a = one_pole_a_, pole_b = one_pole_b_;
        __m128i seen = _mm_setzero_si128();
        for (std::size_t i = 0; i < n; ++i) {
            const float l = std::clamp(left[at + i], -limit, limit);
            const float r = std::clamp(right[at + i], -limit, limit);
            run_out[i] = step<true>(lanes, flush(flush(flush(l + r) * 0.5f) * gain), seen);
        }
        if (_mm_movemask_epi8(seen) != 0) {
            lanes = start;
            one_pole_a_ = pole_a;
            one_pole_b_ = pole_b;
            for (std::size_t i = 0; i < n; ++i) {
                const float l = std::clamp(left[at + i], -limit, limit);
                const float r = std::clamp(right[at + i], -limit, limit);
                run_out[i] = step<false>(lanes, flush(flush(flush(l + r) * 0.5f) * gain), seen);
            }
        }
        if (out != nullptr) std::copy(run_out, run_out + n, out + at);
    }
    lanes.store(*this);
}

#else

Sample Analyzer::push(float left, float right, float gain) {
    const float x = flush(flush(flush(left + right) * 0.5f) * gain);
    const Bands b = filter(x);
    envelope_[0] = follow(envelope_[0], std::fabs(b.low), attack_[0], release_[0]);
    envelope_[1] = follow(envelope_[1], std::fabs(b.mid), attack_[1], release_[1]);
    envelope_[2] = follow(envelope_[2], std::fabs(b.high), attack_[2], release_[2]);
    return {x, flush(kLowScale * envelope_[0]), envelope_[1], flush(kHighScale * envelope_[2])};
}

void Analyzer::push(const float* left, const float* right, std::size_t frames, float limit, float gain,
                    Sample* out) {
    for (std::size_t i = 0; i < frames; ++i) {
        const Sample sample = push(std::clamp(left[i], -limit, limit), std::clamp(right[i], -limit, limit), gain);
        if (out != nullptr) out[i] = sample;
    }
}

#endif

namespace {

std::int64_t nearest_row(float y) { return static_cast<std::int64_t>(std::rint(y)); }  // ties to even

// Every term is non-negative and already normal or zero, so the sums are too:
// flushing them would change nothing.
void add_weighted(Cell& cell, const Cell& weighted) {
    cell.coverage = cell.coverage + weighted.coverage;
    cell.low = cell.low + weighted.low;
    cell.mid = cell.mid + weighted.mid;
    cell.high = cell.high + weighted.high;
}

}  // namespace

void shares_into(std::span<const Sample> samples, bool has_previous, std::uint32_t frames, std::uint32_t rows,
                 Shares& out) {
    out.falling.assign(rows, Cell{0.0f, 0.0f, 0.0f, 0.0f});
    out.rising.assign(rows, Cell{0.0f, 0.0f, 0.0f, 0.0f});
    const float centre = flush(static_cast<float>(rows - 2) * 0.5f);  // row of amplitude 0
    const std::int64_t last_row = static_cast<std::int64_t>(rows) - 1;
    auto row_of = [centre](float v) { return flush(centre * flush(1.0f + std::clamp(v, -1.0f, 1.0f))); };

    float y_prev = has_previous ? row_of(samples[0].value) : flush(static_cast<float>(rows) * 0.5f);
    const Sample* bucket = samples.data() + (has_previous ? 1 : 0);
    const float inverse = 1.0f / static_cast<float>(frames);

    for (std::uint32_t i = 0; i < frames; ++i) {
        const Sample& s = bucket[i];
        const float y = row_of(s.value);
        const std::int64_t r0 = std::max<std::int64_t>(0, nearest_row(flush(std::min(y_prev, y) - 0.5f)));
        const std::int64_t r1 =
            std::min(last_row, std::max<std::int64_t>(0, nearest_row(flush(std::max(y_prev, y) - 0.5f))));
        const float t = flush(static_cast<float>(i) * inverse);
        const float u = flush(1.0f - t);
        const Cell fall{u, flush(u * s.low), flush(u * s.mid), flush(u * s.high)};
        const Cell rise{t, flush(t * s.low), flush(t * s.mid), flush(t * s.high)};
        for (std::int64_t r = r0; r <= r1; ++r) {
            add_weighted(out.falling[static_cast<std::size_t>(r)], fall);
            add_weighted(out.rising[static_cast<std::size_t>(r)], rise);
        }
        y_prev = y;
    }

    for (std::vector<Cell>* column : {&out.falling, &out.rising}) {
        for (Cell& c : *column) {
            c.coverage = flush(c.coverage * inverse);
            c.low = flush(c.low * inverse);
            c.mid = flush(c.mid * inverse);
            c.high = flush(c.high * inverse);
        }
    }
}

Shares shares(std::span<const Sample> samples, bool has_previous, std::uint32_t frames, std::uint32_t rows) {
    Shares out;
    shares_into(samples, has_previous, frames, rows, out);
    return out;
}

}  // namespace kv::traktor::dsp

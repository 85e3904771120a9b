#include "engine/engines/rekordbox/analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define KV_REKORDBOX_AVX 1
#endif

#include "engine/time_units.h"

namespace kv::rekordbox {

namespace {

constexpr std::size_t kFrameMargin = 512;
constexpr std::size_t kOverviewMargin = 4;

// Look-around of the RGB bands and look-back of the band followers, in ms.
constexpr std::uint64_t kLowSpreadMillis = 12;
constexpr std::uint64_t kMidSpreadMillis = 1;
constexpr std::uint64_t kLowLookBackMillis = 300;
constexpr std::uint64_t kMidLookBackMillis = 200;
constexpr std::uint64_t kHighLookBackMillis = 100;
constexpr double kLowRelease = 0.99;
constexpr double kMidRelease = 0.98;
constexpr double kHighRelease = 0.97;
constexpr double kEnvelopeRelease = 0.98;
// The longest run of milliseconds a column reads: its look-back and itself.
constexpr std::size_t kMillisecondRun = 512;
static_assert(kMillisecondRun > kLowLookBackMillis + 1000 / kEntriesPerSecond + 1 + 2 * kLowSpreadMillis);

// Two magnitudes closer than this count as one signal on both channels.
constexpr double kMonoTolerance = 0.001;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Running extremes that skip a NaN operand (the running value never is one).
float max_of(float running, float v) { return v > running ? v : running; }
float min_of(float running, float v) { return v < running ? v : running; }

// Peak follower step: instant attack, exponential release towards v.
double follow(double level, double v, double release) { return level <= v ? v : (level - v) * release + v; }

std::uint64_t ms_end_frame(std::uint32_t rate, std::uint64_t ms) {
    return (std::uint64_t{rate} * (ms + 1) + 999) / 1000;
}

std::uint64_t below(std::uint64_t at, std::uint64_t by) { return at > by ? at - by : 0; }

template <class Field>
float max_over(const Ring<Millisecond>& ms, std::uint64_t begin, std::uint64_t end, Field field) {
    float m = 0.0f;
    for (const Millisecond& p : ms.region(begin, end).elements) m = std::max(m, p.*field);
    return m;
}


}  // namespace

float q15(double v) {
    const double t = std::trunc(v * kQ15Scale);
    return static_cast<float>(t < 0.0 ? 0.0 : (t > kQ15Max ? kQ15Max : t));
}

RgbCodes rgb_color(float low, float mid, float high) {
    const float p = std::max({low, mid, high, 0.0f});
    if (!(p > 0.0f)) return {7, 7, 7};
    const float l = low * 255.0f / p;
    const float m = mid * 255.0f / p;
    const float h = high * 255.0f / p;

    // Yellow from low and mid together is pulled out of red and green,
    // less so as the high band grows.
    double k = 0.0;
    if (h < 64.0f) {
        const float b = m * 0.0013071897f * l;
        k = static_cast<double>(b) * (1.0 - static_cast<double>(h) * 0.015625);
    }
    const double r = static_cast<double>(l) - k;
    const double g0 = static_cast<double>(m) - k;
    const double s = std::max(r, static_cast<double>(h));
    const double g = g0 * (1.0 - 0.00234375 * std::min(std::max(s, 0.0), 128.0));
    const double b = static_cast<double>(h) * 1.3;

    auto code = [](double v) {
        const double c = std::clamp(v, 0.0, 255.0);
        return static_cast<std::uint8_t>(static_cast<int>(std::trunc(c)) / 32);
    };
    return {r > 255.0 ? std::uint8_t{7} : code(r), code(g), code(b)};
}

std::size_t Analysis::frames_kept(std::uint32_t rate) {
    return static_cast<std::size_t>(kHistorySeconds * rate) + kFrameMargin;
}

Analysis::Analysis(std::uint32_t rate) : Analysis(rate, std::make_shared<FrameHistory>(frames_kept(rate))) {
    owns_history_ = true;
}

// The ten sections, two at a time: lane 0 and lane 1 of each pair.
//   0: A0 (lowpass 100)        A2 (highpass 1500)        input d, d
//   1: A1 first (highpass 300) B1 first (highpass 250)   input d, d
//   2: B2 first (highpass 3000) B0 (lowpass 300)         input d, d
//   3: A1 second (lowpass 3000) B1 second (lowpass 1200)  input pair 1
//   4: B2 second (lowpass 9000) blue (lowpass 150)        input pair 2 lane 0, x
Analysis::Analysis(std::uint32_t rate, std::shared_ptr<FrameHistory> history)
    : history_(std::move(history)),
      owns_history_(false),
      rate_(rate),
      blue_frames_(rate / kEntriesPerSecond),
      frames_(*history_, frames_kept(rate)),
      overview_(static_cast<std::size_t>((kHistorySeconds * rate + kOverviewFrames - 1) / kOverviewFrames) +
                    kOverviewMargin,
                kElementsOnly),
      blue_entries_(kHistoryEntries, kElementsOnly),
      milliseconds_(kHistoryMillis, kMillisecondRun),
      rgb_columns_(kHistoryEntries, kElementsOnly),
      band_columns_(kHistoryEntries, kElementsOnly),
      envelope_(kHistoryEntries, kElementsOnly),
      sections_{BiquadPair(Biquad::lowpass(100.0, rate), Biquad::highpass(1500.0, rate)),
                BiquadPair(Biquad::highpass(300.0, rate), Biquad::highpass(250.0, rate)),
                BiquadPair(Biquad::highpass(3000.0, rate), Biquad::lowpass(300.0, rate)),
                BiquadPair(Biquad::lowpass(3000.0, rate), Biquad::lowpass(1200.0, rate)),
                BiquadPair(Biquad::lowpass(9000.0, rate), Biquad::lowpass(150.0, rate))},
      next_ms_end_(ms_end_frame(rate, 0)),
      overview_min_(kInf),
      overview_max_(-kInf) {}

void Analysis::push(float left, float right) {
    if (owns_history_) history_->push(left, right);
    analyse(std::span(&left, 1), std::span(&right, 1));
}

namespace {

// Two doubles side by side, on SSE2 where there is one; the same IEEE
// operations lane by lane either way.
#if defined(__SSE2__)

using Pair = __m128d;

inline Pair pair(double a, double b) { return _mm_setr_pd(a, b); }
inline Pair splat(double v) { return _mm_set1_pd(v); }
inline Pair pair_of(float a, float b) { return _mm_cvtps_pd(_mm_setr_ps(a, b, 0.0f, 0.0f)); }
// + - * / work lane by lane on the vector type itself (GCC and Clang).
inline double lane0(Pair v) { return _mm_cvtsd_f64(v); }
inline double lane1(Pair v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
// (a lane 0, b lane 0)
inline Pair lows(Pair a, Pair b) { return _mm_unpacklo_pd(a, b); }
// (b lane 0, a lane 1)
inline Pair low_of(Pair a, Pair b) { return _mm_move_sd(a, b); }
inline Pair abs_pair(Pair v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
// v > running ? v : running on each lane: std::max(running, v).
inline Pair max_into(Pair v, Pair running) { return _mm_max_pd(v, running); }
inline void store(Pair v, double* out) { _mm_storeu_pd(out, v); }
inline Pair load(const double* in) { return _mm_loadu_pd(in); }

// std::trunc on both lanes. Below 2^31 the conversion to 32-bit integers
// truncates (the sign is put back for the zeros it drops); otherwise, below
// 2^52, the nearest whole number (adding 2^52 rounds) less one where that
// rounded up; larger values are whole.
inline Pair trunc_pair(Pair v) {
    const Pair two52 = _mm_set1_pd(4503599627370496.0);
    const Pair magnitude = abs_pair(v);
    if (_mm_movemask_pd(_mm_cmpge_pd(magnitude, _mm_set1_pd(2147483648.0))) == 0) {
        return _mm_or_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(v)), _mm_and_pd(v, _mm_set1_pd(-0.0)));
    }
    Pair whole = _mm_sub_pd(_mm_add_pd(magnitude, two52), two52);
    whole = _mm_sub_pd(whole, _mm_and_pd(_mm_cmpgt_pd(whole, magnitude), _mm_set1_pd(1.0)));
    whole = _mm_or_pd(whole, _mm_and_pd(v, _mm_set1_pd(-0.0)));  // the sign, -0 included
    const Pair large = _mm_cmpge_pd(magnitude, two52);
    return _mm_or_pd(_mm_and_pd(large, v), _mm_andnot_pd(large, whole));
}

#else

struct Pair {
    double v[2];
};

inline Pair pair(double a, double b) { return {{a, b}}; }
inline Pair splat(double v) { return {{v, v}}; }
inline Pair pair_of(float a, float b) { return {{a, b}}; }
inline Pair operator+(Pair a, Pair b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline Pair operator-(Pair a, Pair b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
inline Pair operator*(Pair a, Pair b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline Pair operator/(Pair a, Pair b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1]}}; }
inline double lane0(Pair v) { return v.v[0]; }
inline double lane1(Pair v) { return v.v[1]; }
inline Pair lows(Pair a, Pair b) { return {{a.v[0], b.v[0]}}; }
inline Pair low_of(Pair a, Pair b) { return {{b.v[0], a.v[1]}}; }
inline Pair abs_pair(Pair v) { return {{std::fabs(v.v[0]), std::fabs(v.v[1])}}; }
inline Pair max_into(Pair v, Pair running) { return {{std::max(running.v[0], v.v[0]), std::max(running.v[1], v.v[1])}}; }
inline void store(Pair v, double* out) { out[0] = v.v[0], out[1] = v.v[1]; }
inline Pair load(const double* in) { return {{in[0], in[1]}}; }
inline Pair trunc_pair(Pair v) { return {{std::trunc(v.v[0]), std::trunc(v.v[1])}}; }

#endif

// The mono of (dl, dr): a pair of (nearly) equal magnitude keeps its louder
// side, else the mean. Without branches: the choice is unpredictable.
inline double mono(Pair dlr) {
#if defined(__SSE2__)
    const __m128d dl = dlr;
    const __m128d dr = _mm_unpackhi_pd(dlr, dlr);
    const __m128d adl = abs_pair(dl);
    const __m128d adr = abs_pair(dr);
    const __m128d left_louder = _mm_cmpgt_sd(adl, adr);
    const __m128d louder = _mm_or_pd(_mm_and_pd(left_louder, dl), _mm_andnot_pd(left_louder, dr));
    const __m128d mean = _mm_mul_sd(_mm_add_sd(dl, dr), _mm_set_sd(0.5));
    const __m128d near = _mm_cmplt_sd(abs_pair(_mm_sub_sd(adl, adr)), _mm_set_sd(kMonoTolerance));
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(near, louder), _mm_andnot_pd(near, mean)));
#else
    const double dl = lane0(dlr);
    const double dr = lane1(dlr);
    const double adl = std::fabs(dl);
    const double adr = std::fabs(dr);
    const double louder = adl > adr ? dl : dr;
    const double mean = (dl + dr) * 0.5;
    return std::fabs(adl - adr) < kMonoTolerance ? louder : mean;
#endif
}

// Two sections in registers, each lane exactly Biquad::process.
struct Sections {
    Pair b0, b1, b2, a1, a2, x1, x2, y1, y2;

    explicit Sections(const BiquadPair& p)
        : b0(load(p.b0)),
          b1(load(p.b1)),
          b2(load(p.b2)),
          a1(load(p.a1)),
          a2(load(p.a2)),
          x1(load(p.x1)),
          x2(load(p.x2)),
          y1(load(p.y1)),
          y2(load(p.y2)) {}

    void store_state(BiquadPair& p) const {
        store(x1, p.x1);
        store(x2, p.x2);
        store(y1, p.y1);
        store(y2, p.y2);
    }

    Pair process(Pair x) {
        const Pair y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The band peaks of a millisecond as the lanes of the pairs that produce
// them, (A0, A2), (A1, B1), (B2, B0), and back.
struct BandPeaks {
    Pair a0_a2, a1_b1, b2_b0;

    explicit BandPeaks(const double (&bands)[6])
        : a0_a2(pair(bands[0], bands[2])), a1_b1(pair(bands[1], bands[4])), b2_b0(pair(bands[5], bands[3])) {}

    void store_into(double (&bands)[6]) const {
        bands[0] = lane0(a0_a2);
        bands[2] = lane1(a0_a2);
        bands[1] = lane0(a1_b1);
        bands[4] = lane1(a1_b1);
        bands[5] = lane0(b2_b0);
        bands[3] = lane1(b2_b0);
    }
};

#if defined(KV_REKORDBOX_AVX)

// Four sections in one AVX register: lanes 0-1 are the pair `low`, lanes
// 2-3 the pair `high`; each lane does exactly Biquad::process, in its order.
struct SectionQuad {
    __m256d b0, b1, b2, a1, a2, x1, x2, y1, y2;

    static __attribute__((target("avx"))) __m256d join(const double* low, const double* high) {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high), 1);
    }
    static __attribute__((target("avx"))) void split(__m256d v, double* low, double* high) {
        _mm_storeu_pd(low, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(high, _mm256_extractf128_pd(v, 1));
    }

    __attribute__((target("avx"))) SectionQuad(const BiquadPair& low, const BiquadPair& high)
        : b0(join(low.b0, high.b0)),
          b1(join(low.b1, high.b1)),
          b2(join(low.b2, high.b2)),
          a1(join(low.a1, high.a1)),
          a2(join(low.a2, high.a2)),
          x1(join(low.x1, high.x1)),
          x2(join(low.x2, high.x2)),
          y1(join(low.y1, high.y1)),
          y2(join(low.y2, high.y2)) {}

    __attribute__((target("avx"))) void store_state(BiquadPair& low, BiquadPair& high) const {
        split(x1, low.x1, high.x1);
        split(x2, low.x2, high.x2);
        split(y1, low.y1, high.y1);
        split(y2, low.y2, high.y2);
    }

    __attribute__((target("avx"))) __m256d process(__m256d x) {
        // b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, added left to right.
        __m256d y = _mm256_add_pd(_mm256_mul_pd(b0, x), _mm256_mul_pd(b1, x1));
        y = _mm256_add_pd(y, _mm256_mul_pd(b2, x2));
        y = _mm256_sub_pd(y, _mm256_mul_pd(a1, y1));
        y = _mm256_sub_pd(y, _mm256_mul_pd(a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The filter pass of analyse_chunk with sections 0 and 1, and 3 and 4, four
// lanes at a time: the same operations on every lane, fewer instructions.
__attribute__((target("avx"))) void filter_frames_avx(std::array<BiquadPair, 5>& sections, std::size_t n,
                                                       const double* d, const double* x, double* a0_a2,
                                                       double* a1_b1, double* b2_b0, double* blue_low) {
    SectionQuad first(sections[0], sections[1]);  // A0, A2 | A1 first, B1 first
    Sections s2(sections[2]);                     // B2 first, B0
    SectionQuad second(sections[3], sections[4]);  // A1 second, B1 second | B2 second, blue
    const __m128d sign = _mm_set1_pd(-0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const __m256d first_out = first.process(_mm256_set1_pd(d[i]));
        const __m128d b2_b0_out = s2.process(_mm_set1_pd(d[i]));
        const __m128d second_low = _mm256_extractf128_pd(first_out, 1);
        const __m128d second_high = _mm_unpacklo_pd(b2_b0_out, _mm_set1_pd(x[i]));
        const __m256d second_out =
            second.process(_mm256_insertf128_pd(_mm256_castpd128_pd256(second_low), second_high, 1));
        const __m128d b2_blue = _mm256_extractf128_pd(second_out, 1);
        _mm_storeu_pd(a0_a2 + 2 * i, _mm_andnot_pd(sign, _mm256_castpd256_pd128(first_out)));
        _mm_storeu_pd(a1_b1 + 2 * i, _mm_andnot_pd(sign, _mm256_castpd256_pd128(second_out)));
        _mm_storeu_pd(b2_b0 + 2 * i, _mm_andnot_pd(sign, _mm_move_sd(b2_b0_out, b2_blue)));
        blue_low[i] = std::fabs(lane0(trunc_pair(splat(lane1(b2_blue)))));
    }
    first.store_state(sections[0], sections[1]);
    s2.store_state(sections[2]);
    second.store_state(sections[3], sections[4]);
}

// The per-frame values of analyse_chunk for the frames in whole fours, four
// frames at a time with the same operations per frame; returns how many.
// Rounding towards zero is std::trunc, the sign of a zero included.
__attribute__((target("avx"))) std::size_t frame_values_avx(const float* left, const float* right, std::size_t n,
                                                             float* magnitude, float* low, float* high, double* x,
                                                             double* d) {
    const __m128 sign_f = _mm_set1_ps(-0.0f);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d q15_scale = _mm256_set1_pd(kQ15Scale);
    const __m256d q15_max = _mm256_set1_pd(kQ15Max);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d tolerance = _mm256_set1_pd(kMonoTolerance);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        // ar > al ? ar : al, r < l ? r : l and r > l ? r : l.
        _mm_storeu_ps(magnitude + i, _mm_max_ps(_mm_andnot_ps(sign_f, r), _mm_andnot_ps(sign_f, l)));
        _mm_storeu_ps(low + i, _mm_min_ps(r, l));
        _mm_storeu_ps(high + i, _mm_max_ps(r, l));
        const __m256d l16 = _mm256_round_pd(_mm256_mul_pd(_mm256_cvtps_pd(l), q15_scale), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d r16 = _mm256_round_pd(_mm256_mul_pd(_mm256_cvtps_pd(r), q15_scale), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        _mm256_storeu_pd(x + i, _mm256_round_pd(_mm256_mul_pd(_mm256_add_pd(l16, r16), half),
                                                _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
        // mono: the louder side where the magnitudes are near, else the mean.
        const __m256d dl = _mm256_div_pd(l16, q15_max);
        const __m256d dr = _mm256_div_pd(r16, q15_max);
        const __m256d adl = _mm256_andnot_pd(sign, dl);
        const __m256d adr = _mm256_andnot_pd(sign, dr);
        const __m256d louder = _mm256_blendv_pd(dr, dl, _mm256_cmp_pd(adl, adr, _CMP_GT_OQ));
        const __m256d mean = _mm256_mul_pd(_mm256_add_pd(dl, dr), half);
        const __m256d near = _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(adl, adr)), tolerance, _CMP_LT_OQ);
        _mm256_storeu_pd(d + i, _mm256_blendv_pd(mean, louder, near));
    }
    return i;
}

std::atomic<bool> avx_allowed{true};

bool has_avx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx && avx_allowed.load(std::memory_order_relaxed);
}

#endif

}  // namespace

void allow_avx(bool allowed) {
#if defined(KV_REKORDBOX_AVX)
    avx_allowed.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
}

void Analysis::analyse(std::span<const float> left, std::span<const float> right) {
    for (std::size_t at = 0; at < left.size(); at += kChunkFrames) {
        const std::size_t n = std::min(kChunkFrames, left.size() - at);
        analyse_chunk(left.subspan(at, n), right.subspan(at, n));
    }
}

// Three passes over up to 256 frames: what each frame gives on its own, then
// the filters (the only chain from frame to frame), then the running peaks
// taken a stretch at a time between the points where entries close.
void Analysis::analyse_chunk(std::span<const float> left, std::span<const float> right) {
    Chunk& c = chunk_;
    const std::size_t n = left.size();
    const Pair q15_scale = splat(kQ15Scale);
    const Pair q15_max = splat(kQ15Max);
    std::size_t first = 0;
#if defined(KV_REKORDBOX_AVX)
    if (has_avx()) {
        first = frame_values_avx(left.data(), right.data(), n, c.magnitude.data(), c.low.data(), c.high.data(),
                                 c.x.data(), c.d.data());
    }
#endif
    for (std::size_t i = first; i < n; ++i) {
        const float l = left[i];
        const float r = right[i];
        // Finite samples: fmax and fmin are plain comparisons here.
        const float al = std::fabs(l);
        const float ar = std::fabs(r);
        c.magnitude[i] = ar > al ? ar : al;
        c.low[i] = r < l ? r : l;
        c.high[i] = r > l ? r : l;
        // 16-bit views of the channels; the blue whiteness compares the mono
        // peak with the peak of its 150 Hz lowpass.
        const Pair lr16 = trunc_pair(pair_of(l, r) * q15_scale);
        c.x[i] = lane0(trunc_pair(splat((lane0(lr16) + lane1(lr16)) * 0.5)));
        // Mono for the bands: a pair of (nearly) equal magnitude keeps its
        // louder side instead of averaging, so opposite phases do not cancel.
        c.d[i] = mono(lr16 / q15_max);
    }

#if defined(KV_REKORDBOX_AVX)
    if (has_avx()) {
        filter_frames_avx(sections_, n, c.d.data(), c.x.data(), c.a0_a2.data()->data(), c.a1_b1.data()->data(),
                          c.b2_b0.data()->data(), c.blue_low.data());
    } else
#endif
    {
        filter_frames(n);
    }

    // The running peaks take each stretch up to the next frame that closes
    // an overview block, a blue entry or a millisecond; a running maximum
    // (clamped or not) over a stretch is its maximum over the stretch.
    for (std::size_t i = 0; i < n;) {
        const std::uint64_t to_overview = kOverviewFrames - samples_pushed_ % kOverviewFrames;
        const std::uint64_t to_blue = blue_frames_ - blue_phase_;
        const std::uint64_t to_millisecond = next_ms_end_ > samples_pushed_ ? next_ms_end_ - samples_pushed_ : 1;
        const std::size_t k = static_cast<std::size_t>(
            std::min<std::uint64_t>({to_overview, to_blue, to_millisecond, n - i}));
        // The peaks run in locals: stores to the members in the loop would
        // be kept, as the chunk's arrays could alias them for the compiler.
        BandPeaks peaks(ms_bands_);
        float peak_all = peak_all_, ms_raw = ms_raw_, overview_min = overview_min_, overview_max = overview_max_;
        double blue_peak = blue_peak_, blue_low_peak = blue_low_peak_, ms_broad = ms_broad_;
        for (std::size_t j = i; j < i + k; ++j) {
            peak_all = max_of(peak_all, c.magnitude[j]);
            ms_raw = max_of(ms_raw, c.magnitude[j]);
            overview_min = min_of(overview_min, c.low[j]);
            overview_max = max_of(overview_max, c.high[j]);
            blue_peak = std::min(kQ15Max, std::max(blue_peak, std::fabs(c.x[j])));
            blue_low_peak = std::min(kQ15Max, std::max(blue_low_peak, c.blue_low[j]));
            ms_broad = std::max(ms_broad, std::fabs(c.d[j]));
            // max(new, running) keeps the running peak on ties, as std::max(running, new).
            peaks.a0_a2 = max_into(load(c.a0_a2[j].data()), peaks.a0_a2);
            peaks.a1_b1 = max_into(load(c.a1_b1[j].data()), peaks.a1_b1);
            peaks.b2_b0 = max_into(load(c.b2_b0[j].data()), peaks.b2_b0);
        }
        peak_all_ = peak_all;
        ms_raw_ = ms_raw;
        overview_min_ = overview_min;
        overview_max_ = overview_max;
        blue_peak_ = blue_peak;
        blue_low_peak_ = blue_low_peak;
        ms_broad_ = ms_broad;
        peaks.store_into(ms_bands_);
        samples_pushed_ += k;
        blue_phase_ += k;
        i += k;
        if (samples_pushed_ % kOverviewFrames == 0) {
            overview_.push({overview_min_, overview_max_});
            overview_min_ = kInf;
            overview_max_ = -kInf;
        }
        if (blue_phase_ == blue_frames_) {
            blue_phase_ = 0;
            close_blue_entry();
        }
        if (samples_pushed_ >= next_ms_end_) close_millisecond();
    }
}

// The filters over the chunk, two sections at a time.
void Analysis::filter_frames(std::size_t n) {
    Chunk& c = chunk_;
    Sections s0(sections_[0]), s1(sections_[1]), s2(sections_[2]), s3(sections_[3]), s4(sections_[4]);
    for (std::size_t i = 0; i < n; ++i) {
        const Pair dd = splat(c.d[i]);
        const Pair a0_a2 = s0.process(dd);
        const Pair a1_b1_first = s1.process(dd);
        const Pair b2_b0 = s2.process(dd);
        const Pair a1_b1 = s3.process(a1_b1_first);
        const Pair b2_blue = s4.process(lows(b2_b0, splat(c.x[i])));
        store(abs_pair(a0_a2), c.a0_a2[i].data());
        store(abs_pair(a1_b1), c.a1_b1[i].data());
        store(abs_pair(low_of(b2_b0, b2_blue)), c.b2_b0[i].data());
        c.blue_low[i] = std::fabs(lane0(trunc_pair(splat(lane1(b2_blue)))));
    }
    s0.store_state(sections_[0]);
    s1.store_state(sections_[1]);
    s2.store_state(sections_[2]);
    s3.store_state(sections_[3]);
    s4.store_state(sections_[4]);
}

void Analysis::close_blue_entry() {
    std::uint8_t whiteness = 7;
    if (blue_peak_ > 0.0) {
        // More low-frequency share gives a deeper blue.
        const double share = std::floor(blue_low_peak_ * 8.0 / blue_peak_);
        whiteness = static_cast<std::uint8_t>(7 - static_cast<int>(std::clamp(share, 0.0, 7.0)));
    }
    blue_max_ = std::max(blue_max_, blue_peak_);
    blue_entries_.push({blue_peak_, whiteness});
    blue_peak_ = 0.0;
    blue_low_peak_ = 0.0;
}

void Analysis::close_millisecond() {
    milliseconds_.push({q15(ms_broad_), q15(ms_bands_[0]), q15(ms_bands_[1]), q15(ms_bands_[2]), q15(ms_bands_[3]),
                        q15(ms_bands_[4]), q15(ms_bands_[5]), ms_raw_});
    ms_broad_ = 0.0;
    for (double& b : ms_bands_) b = 0.0;
    ms_raw_ = 0.0f;
    ++ms_count_;
    next_ms_end_ = ms_end_frame(rate_, ms_count_);

    while (ms_count_ >= column_start(column_count_ + 1) + kColumnLookAheadMillis) emit_column();
}

void Analysis::emit_column() {
    const std::uint64_t start = column_start(column_count_);
    const std::uint64_t end = column_start(column_count_ + 1);

    // RGB: height from the mono peaks; the running maximum leaves out each
    // column's last millisecond.
    float height = 0.0f;
    for (std::uint64_t p = start; p < end; ++p) {
        const Millisecond* ms = milliseconds_.get(p);
        if (ms == nullptr) continue;
        height = std::max(height, ms->broad);
        if (p + 1 < end) rgb_max_ = std::max(rgb_max_, ms->broad);
    }
    const float low = max_over(milliseconds_, below(start, kLowSpreadMillis), end + kLowSpreadMillis, &Millisecond::a0);
    const float mid = max_over(milliseconds_, below(start, kMidSpreadMillis), end + kMidSpreadMillis, &Millisecond::a1);
    const float high = max_over(milliseconds_, start, end, &Millisecond::a2);
    const RgbCodes codes = rgb_color(low, mid, high);
    rgb_columns_.push({height, codes.red, codes.green, codes.blue});

    // Bands: followers restarted per column over their look-back windows.
    const double band_low = trails_[0].run(milliseconds_.region(below(start, kLowLookBackMillis), end),
                                           &Millisecond::b0, kLowRelease);
    const double band_mid = trails_[1].run(milliseconds_.region(below(start, kMidLookBackMillis), end),
                                           &Millisecond::b1, kMidRelease);
    const double band_high = trails_[2].run(milliseconds_.region(below(start, kHighLookBackMillis), end),
                                            &Millisecond::b2, kHighRelease);
    band_columns_.push({static_cast<float>(band_low), static_cast<float>(band_mid), static_cast<float>(band_high)});

    for (const Millisecond& p : milliseconds_.region(start, end).elements) {
        envelope_level_ = follow(envelope_level_, p.raw, kEnvelopeRelease);
    }
    envelope_.push(static_cast<float>(envelope_level_));

    ++column_count_;
}

double Analysis::Trail::run(const Ring<Millisecond>::Region& region, float Millisecond::*field, double release) {
    const std::span<const Millisecond> run = region.elements;
    const std::uint64_t start = region.first_index;
    const std::size_t n = run.size();
    // The old levels cover milliseconds [first, first + levels.size()).
    const std::uint64_t old_end = first + levels.size();
    next.resize(n);
    double level = 0.0;
    std::size_t k = 0;
    bool merged = false;
    for (; k < n; ++k) {
        level = follow(level, run[k].*field, release);
        next[k] = level;
        const std::uint64_t at = start + k;
        if (!merged && at >= first && at < old_end && levels[at - first] == level) {
            // Equal levels at one millisecond stay equal over the same
            // milliseconds: the rest of the old levels are this run's too.
            merged = true;
            const std::uint64_t shared_end = std::min<std::uint64_t>(start + n, old_end);  // absolute
            std::copy(levels.begin() + static_cast<std::ptrdiff_t>(at + 1 - first),
                      levels.begin() + static_cast<std::ptrdiff_t>(shared_end - first),
                      next.begin() + static_cast<std::ptrdiff_t>(k + 1));
            k = static_cast<std::size_t>(shared_end - start) - 1;
            level = next[k];
        }
    }
    levels.swap(next);
    first = start;
    return level;
}

std::uint64_t Analysis::memory_bytes() const {
    // A shared frame history is counted once, by its owner.
    return (owns_history_ ? history_->retained_bytes() : 0) + overview_.retained_bytes() + blue_entries_.retained_bytes() +
           milliseconds_.retained_bytes() + rgb_columns_.retained_bytes() + band_columns_.retained_bytes() +
           envelope_.retained_bytes();
}

}  // namespace kv::rekordbox

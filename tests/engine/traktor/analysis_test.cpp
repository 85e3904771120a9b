// Per-frame filter-band and envelope analysis of the Traktor styles.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "engine/engines/traktor/samples.h"
#include "engine/processor.h"
#include "engine/time_units.h"
#include "engine/traktor.h"
#include "support/signals.h"

namespace kv::traktor::dsp {
namespace {

// Reference model: the analysis written out one operation at a time, scalar,
// with the flush done through the standard classification.
struct Reference {
    // One state-variable filter: g is the per-sample frequency coefficient, bp and lp the
    // band-pass and low-pass integrators, both starting at zero.
    struct Svf {
        float g, bp = 0, lp = 0;
    };
    // Flushes a subnormal to a zero of the same sign; it wraps every operation so each rounding
    // and flush happens where the analyzer's does, as the bit-for-bit tests require.
    static float z(float x) { return std::fpclassify(x) == FP_SUBNORMAL ? std::copysign(0.0f, x) : x; }
    // exp(-1 / (tau * rate)), with the product formed in float and the exponential in double; for
    // example tau 0.01 at 44100 Hz gives exp(-1/441), about 0.99773.
    static float coefficient(float tau, std::uint32_t rate) {
        const float product = tau * static_cast<float>(rate);
        return static_cast<float>(std::exp(static_cast<double>(-1.0f / product)));
    }

    // The g values are 2π times 150 Hz, sqrt(150 · 3000) Hz and 3000 Hz over the rate, as the
    // coefficient test checks; the attack and release times in seconds are per band.
    explicit Reference(std::uint32_t rate)
        : rate(rate),
          low{942.477844f / static_cast<float>(rate)},
          mid{4214.88867f / static_cast<float>(rate)},
          high{18849.5566f / static_cast<float>(rate)},
          attack{coefficient(0.01f, rate), coefficient(0.005f, rate), coefficient(0.0025f, rate)},
          release{coefficient(0.1f, rate), coefficient(0.035f, rate), coefficient(0.025f, rate)} {}

    // Order matters: h is formed from the previous bp and lp, then bp integrates g·h, then lp
    // integrates g·bp using the bp just updated.
    static float step(Svf& f, float x) {  // returns the high-pass output
        const float h = z(x - z(z(f.bp + f.bp) + f.lp));
        f.bp = z(f.bp + z(f.g * h));
        f.lp = z(f.lp + z(f.g * f.bp));
        return h;
    }

    Sample push(float left, float right) {
        // Mono mix (left + right) / 2, then times 1.0, matching the 1.0f the tests pass as
        // Analyzer::push's third argument.
        const float x = z(z(z(left + right) * 0.5f) * 1.0f);
        step(low, x);
        step(mid, x);
        const float svf_high = step(high, x);
        // Low band is the magnitude of the first filter's low-pass, mid the magnitude of the
        // second filter's band-pass; the high band is filled below.
        float band[3] = {std::fabs(low.lp), std::fabs(mid.bp), 0.0f};
        // At 44000 Hz and above the high band is the third filter's high-pass output; below, it is
        // two cascaded one-pole high-passes sharing high.g, with high.bp and high.lp unused.
        if (rate >= 44000) {
            band[2] = std::fabs(svf_high);
        } else {
            // a and b are the two stages' integrators: h1 = x − a, h2 = h1 − b, and each
            // integrator then adds g times its stage's output.
            const float h1 = z(x - a);
            const float h2 = z(h1 - b);
            a = z(a + z(high.g * h1));
            b = z(b + z(high.g * h2));
            // The result is scaled by rate / 44100, for example 0.5 at 22050 Hz.
            band[2] = std::fabs(z(h2 * (static_cast<float>(rate) / 44100.0f)));
        }
        // Envelope follower: the attack coefficient applies while the band is above the envelope,
        // the release otherwise, with env = k·env + (1 − k)·band.
        for (int i = 0; i < 3; ++i) {
            const float k = band[i] > env[i] ? attack[i] : release[i];
            env[i] = z(z(k * env[i]) + z(z(1.0f - k) * band[i]));
        }
        // The returned sample holds the mix, the low envelope times 0.6, the mid envelope, and the
        // high envelope times 1.2.
        return {x, z(0.6f * env[0]), env[1], z(1.2f * env[2])};
    }

    std::uint32_t rate;
    Svf low, mid, high;
    // States of the two one-pole high-pass stages used only below 44000 Hz.
    float a = 0, b = 0;
    float attack[3], release[3];
    float env[3] = {0, 0, 0};
};

// Compares raw bytes, so a negative zero or a different NaN differs from its counterpart, not only
// a different value.
bool same_bits(const Sample& x, const Sample& y) { return std::memcmp(&x, &y, sizeof(Sample)) == 0; }

class AnalyzerAtRate : public ::testing::TestWithParam<std::uint32_t> {};

// Both high-band paths (state-variable below, one-pole above 44000 Hz), with
// loud, quiet and decaying-to-subnormal material, bit for bit.
TEST_P(AnalyzerAtRate, MatchesTheOperationByOperationModel) {
    const std::uint32_t rate = GetParam();
    auto audio = kvtest::music_like(rate, rate * 2);
    // A tail of silence so the envelopes decay through the subnormal range.
    audio.resize(audio.size() + rate * 2 * 15, 0.0f);
    // Index 100 is the left channel of frame 50.
    audio[100] = 1e-39f;  // subnormal input
    Analyzer analyzer(rate);
    Reference reference(rate);
    for (std::size_t i = 0; i < audio.size() / 2; ++i) {
        const Sample got = analyzer.push(audio[2 * i], audio[2 * i + 1], 1.0f);
        const Sample want = reference.push(audio[2 * i], audio[2 * i + 1]);
        ASSERT_TRUE(same_bits(got, want)) << "frame " << i << ": " << got.value << " " << got.low << " " << got.mid
                                          << " " << got.high << " vs " << want.value << " " << want.low << " "
                                          << want.mid << " " << want.high;
    }
    const Sample last = analyzer.push(0.0f, 0.0f, 1.0f);
    // Comparing bytes also rules out a negative zero here.
    EXPECT_TRUE(same_bits(last, Sample{0, 0, 0, 0}));  // decayed to exact zero, not a subnormal
}

// The same material through the block interface, in uneven blocks: runs
// analysed without flushing must give the flushed results, including the
// decay through the subnormal range.
TEST_P(AnalyzerAtRate, BlocksMatchTheOperationByOperationModel) {
    const std::uint32_t rate = GetParam();
    auto audio = kvtest::music_like(rate, rate * 2);
    audio.resize(audio.size() + rate * 2 * 15, 0.0f);
    audio[100] = 1e-39f;
    // Odd index, so this is the right channel of frame rate + 3.
    audio[2 * rate + 7] = 3e-39f;  // inside a later run
    const std::size_t frames = audio.size() / 2;
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = audio[2 * i];
        right[i] = audio[2 * i + 1];
    }
    Analyzer analyzer(rate);
    Reference reference(rate);
    std::vector<Sample> got(frames);
    // Block sizes follow n → n·7 mod 1000 + 1, that is 1, 8, 57, 400, 801, 608, and so on, with
    // the last block clipped to the frames left.
    for (std::size_t at = 0, n = 1; at < frames; at += n, n = n * 7 % 1000 + 1) {
        n = std::min(n, frames - at);
        analyzer.push(left.data() + at, right.data() + at, n, 1e12f, 1.0f, got.data() + at);
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const Sample want = reference.push(left[i], right[i]);
        ASSERT_TRUE(same_bits(got[i], want)) << "frame " << i;
    }
}

// 22050 and 32000 take the cascaded one-pole high band; 44100, 48000 and 96000 take the
// state-variable one.
INSTANTIATE_TEST_SUITE_P(Rates, AnalyzerAtRate, ::testing::Values(22050u, 32000u, 44100u, 48000u, 96000u));

TEST(TraktorAnalysis, CoefficientsFollowTheirDefinitions) {
    const double pi = 3.14159265358979323846;
    for (std::uint32_t rate : {22050u, 44100u, 96000u}) {
        Analyzer a(rate);
        EXPECT_NEAR(a.bank().g[0], 2 * pi * 150.0 / rate, 1e-6 * 2 * pi * 150.0 / rate);
        // 670.82 is sqrt(150 · 3000), the mid frequency; all three tolerances are 1e-6 relative.
        EXPECT_NEAR(a.bank().g[1], 2 * pi * std::sqrt(150.0 * 3000.0) / rate, 1e-6 * 2 * pi * 670.82 / rate);
        EXPECT_NEAR(a.bank().g[2], 2 * pi * 3000.0 / rate, 1e-6 * 2 * pi * 3000.0 / rate);
        const double attack[3] = {0.01, 0.005, 0.0025};
        const double release[3] = {0.1, 0.035, 0.025};
        for (int b = 0; b < 3; ++b) {
            // attack(b) and release(b) must equal exp(-1 / (time · rate)) for each band's time
            // constant.
            EXPECT_NEAR(a.attack(b), std::exp(-1.0 / (attack[b] * rate)), 1e-6) << rate << " band " << b;
            EXPECT_NEAR(a.release(b), std::exp(-1.0 / (release[b] * rate)), 1e-6) << rate << " band " << b;
        }
    }
}

// Steady-state sine response of each band against the filters' transfer
// functions evaluated in double precision.
TEST(TraktorAnalysis, BandsHaveTheFiltersFrequencyResponse) {
    struct Case {
        std::uint32_t rate;
        double hz;
    };
    const double pi = 3.14159265358979323846;
    for (const Case c : {Case{44100, 60}, Case{44100, 670}, Case{44100, 3000}, Case{44100, 9000}, Case{22050, 150},
                         Case{22050, 3000}, Case{32000, 7000}}) {
        Analyzer a(c.rate);
        const double w = 2 * pi * c.hz / c.rate;
        // z^-1 on the unit circle at the test frequency; d = 1 − z^-1 is the denominator of a
        // running-sum integrator.
        const std::complex<double> zi = std::polar(1.0, -w);  // z^-1
        const std::complex<double> d = 1.0 - zi;
        auto svf = [&](double g) {
            // Derived from the step equations: bp = g·h/d and lp = g·bp/d, and h = x − z^-1·(2·bp
            // + lp) because h uses the previous states, which solves to this h and hence band-pass
            // g·h/d and low-pass g²·h/d².
            const std::complex<double> h = 1.0 / (1.0 + zi * (2.0 * g / d + g * g / (d * d)));
            return std::array<std::complex<double>, 3>{h, g * h / d, g * g * h / (d * d)};  // high, band, low
        };
        const double g_low = 942.477844 / c.rate, g_mid = 4214.88867 / c.rate, g_high = 18849.5566 / c.rate;
        const double want_low = std::abs(svf(g_low)[2]);
        const double want_mid = std::abs(svf(g_mid)[1]);
        double want_high;
        if (c.rate >= 44000) {
            want_high = std::abs(svf(g_high)[0]);
        } else {
            // One stage has h1 = x − z^-1·a with a = g·h1/d, so h1/x = 1/(1 + g·z^-1/d); two
            // identical stages square it, then the rate/44100 scale applies.
            const std::complex<double> stage = 1.0 / (1.0 + g_high * zi / d);
            want_high = std::abs(stage * stage) * c.rate / 44100.0;
        }

        // Settle for two seconds, then correlate over a whole number of cycles.
        const double amplitude = 0.5;
        std::size_t n = 0;
        for (; n < 2 * c.rate; ++n) a.filter(static_cast<float>(amplitude * std::sin(w * n)));
        // Taking as many cycles as the frequency in Hz makes length about one second of samples,
        // for example 670 cycles at 670 Hz and 44100 Hz is 44100 samples, so the sine and cosine
        // sums cancel cross terms.
        const std::size_t cycles = static_cast<std::size_t>(c.hz);  // one second's worth
        const std::size_t length = static_cast<std::size_t>(std::llround(cycles * c.rate / c.hz));
        double s[3] = {0, 0, 0}, k[3] = {0, 0, 0};
        for (std::size_t i = 0; i < length; ++i, ++n) {
            const Bands b = a.filter(static_cast<float>(amplitude * std::sin(w * n)));
            const double v[3] = {b.low, b.mid, b.high};
            for (int j = 0; j < 3; ++j) {
                s[j] += v[j] * std::sin(w * n);
                k[j] += v[j] * std::cos(w * n);
            }
        }
        const double want[3] = {want_low, want_mid, want_high};
        for (int j = 0; j < 3; ++j) {
            // 2/N times the magnitude of the sine and cosine correlations is the output amplitude;
            // dividing by the input amplitude gives the gain.
            const double got = 2.0 / length * std::hypot(s[j], k[j]) / amplitude;
            // Tolerance is 0.2 % relative plus 1e-5 absolute, which covers bands deep in their
            // stopband.
            EXPECT_NEAR(got, want[j], 2e-3 * want[j] + 1e-5) << c.rate << " Hz rate, " << c.hz << " Hz, band " << j;
        }
    }
}

TEST(TraktorAnalysis, EnvelopeRisesWithAttackAndFallsWithRelease) {
    const float attack = 0.9f, release = 0.99f;
    float e = 0.0f;
    for (int n = 1; n <= 50; ++n) {
        // With the band above the envelope the attack applies each step, so e_n = 0.8·(1 − 0.9^n);
        // after that a zero input decays it by 0.99 per step.
        e = Analyzer::follow(e, 0.8f, attack, release);
        EXPECT_NEAR(e, 0.8 * (1.0 - std::pow(0.9, n)), 1e-6) << n;
    }
    const float peak = e;
    for (int n = 1; n <= 200; ++n) {
        e = Analyzer::follow(e, 0.0f, attack, release);
        EXPECT_NEAR(e, peak * std::pow(0.99, n), 1e-6) << n;
    }
    // Below the envelope the release applies even when the value is large.
    EXPECT_NEAR(Analyzer::follow(1.0f, 0.5f, attack, release), 0.99 + 0.01 * 0.5, 1e-7);
}

TEST(TraktorAnalysis, SilenceAndDirectCurrent) {
    Analyzer silent(44100);
    // 100000 silent frames must give positive zero in every field, frame after frame.
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(same_bits(silent.push(0.0f, 0.0f, 1.0f), Sample{0, 0, 0, 0}));

    for (std::uint32_t rate : {22050u, 44100u}) {
        Analyzer dc(rate);
        Sample s{};
        // After 3 s of DC at 0.5 the mix is 0.5; the low-pass passes DC, so its envelope settles
        // near 0.5 and is scaled by 0.6, while band-pass and high-pass block it.
        for (std::uint32_t i = 0; i < rate * 3; ++i) s = dc.push(0.5f, 0.5f, 1.0f);
        EXPECT_EQ(s.value, 0.5f);
        EXPECT_NEAR(s.low, 0.6 * 0.5, 1e-4) << rate;
        EXPECT_LT(s.mid, 1e-4f) << rate;
        EXPECT_LT(s.high, 1e-4f) << rate;
    }
}

TEST(TraktorAnalysis, PushClampsHugeInputs) {
    Traktor clamped(44100), limit(44100), smaller(44100);
    // The 1e20 inputs must give the same bits as the 1e12 inputs, so input is limited to ±1e12;
    // the half-size run must differ, so the limit is not lower.
    const float inputs[][2] = {{1e20f, -1e20f}, {1e20f, 1e20f}, {-1e20f, 3.0f}, {0.0f, 0.0f}};
    const float at_limit[][2] = {{1e12f, -1e12f}, {1e12f, 1e12f}, {-1e12f, 3.0f}, {0.0f, 0.0f}};
    for (int i = 0; i < 4; ++i) {
        clamped.push(inputs[i][0], inputs[i][1]);
        limit.push(at_limit[i][0], at_limit[i][1]);
        smaller.push(at_limit[i][0] * 0.5f, at_limit[i][1] * 0.5f);
    }
    std::vector<Sample> a(4), b(4), c(4);
    // copy(0, a) fills four samples starting at absolute index 0.
    ASSERT_TRUE(clamped.history().copy(0, a));
    ASSERT_TRUE(limit.history().copy(0, b));
    ASSERT_TRUE(smaller.history().copy(0, c));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(same_bits(a[i], b[i])) << i;
    // Frame 1 mixes two clamped 1e12 values into 1e12.
    EXPECT_EQ(a[1].value, 1e12f);
    EXPECT_FALSE(same_bits(a[1], c[1]));
}

// The processor feeds every pushed frame, mono or stereo, to the history:
// frame n of the stream is absolute index n.
TEST(TraktorAnalysis, ProcessorFeedsEveryFrame) {
    auto p = Processor::create(48000);
    ASSERT_NE(p->family<Traktor>(), nullptr);
    const auto audio = kvtest::music_like(48000, 20000);
    // 12000 plus 8000 stereo frames cover the 20000 frames of music; the 300 mono frames of 0.25
    // analyse as left = right = 0.25.
    ASSERT_EQ(p->push(audio.data(), 12000, 2), kOk);
    ASSERT_EQ(p->push(audio.data() + 24000, 8000, 2), kOk);
    std::vector<float> mono(300, 0.25f);
    ASSERT_EQ(p->push(mono.data(), 300, 1), kOk);

    Reference reference(48000);
    std::vector<Sample> got(20300);
    ASSERT_TRUE(p->family<Traktor>()->history().copy(0, got));
    for (std::size_t i = 0; i < 20300; ++i) {
        const Sample want =
            i < 20000 ? reference.push(audio[2 * i], audio[2 * i + 1]) : reference.push(0.25f, 0.25f);
        ASSERT_TRUE(same_bits(got[i], want)) << i;
    }
    EXPECT_EQ(p->family<Traktor>()->history().end_index(), 20300u);
}

TEST(TraktorAnalysis, HistoryKeepsFortyOneSecondsPlusOne) {
    const std::uint32_t rate = 22050;
    Traktor t(rate);
    // 41 s plus one frame: 22050 · 41 + 1 = 904051 samples kept.
    const std::size_t limit = rate * 41 + 1;
    EXPECT_EQ(t.history().limit(), limit);
    for (std::size_t i = 0; i < limit + 10; ++i) t.push(static_cast<float>(i % 7) * 0.1f, 0.0f);
    EXPECT_EQ(t.history().size(), limit);
    EXPECT_EQ(t.history().dropped(), 10u);
    std::vector<Sample> one(1);
    // After limit + 10 pushes, index 9 is dropped and index 10 is the oldest retained; a start at
    // end_index fails.
    EXPECT_FALSE(t.history().copy(9, one));
    EXPECT_TRUE(t.history().copy(10, one));
    EXPECT_FALSE(t.history().copy(limit + 10, one));
    // The copied sample is frame 10's: value (10 % 7) * 0.1 / 2.
    EXPECT_EQ(one[0].value, (3 * 0.1f) * 0.5f);
}

// A frame is first analysed when a read needs it, or when it would
// otherwise leave the history unanalysed (pushes a record at a time, the
// largest block, longer than 41 s without a read). Whichever comes first,
// every read gives the frame-by-frame analysis, to the bit.
TEST(TraktorAnalysis, ReadsGiveTheFrameByFrameAnalysisWhenEverItRuns) {
    for (const std::uint32_t rate : {22050u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::uint64_t s = rate;  // one second
        const std::size_t limit = rate * 41 + 1;
        const std::uint64_t total = 70 * s;
        const auto audio = kvtest::music_like(rate, total);
        Reference reference(rate);
        std::vector<Sample> want(total);
        for (std::uint64_t i = 0; i < total; ++i) want[i] = reference.push(audio[2 * i], audio[2 * i + 1]);

        // FrameHistory keeps the raw frames, sized for what Samples needs, and Samples analyses
        // them lazily; both must receive every block, in step.
        FrameHistory history(Samples::frames_needed(limit));
        Samples samples(rate, limit, history);
        std::vector<float> left, right;
        std::uint64_t pushed = 0;
        auto push_to = [&](std::uint64_t end) {
            while (pushed < end) {
                // Pushes in blocks of at most one record, so pushed always ends exactly at end.
                const std::uint64_t n = std::min<std::uint64_t>(end - pushed, record_frames(rate));
                left.resize(n);
                right.resize(n);
                for (std::uint64_t i = 0; i < n; ++i) {
                    left[i] = audio[2 * (pushed + i)];
                    right[i] = audio[2 * (pushed + i) + 1];
                }
                history.push(left, right);
                samples.push(left, right);
                pushed += n;
            }
        };
        struct Step {
            std::uint64_t pushed_to, start, count;
            bool copy;  // the const read, which leaves the first analysis alone
            const char* what;
        };
        // Steps run in order and each builds on the state earlier ones left: pushed_to never
        // decreases, and the later reads go back past stretches that earlier reads or pushes
        // analysed.
        const Step steps[] = {
            {10 * s, 0, 5000, false, "from the first frame, nothing analysed yet"},
            {10 * s, 4999, 3000, false, "continuing the last read"},
            {12 * s, 100, 9000, true, "copied back from a checkpoint"},
            {12 * s, 7000, 20000, false, "partly analysed, partly new"},
            {12 * s, 11 * s, 3000, true, "copied from frames not analysed yet"},
            {20 * s, 15 * s, 4000, false, "past a stretch nobody read"},
            {20 * s, 3, 10, false, "far back after newer reads"},
            {70 * s, 70 * s - limit, 5000, false, "the oldest kept frames, after pushes that had to analyse"},
            {70 * s, 70 * s - 2000, 2000, true, "the newest frames, copied"},
            {70 * s, 70 * s - 9000, 9000, false, "the newest frames"},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            push_to(step.pushed_to);
            std::vector<Sample> got(step.count);
            // copy is the const read, read the one that can analyse; either must return the
            // frame-by-frame reference.
            ASSERT_TRUE(step.copy ? samples.copy(step.start, got) : samples.read(step.start, got));
            for (std::uint64_t i = 0; i < step.count; ++i) {
                ASSERT_TRUE(same_bits(got[i], want[step.start + i])) << "frame " << step.start + i;
            }
        }
        std::vector<Sample> one(1);
        // After 70 s the oldest retained index is 70 s − limit, so one frame earlier fails, as
        // does a start at the end of the stream.
        EXPECT_FALSE(samples.read(70 * s - limit - 1, one));
        EXPECT_FALSE(samples.read(70 * s, one));
    }
}

}  // namespace
}  // namespace kv::traktor::dsp

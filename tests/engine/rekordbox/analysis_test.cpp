// Clocks, peaks, colour codes and followers of the per-frame analysis.
#include "engine/engines/rekordbox/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/engines/rekordbox/sources.h"
#include "support/signals.h"
#include "tests/engine/rekordbox/push_helpers.h"

namespace kv::rekordbox {
namespace {

// Frame counts after which each history grew, for the first few entries.
struct Clocks {
    std::vector<std::uint64_t> millis, blue, overview, columns;
};

Clocks watch(std::uint32_t rate, std::uint64_t frames) {
    Analysis a(rate);
    Clocks c;
    for (std::uint64_t f = 0; f < frames; ++f) {
        const std::uint64_t ms = a.ms_count(), blue = a.blue_entries().end_index(), ov = a.overview().end_index(),
                            col = a.column_count();
        a.push(0.25f, -0.125f);
        if (a.ms_count() != ms) c.millis.push_back(a.samples_pushed());
        if (a.blue_entries().end_index() != blue) c.blue.push_back(a.samples_pushed());
        if (a.overview().end_index() != ov) c.overview.push_back(a.samples_pushed());
        if (a.column_count() != col) c.columns.push_back(a.ms_count());
    }
    return c;
}

TEST(RekordboxAnalysis, ClocksAt44100) {
    const Clocks c = watch(44100, 44100);
    ASSERT_EQ(c.millis.size(), 1000u);
    EXPECT_EQ(c.millis[0], 45u);
    EXPECT_EQ(c.millis[1], 89u);
    EXPECT_EQ(c.millis[2], 133u);
    EXPECT_EQ(c.millis[9], 441u);
    EXPECT_EQ(c.millis[999], 44100u);
    ASSERT_EQ(c.blue.size(), 150u);
    for (std::size_t i = 0; i < c.blue.size(); ++i) ASSERT_EQ(c.blue[i], 294 * (i + 1));
    ASSERT_EQ(c.overview.size(), 44100u / 256);
    for (std::size_t i = 0; i < c.overview.size(); ++i) ASSERT_EQ(c.overview[i], 256 * (i + 1));
    // Column c ends at ceil((c + 1) * 1000 / 150) ms and waits 12 ms more.
    ASSERT_GE(c.columns.size(), 3u);
    EXPECT_EQ(c.columns[0], 19u);
    EXPECT_EQ(c.columns[1], 26u);
    EXPECT_EQ(c.columns[2], 32u);
    EXPECT_EQ(c.columns.size(), 148u);  // after 1000 ms: up to column 147, which ends at 987 ms
}

TEST(RekordboxAnalysis, ClocksAt48000) {
    const Clocks c = watch(48000, 4800);
    ASSERT_EQ(c.millis.size(), 100u);
    for (std::size_t i = 0; i < c.millis.size(); ++i) ASSERT_EQ(c.millis[i], 48 * (i + 1));
    ASSERT_EQ(c.blue.size(), 15u);
    for (std::size_t i = 0; i < c.blue.size(); ++i) ASSERT_EQ(c.blue[i], 320 * (i + 1));
}

TEST(RekordboxAnalysis, ColumnsCoverSixOrSevenMilliseconds) {
    const std::uint64_t expected[] = {0, 7, 14, 20, 27, 34, 40};
    for (std::uint64_t c = 0; c < 7; ++c) EXPECT_EQ(column_start(c), expected[c]) << c;
    for (std::uint64_t c = 0; c < 3000; ++c) {
        const std::uint64_t width = column_start(c + 1) - column_start(c);
        ASSERT_TRUE(width == 6 || width == 7) << c;
        ASSERT_EQ(column_start(c), static_cast<std::uint64_t>(std::ceil(c * 1000.0 / 150.0))) << c;
    }
}

// The broad peak of a lone frame, for pairs around the equal-magnitude
// rule: nearly equal magnitudes keep the louder side (right on a tie).
TEST(RekordboxAnalysis, MonoKeepsTheLouderSideOfNearlyEqualPairs) {
    struct Case {
        float left, right;
    } cases[] = {{0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.2f}, {0.3f, -0.3002f}, {0.3f, -0.31f}, {-0.9f, 0.0f}};
    for (const Case& c : cases) {
        Analysis a(44100);
        a.push(c.left, c.right);
        kvtest::push_silence(a, 44);
        ASSERT_EQ(a.ms_count(), 1u);
        const double dl = std::trunc(c.left * 32768.0) / 32767.0;
        const double dr = std::trunc(c.right * 32768.0) / 32767.0;
        double d = (dl + dr) * 0.5;
        if (std::abs(std::abs(dl) - std::abs(dr)) < 0.001) d = std::abs(dl) > std::abs(dr) ? dl : dr;
        const Millisecond& ms = *a.milliseconds().get(0);
        EXPECT_EQ(ms.broad, std::trunc(std::abs(d) * 32768.0)) << c.left << " " << c.right;
        EXPECT_EQ(ms.raw, std::max(std::abs(c.left), std::abs(c.right)));
        EXPECT_GT(ms.b2, 0.0f) << "the bands see the same sample";
    }
}

TEST(RekordboxAnalysis, BluePeakAndWhitenessFollowTheLowShare) {
    struct Case {
        double hz;  // 0: a constant level, all of it below 150 Hz
        std::uint8_t whiteness;
    } cases[] = {{0.0, 0}, {6000.0, 7}};
    for (const Case& c : cases) {
        Analysis a(44100);
        const auto audio = c.hz > 0 ? kvtest::sine(44100, 44100, c.hz, 0.5) : std::vector<float>(44100 * 2, 0.5f);
        kvtest::push_stereo(a, audio);
        // Independently: the entry peak is the largest |trunc((l16 + r16) / 2)|.
        for (std::uint64_t e = 100; e < 150; ++e) {
            double peak = 0.0;
            for (std::uint64_t f = e * 294; f < (e + 1) * 294; ++f) {
                const double l16 = std::trunc(audio[2 * f] * 32768.0);
                const double r16 = std::trunc(audio[2 * f + 1] * 32768.0);
                peak = std::max(peak, std::abs(std::trunc((l16 + r16) * 0.5)));
            }
            const BlueEntry& entry = *a.blue_entries().get(e);
            ASSERT_EQ(entry.peak, peak) << e;
            ASSERT_EQ(entry.whiteness, c.whiteness) << c.hz << " entry " << e;
        }
    }
}

TEST(RekordboxAnalysis, SilenceGivesWhiteEmptyColumns) {
    Analysis a(48000);
    kvtest::push_silence(a, 48000);
    const DetailSource detail(a);
    const PcmSource pcm(a);
    EXPECT_EQ(pcm.peak(), 0.0);
    ASSERT_GT(a.column_count(), 140u);
    for (std::uint64_t i = 0; i < a.column_count(); ++i) {
        ASSERT_EQ(*detail.rgb(i), 7 * 8192 | 7 * 1024 | 7 * 128) << i;
        const BandColumn& b = *a.band_columns().get(i);
        ASSERT_EQ(b.low + b.mid + b.high, 0.0f);
        ASSERT_EQ(*a.envelope().get(i), 0.0f);
    }
    for (std::uint64_t i = 0; i < detail.count(kBlueStyle); ++i) ASSERT_EQ(*detail.blue(i), 7 * 32) << i;
    // A sample too small for the 16-bit views still counts as signal.
    a.push(1e-7f, 0.0f);
    EXPECT_EQ(pcm.peak(), 1.0);
}

TEST(RekordboxAnalysis, HeightsUseASquareLawAgainstTheLoudest) {
    EXPECT_EQ(encoded_height(32767.0, 32767.0), 31);
    EXPECT_EQ(encoded_height(32767.0, 16383.0), 7);  // trunc(16383^2 * 2.93e-8)
    EXPECT_EQ(encoded_height(0.0, 100.0), 0);
    EXPECT_EQ(encoded_height(1000.0, 2000.0), 31);   // louder than the reference saturates
    EXPECT_EQ(encoded_height(20000.0, 10000.0), static_cast<int>(16383.0 * 16383.0 * 2.9327451233027466e-8));

    // Through the blue history: a full-scale entry, then one at half.
    Analysis a(44100);
    a.push(1.0f, 1.0f);
    kvtest::push_silence(a, 293);
    a.push(16383.0f / 32768.0f, 16383.0f / 32768.0f);
    kvtest::push_silence(a, 293);
    const DetailSource detail(a);
    EXPECT_EQ(a.blue_max(), 32767.0);
    EXPECT_EQ(*detail.blue(0) % 32, 31);
    EXPECT_EQ(*detail.blue(1) % 32, 7);
    EXPECT_FALSE(detail.blue(2).has_value());
}

struct ColourCase {
    float low, mid, high;
    std::uint8_t red, green, blue;
};

class RgbColour : public ::testing::TestWithParam<ColourCase> {};

// Worked by hand from the colour rule (values in q15 units).
TEST_P(RgbColour, CodesFromBandLevels) {
    const ColourCase c = GetParam();
    const RgbCodes codes = rgb_color(c.low, c.mid, c.high);
    EXPECT_EQ(codes.red, c.red);
    EXPECT_EQ(codes.green, c.green);
    EXPECT_EQ(codes.blue, c.blue);
}

INSTANTIATE_TEST_SUITE_P(
    Rekordbox, RgbColour,
    ::testing::Values(ColourCase{0, 0, 0, 7, 7, 7},          // silence: white
                      ColourCase{1000, 0, 0, 7, 0, 0},       // low only
                      ColourCase{0, 1000, 0, 0, 7, 0},       // mid only: s = 0 keeps green whole
                      ColourCase{0, 0, 1000, 0, 0, 7},       // high only: 255 * 1.3 clamps
                      ColourCase{500, 500, 500, 7, 5, 7},    // green * 0.7 = 178.5
                      ColourCase{500, 500, 0, 5, 3, 0},      // k = 85: r = 170, g = 170 * 0.7 = 119
                      ColourCase{32767, 32767, 8192, 7, 5, 2},  // H = 63.75: k = 0.33
                      ColourCase{32767, 0, 16384, 7, 0, 5},  // H = 127.5 >= 64: k = 0; b = 165.75
                      ColourCase{400, 100, 0, 7, 0, 0},      // M = 63.75: k = 21.25; g = 42.5 * 0.7
                      ColourCase{100, 400, 0, 1, 6, 0}));    // r = 42.5 scales green by 0.9004

// Band followers restart per column with look-backs of 300, 200 and 100 ms
// and releases of 0.99, 0.98 and 0.97 per millisecond.
TEST(RekordboxAnalysis, BandFollowersLookBackAndRelease) {
    const std::uint32_t rate = 44100;
    Analysis a(rate);
    // 30 ms of a broadband burst after 1 s of silence, then silence.
    kvtest::push_silence(a, rate);
    auto low = kvtest::sine(rate, rate * 30 / 1000, 60.0, 0.3);
    const auto mid = kvtest::sine(rate, rate * 30 / 1000, 700.0, 0.3);
    const auto high = kvtest::sine(rate, rate * 30 / 1000, 5000.0, 0.3);
    for (std::size_t i = 0; i < low.size(); ++i) low[i] += mid[i] + high[i];
    kvtest::push_stereo(a, low);
    kvtest::push_silence(a, rate);

    // The last millisecond with any band signal (the filters ring out).
    std::uint64_t last = 0;
    for (std::uint64_t p = 0; p < a.ms_count(); ++p) {
        const Millisecond& m = *a.milliseconds().get(p);
        if (m.b0 > 0 || m.b1 > 0 || m.b2 > 0) last = p;
    }
    ASSERT_GT(last, 1030u);
    ASSERT_LT(last, 1200u);

    auto column_after = [&](std::uint64_t ms) {
        std::uint64_t c = 0;
        while (column_start(c) < ms) ++c;
        return c;
    };
    struct Band {
        float BandColumn::*field;
        std::uint64_t look_back;
        double release;
    } bands[] = {{&BandColumn::low, 300, 0.99}, {&BandColumn::mid, 200, 0.98}, {&BandColumn::high, 100, 0.97}};
    for (const Band& b : bands) {
        // Still in the window: two neighbouring columns differ by the
        // release over the extra milliseconds.
        const std::uint64_t c = column_after(last + 5);
        const double first = a.band_columns().get(c)->*b.field;
        const double next = a.band_columns().get(c + 1)->*b.field;
        ASSERT_GT(first, 0.0);
        const double steps = static_cast<double>(column_start(c + 2) - column_start(c + 1));
        EXPECT_NEAR(next / first, std::pow(b.release, steps), 1e-6);
        // Once the window has passed the signal, the column is empty.
        const std::uint64_t gone = column_after(last + b.look_back + 1);
        EXPECT_EQ(a.band_columns().get(gone)->*b.field, 0.0f);
        EXPECT_GT(a.band_columns().get(gone - 2)->*b.field, 0.0f);
    }
}

// Each column's band values equal followers run afresh from zero over its
// look-back window, column after column of music (the analysis reuses the
// previous column's run where the two meet).
TEST(RekordboxAnalysis, BandFollowersEqualFreshRunsOverMusic) {
    const std::uint32_t rate = 44100;
    Analysis a(rate);
    kvtest::push_stereo(a, kvtest::music_like(rate, rate * 3));
    const auto fresh = [&](std::uint64_t from, std::uint64_t to, float Millisecond::*field, double release) {
        double level = 0.0;
        for (std::uint64_t p = from; p < to; ++p) {
            const double v = a.milliseconds().get(p)->*field;
            level = level <= v ? v : (level - v) * release + v;
        }
        return static_cast<float>(level);
    };
    ASSERT_GT(a.column_count(), 400u);
    for (std::uint64_t c = 0; c < a.column_count(); ++c) {
        const std::uint64_t start = column_start(c);
        const std::uint64_t end = column_start(c + 1);
        const auto back = [&](std::uint64_t ms) { return start > ms ? start - ms : 0; };
        const BandColumn& got = *a.band_columns().get(c);
        ASSERT_EQ(got.low, fresh(back(300), end, &Millisecond::b0, 0.99)) << c;
        ASSERT_EQ(got.mid, fresh(back(200), end, &Millisecond::b1, 0.98)) << c;
        ASSERT_EQ(got.high, fresh(back(100), end, &Millisecond::b2, 0.97)) << c;
    }
}

// The envelope keeps its level across columns and releases by 0.98 per ms.
TEST(RekordboxAnalysis, EnvelopeReleasesAcrossColumns) {
    Analysis a(44100);
    a.push(0.8f, -0.2f);
    kvtest::push_silence(a, 44100 / 2);
    // Column 0 holds the spike's millisecond: 0.8 then six releases.
    double level = 0.8f;
    for (int p = 1; p < 7; ++p) level *= 0.98;
    EXPECT_FLOAT_EQ(*a.envelope().get(0), static_cast<float>(level));
    for (std::uint64_t c = 1; c < 20; ++c) {
        for (std::uint64_t p = column_start(c); p < column_start(c + 1); ++p) level *= 0.98;
        ASSERT_FLOAT_EQ(*a.envelope().get(c), static_cast<float>(level)) << c;
    }
}

TEST(RekordboxAnalysis, HistoriesStayBounded) {
    Analysis a(48000);
    const std::uint64_t frames = 48000ull * 41;
    for (std::uint64_t f = 0; f < frames; ++f) a.push(f % 2 ? 0.1f : -0.1f, 0.0f);
    EXPECT_EQ(a.frames().size(), 48000u * 40 + 512);
    EXPECT_EQ(a.overview().size(), 48000u * 40 / 256 + 4);
    EXPECT_EQ(a.milliseconds().size(), 40400u);
    EXPECT_EQ(a.blue_entries().size(), 6064u);
    EXPECT_EQ(a.rgb_columns().size(), 6064u);
    EXPECT_EQ(a.band_columns().size(), 6064u);
    EXPECT_EQ(a.envelope().size(), 6064u);
    EXPECT_EQ(a.blue_entries().end_index(), 41u * 150);
    const std::uint64_t bytes = a.memory_bytes();
    for (int f = 0; f < 48000; ++f) a.push(0.1f, 0.1f);
    EXPECT_EQ(a.memory_bytes(), bytes);
}


// Everything the analysis keeps, to the bit.
template <class T>
void add_bits(std::vector<std::uint8_t>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

std::vector<std::uint8_t> analysed_bits(std::uint32_t rate, const std::vector<float>& stereo) {
    auto history = std::make_shared<FrameHistory>(Analysis::frames_kept(rate));
    Analysis a(rate, history);
    std::vector<float> left, right;
    for (std::size_t at = 0; at < stereo.size() / 2;) {
        const std::size_t n = std::min<std::size_t>(stereo.size() / 2 - at, 1 + at % 1500);
        left.assign(n, 0.0f);
        right.assign(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = stereo[2 * (at + i)];
            right[i] = stereo[2 * (at + i) + 1];
        }
        history->push(left, right);
        a.analyse(left, right);
        at += n;
    }
    std::vector<std::uint8_t> bits;
    add_bits(bits, a.peak_all());
    add_bits(bits, a.blue_max());
    add_bits(bits, a.rgb_max());
    for (const Extent& e : a.overview()) add_bits(bits, e.min), add_bits(bits, e.max);
    for (const BlueEntry& e : a.blue_entries()) add_bits(bits, e.peak), add_bits(bits, e.whiteness);
    for (const Millisecond& m : a.milliseconds()) add_bits(bits, m);  // eight floats, no padding
    for (const RgbColumn& c : a.rgb_columns())
        add_bits(bits, c.height), add_bits(bits, c.red), add_bits(bits, c.green), add_bits(bits, c.blue);
    for (const BandColumn& c : a.band_columns()) add_bits(bits, c);  // three floats
    for (const float v : a.envelope()) add_bits(bits, v);
    for (const BiquadPair& pair : a.filter_sections()) add_bits(bits, pair);  // doubles only
    return bits;
}

// The AVX paths (taken where the processor has AVX) and the portable ones
// keep the same bits, down to the filters' state (the pictures round away
// a last bit of difference), on music and on the edge cases of the mono mix and
// the 16-bit views: equal and opposite channels, nearly equal ones, signed
// zeros and samples far beyond full scale.
TEST(RekordboxAnalysis, AvxAndPortablePathsKeepTheSameBits) {
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        std::vector<float> stereo = kvtest::music_like(rate, rate * 6);
        for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
            float& l = stereo[2 * i];
            float& r = stereo[2 * i + 1];
            switch ((i / 997) % 6) {
                case 0: r = l; break;
                case 1: r = -l; break;
                case 2: r = std::nextafter(l, 2.0f); break;
                case 3: l = (i % 2) ? -0.0f : 0.0f, r = (i % 3) ? 0.0f : -0.0f; break;
                case 4: l *= 40.0f, r *= -25.0f; break;
                default: break;
            }
        }
        allow_avx(false);
        const auto portable = analysed_bits(rate, stereo);
        allow_avx(true);
        const auto fast = analysed_bits(rate, stereo);
        ASSERT_EQ(portable.size(), fast.size());
        EXPECT_TRUE(portable == fast);
    }
}

}  // namespace
}  // namespace kv::rekordbox

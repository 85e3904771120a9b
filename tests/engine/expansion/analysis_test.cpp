// Per-frame analysis of the expansion family: blocks, histograms,
// envelopes and the two colour streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/expansion.h"
#include "engine/expansion/support.h"
#include "support/signals.h"

namespace kv::expansion {
namespace {

using kvtest::mono;
using kvtest::push_stereo;

TEST(ExpansionAnalysis, SplitCoefficientsAreThoseOf44100Hz) {
    const double pi = 3.14159265358979323846;
    // Pins 2 sin(pi f / 44100) for 2000 and 250 Hz to exact doubles, so the library's sin must
    // yield these bits.
    EXPECT_EQ(2.0 * std::sin(pi * 2000.0 / 44100.0), 0.28398863591525353);
    EXPECT_EQ(2.0 * std::sin(pi * 250.0 / 44100.0), 0.035617081433013086);
}

TEST(ExpansionAnalysis, BlocksCloseEvery128FramesWithTheirPeakAndRms) {
    Expansion e(44100);
    const auto audio = kvtest::music_like(44100, 1000);
    // 127 frames leave the first block open; the 128th closes it.
    push_stereo(e, audio, 0, 127);
    EXPECT_TRUE(e.blocks.empty());
    push_stereo(e, audio, 127, 128);
    ASSERT_EQ(e.blocks.size(), 1u);
    push_stereo(e, audio, 128, 1000);
    ASSERT_EQ(e.blocks.size(), 7u);  // the eighth is still collecting
    for (std::size_t b = 0; b < e.blocks.size(); ++b) {
        const ThreeBin& block = e.blocks[b];
        // Block b covers frames 128b to 128b + 127.
        EXPECT_EQ(block.start, 128 * b);
        double peak = 0, squares = 0;
        for (std::size_t i = block.start; i < block.start + 128; ++i) {
            // The peak must equal the maximum of |mono| exactly; the rms only within 1e-15, since
            // the summing order may differ.
            peak = std::max(peak, std::abs(mono(audio, i)));
            squares += mono(audio, i) * mono(audio, i);
        }
        EXPECT_EQ(block.peak, peak) << b;
        EXPECT_NEAR(block.rms, std::sqrt(squares / 128), 1e-15) << b;
    }
}

TEST(ExpansionAnalysis, LevelBytesFromHalvedBandPeaks) {
    struct Case {
        double halved;
        int level;
    };
    // trunc(255 sqrt(min(1, p))): 255 needs a band peak of 2 or more.
    for (const Case c : {Case{0.0, 0}, Case{0.01, 25}, Case{0.25, 127}, Case{0.5, 180}, Case{0.995, 254},
                         Case{1.0, 255}, Case{7.0, 255}}) {
        // Halved peaks 0.25 and 0.5 give trunc(255 x 0.5) = 127 and trunc(255 x 0.7071) = 180, and
        // 0.995 gives 254; the third band's zero stays 0.
        const Three::Levels levels = Three::finish({c.halved, c.halved / 4, 0.0});
        EXPECT_EQ(levels[0], c.level) << c.halved;
        EXPECT_EQ(levels[2], 0);
    }
}

TEST(ExpansionAnalysis, FullScaleLowSineReachesLevel180InTheLowBand) {
    Expansion e(44100);
    // One second of a 20 Hz sine at full scale; a band peak of 1 halves to 0.5, hence level 180.
    push_stereo(e, kvtest::sine(44100, 44100, 20.0, 1.0));
    int low = 0, mid = 0, high = 0;
    // The first 100 blocks, about 0.29 s, are left out of the maxima.
    for (std::size_t b = 100; b < e.blocks.size(); ++b) {
        low = std::max<int>(low, e.blocks[b].bands[0]);
        mid = std::max<int>(mid, e.blocks[b].bands[1]);
        high = std::max<int>(high, e.blocks[b].bands[2]);
    }
    EXPECT_EQ(low, 180);
    EXPECT_LT(mid, 60);
    EXPECT_LT(high, 20);
}

// A block of silence with one sample of `value` (both channels).
TEST(ExpansionAnalysis, LoudnessGateIsAsymmetric) {
    struct Case {
        float value;
        bool counted;
    };
    // A block is counted only below -1/255 or above 3/255: 0.0117 lies under 3/255 = 0.01176, and
    // 0.0118 lies above it.
    const double step = 1.0 / 255.0;
    for (const Case c : {Case{0.0f, false}, Case{static_cast<float>(-step + 1e-6), false},
                         Case{static_cast<float>(-step - 1e-6), true}, Case{static_cast<float>(3 * step - 1e-6), false},
                         Case{static_cast<float>(3 * step + 1e-6), true}, Case{0.0117f, false}, Case{0.0118f, true},
                         Case{-0.5f, true}, Case{1.0f, true}}) {
        Expansion e(48000);
        // One non-zero sample at frame 60 of an otherwise silent 128-frame block.
        for (int i = 0; i < 128; ++i) e.push(i == 60 ? c.value : 0.0f, i == 60 ? c.value : 0.0f);
        ASSERT_EQ(e.blocks.size(), 1u);
        EXPECT_EQ(e.blocks.front().counted, c.counted) << c.value;
        std::uint32_t in_histogram = 0;
        // Only counted blocks enter the histograms.
        for (std::uint32_t n : e.histograms.counts[0]) in_histogram += n;
        EXPECT_EQ(in_histogram, c.counted ? 1u : 0u) << c.value;
    }
}

// The level at or above which the loudest 0.8 % of counted blocks lie,
// from a sorted list rather than the counters.
std::array<double, 3> references_by_sorting(const Expansion& e) {
    std::array<double, 3> refs{};
    for (std::size_t band = 0; band < 3; ++band) {
        std::vector<int> levels;
        for (std::size_t b = 0; b < e.blocks.size(); ++b) {
            if (e.blocks[b].counted) levels.push_back(e.blocks[b].bands[band]);
        }
        // Descending order, loudest first.
        std::sort(levels.rbegin(), levels.rend());
        // Index floor(0.008 n): with 1000 counted blocks this is the ninth loudest level.
        const std::size_t at = static_cast<std::size_t>(std::floor(0.008 * static_cast<double>(levels.size())));
        const int j = at < levels.size() ? levels[at] : 0;
        // The reference is 2 (j / 255)^2, with a floor of 0.002.
        refs[band] = std::max(0.002, 2.0 * std::pow(j / 255.0, 2));
    }
    return refs;
}

void expect_histograms_match_blocks(const Expansion& e) {
    // Adds every retained counted block to a fresh Three; the incremental counters must equal this
    // recount after any eviction.
    Three recount;
    for (std::size_t b = 0; b < e.blocks.size(); ++b) {
        if (e.blocks[b].counted) recount.add(e.blocks[b].bands);
    }
    ASSERT_EQ(e.histograms.counts, recount.counts) << "after " << e.total << " frames";
    const std::array<double, 3> refs = references_by_sorting(e);
    const std::array<double, 3> peaks = e.histograms.peaks();
    for (std::size_t band = 0; band < 3; ++band) EXPECT_DOUBLE_EQ(peaks[band], refs[band]) << band;
}

void expect_age_rule(const Expansion& e) {
    // Forty seconds of frames are retained.
    const std::uint64_t history = std::uint64_t{e.rate} * 40;
    const std::uint64_t oldest = e.total > history ? e.total - history : 0;
    ASSERT_FALSE(e.blocks.empty());
    EXPECT_GE(e.blocks.front().start, oldest);
    EXPECT_LT(e.blocks.front().start, oldest + 128);  // the block before it was evicted
    // The newest block is the last complete one: 1000 frames give 1000 / 128 = 7 blocks, the last
    // starting at 768.
    EXPECT_EQ(e.blocks[e.blocks.size() - 1].start, (e.total / 128 - 1) * 128);
}

TEST(ExpansionAnalysis, HistogramsFollowTheBlocksThroughEviction) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        Expansion e(rate);
        const auto loud = kvtest::music_like(rate, rate * 6);
        // One second of interleaved stereo silence.
        const std::vector<float> silence(std::size_t{rate} * 2, 0.0f);
        push_stereo(e, loud);
        expect_histograms_match_blocks(e);
        std::uint32_t loud_counted = 0;
        for (std::uint32_t n : e.histograms.counts[1]) loud_counted += n;
        // Over 90 % of the blocks of the 6 s passage pass the gate.
        EXPECT_GT(loud_counted, rate * 6 / 128 * 9 / 10);  // nearly every block of the loud passage

        // 40 s later the loud passage has gone; check along the way,
        // including just before and after its last block leaves.
        for (int second = 0; second < 46; ++second) {
            push_stereo(e, silence);
            if (second % 9 == 0 || second == 44 || second == 45) {
                expect_histograms_match_blocks(e);
                expect_age_rule(e);
                // The block store never grows past its reserved capacity.
                EXPECT_LE(e.blocks.size(), e.blocks.capacity());
            }
        }
        for (const auto& band : e.histograms.counts) {
            for (std::uint32_t n : band) ASSERT_EQ(n, 0u) << rate;
        }
        // With nothing counted, every reference falls to the 0.002 floor.
        EXPECT_EQ(e.histograms.peaks(), (std::array<double, 3>{0.002, 0.002, 0.002}));
    }
}

TEST(ExpansionAnalysis, EnvelopesStepByHop) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t hop;
    };
    // The hop is 160 frames at 44100 Hz and 147 at 48000 Hz.
    for (const Case c : {Case{44100, 160}, Case{48000, 147}}) {
        Expansion e(c.rate);
        EXPECT_EQ(e.hop, c.hop);
        const auto audio = kvtest::music_like(c.rate, 3000);
        push_stereo(e, audio);
        // Only whole hops make envelopes: 3000 / 160 gives 18 and 3000 / 147 gives 20.
        ASSERT_EQ(e.envelopes.size(), 3000 / c.hop);
        for (std::uint64_t k = 0; k < e.envelopes.size(); ++k) {
            double peak = 0, squares = 0;
            // Envelope k covers frames k x hop to (k + 1) x hop - 1.
            for (std::uint64_t i = k * c.hop; i < (k + 1) * c.hop; ++i) {
                peak = std::max(peak, std::abs(mono(audio, i)));
                squares += mono(audio, i) * mono(audio, i);
            }
            EXPECT_EQ(e.envelopes.get(k)->peak, peak);
            EXPECT_NEAR(e.envelopes.get(k)->rms, std::sqrt(squares / static_cast<double>(c.hop)), 1e-15);
        }
    }
}

TEST(ExpansionAnalysis, ColourStreamsAlternateEvery128Frames) {
    const std::uint32_t rate = 44100;
    Expansion e(rate);
    Spectrum reference(rate);
    const auto audio = kvtest::music_like(rate, 3000, 777);
    for (std::size_t n = 1; n <= 3000; ++n) {
        push_stereo(e, audio, n - 1, n);
        // Stream A makes its first colour at frame 512 and one more every 256 frames; stream B
        // starts at frame 384. At n = 1000 that is 2 and 3 colours.
        const std::size_t a = n >= 512 ? (n - 512) / 256 + 1 : 0;
        const std::size_t b = n >= 384 ? (n - 384) / 256 + 1 : 0;
        ASSERT_EQ(e.band_colors.size(), a) << n;
        ASSERT_EQ(e.tint_colors.size(), b) << n;
        // Only frames where a colour was just made are checked.
        if (n % 128 != 0 || n < 384) continue;
        // The colour just made describes frames n - 512 .. n - 1 (zeros before
        // the stream start).
        std::array<double, 512> window{};
        for (std::size_t j = 0; j < 512; ++j) {
            window[j] = n + j >= 512 ? mono(audio, n + j - 512) : 0.0;
        }
        // Frames 384, 640, ... feed stream B, the tint; frames 512, 768, ... feed stream A.
        const bool tint = n % 256 == 128;
        const Color made = tint ? e.tint_colors.newest() : e.band_colors.newest();
        // Spectrum::analyze on the same 512-frame window must give the same colour.
        EXPECT_EQ(made.rgb, reference.analyze(window, tint).rgb) << n;
    }
}

TEST(ExpansionAnalysis, NonFiniteSamplesAreSilenceAndFullRangeInputStaysFinite) {
    Expansion e(44100);
    e.push(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    // NaN and infinity are stored as zero.
    EXPECT_EQ(e.frames.get(0)->left, 0.0f);
    EXPECT_EQ(e.frames.get(0)->right, 0.0f);
    // Alternating values near float max; with the first frame, 4097 frames make 32 full blocks.
    for (int i = 0; i < 4096; ++i) e.push(i % 2 ? 3.4e38f : -3.4e38f, i % 2 ? 3.4e38f : -3.4e38f);
    ASSERT_EQ(e.blocks.size(), 32u);
    for (std::size_t b = 1; b < e.blocks.size(); ++b) {
        EXPECT_EQ(e.blocks[b].peak, static_cast<double>(3.4e38f));
        // The squared samples exceed float range, yet the rms stays finite.
        EXPECT_TRUE(std::isfinite(e.blocks[b].rms));
        EXPECT_EQ(e.blocks[b].bands[2], 255);
        EXPECT_TRUE(e.blocks[b].counted);
    }
}

}  // namespace
}  // namespace kv::expansion

// The demo beat: deterministic, bounded, and with kick, snare, hats and bass
// audible in low, mid and high bands in rhythm.
#include "tools/demo/demo_signal.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(DemoSignal, SameSamplesWholeOrInBlocks) {
    const std::vector<float> whole = kelvane::demo::demo_signal(44100, 4.0);
    ASSERT_EQ(whole.size(), 4u * 44100 * 2);
    EXPECT_EQ(kelvane::demo::demo_signal(44100, 4.0), whole);

    std::vector<float> blocks(whole.size());
    std::size_t at = 0;
    const std::size_t sizes[] = {1, 511, 4096, 3, 65536};
    for (std::size_t i = 0; at < blocks.size() / 2; ++i) {
        const std::size_t frames = std::min(sizes[i % 5], blocks.size() / 2 - at);
        kelvane::demo::demo_signal_block(44100, at, std::span(blocks).subspan(at * 2, frames * 2));
        at += frames;
    }
    EXPECT_EQ(std::memcmp(blocks.data(), whole.data(), whole.size() * sizeof(float)), 0);
}

TEST(DemoSignal, LengthFollowsTheRate) {
    EXPECT_EQ(kelvane::demo::demo_signal(48000, 2.5).size(), 2u * 120000);
    EXPECT_EQ(kelvane::demo::demo_signal(8000, 0.0).size(), 0u);
}

TEST(DemoSignal, StaysWithinFullScaleWithoutClipping) {
    for (std::uint32_t rate : {8000u, 44100u, 96000u}) {
        const std::vector<float> s = kelvane::demo::demo_signal(rate, 8.0);
        float peak = 0.0f;
        for (float v : s) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_LT(peak, 1.0f) << rate;
        EXPECT_GT(peak, 0.3f) << rate;
    }
}

// Energy per band of one sixteenth note (5512 frames at 44.1 kHz, mono sum).
struct Bands {
    double low = 0;   // 30 to 200 Hz: kick and bass
    double mid = 0;   // 200 to 4000 Hz: snare
    double high = 0;  // 6000 Hz up: hats
};

std::vector<Bands> band_energies(const std::vector<float>& stereo, std::uint32_t rate) {
    const std::size_t n = rate / 8;
    std::vector<double> in(n);
    std::vector<fftw_complex> out(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out.data(), FFTW_ESTIMATE);
    std::vector<Bands> steps;
    for (std::size_t start = 0; start + n <= stereo.size() / 2; start += n) {
        for (std::size_t i = 0; i < n; ++i) in[i] = stereo[2 * (start + i)] + stereo[2 * (start + i) + 1];
        fftw_execute(plan);
        Bands b;
        for (std::size_t k = 1; k < out.size(); ++k) {
            const double hz = static_cast<double>(k) * rate / n;
            const double e = out[k][0] * out[k][0] + out[k][1] * out[k][1];
            if (hz >= 30 && hz < 200) b.low += e;
            else if (hz >= 200 && hz < 4000) b.mid += e;
            else if (hz >= 6000) b.high += e;
        }
        steps.push_back(b);
    }
    fftw_destroy_plan(plan);
    return steps;
}

TEST(DemoSignal, LowMidAndHighBandsCarryTheBeat) {
    const std::uint32_t rate = 44100;
    const std::vector<Bands> steps = band_energies(kelvane::demo::demo_signal(rate, 8.0), rate);
    ASSERT_EQ(steps.size(), 64u);
    Bands total;
    for (const Bands& b : steps) total.low += b.low, total.mid += b.mid, total.high += b.high;
    const double all = total.low + total.mid + total.high;
    EXPECT_GT(total.low / all, 0.2);
    EXPECT_GT(total.mid / all, 0.03);
    EXPECT_GT(total.high / all, 0.02);

    // In rhythm: kicks on every beat, snares on beats two and four, open
    // hats on the off-beats (sixteenth 2 of each beat).
    for (std::size_t bar = 0; bar < 4; ++bar) {
        const Bands* s = &steps[bar * 16];
        EXPECT_GT(s[0].low, 4 * s[3].low) << "kick, bar " << bar;
        EXPECT_GT(s[4].mid, 4 * s[2].mid) << "snare, bar " << bar;
        EXPECT_GT(s[2].high, 4 * s[1].high) << "open hat, bar " << bar;
    }
}

// The instruments on tracks of their own: drums and bass add up to the mix;
// the pad holds chords under it, swelling in each bar, and stays within full
// scale; every part is the same whole or in blocks.
TEST(DemoSignal, PartsAddUpToTheMixAndThePadHoldsItsChords) {
    using kelvane::demo::DemoPart;
    const std::uint32_t rate = 44100;
    const std::size_t frames = 8 * rate;
    const auto part = [&](DemoPart p) {
        std::vector<float> out(frames * 2);
        kelvane::demo::demo_part_block(p, rate, 0, out);
        return out;
    };
    const auto mix = kelvane::demo::demo_signal(rate, 8.0);
    EXPECT_EQ(part(DemoPart::mix), mix);
    const auto drums = part(DemoPart::drums), bass = part(DemoPart::bass), pad = part(DemoPart::pad);
    for (std::size_t i = 0; i < mix.size(); ++i) ASSERT_NEAR(drums[i] + bass[i], mix[i], 1e-6) << i;

    std::vector<float> blocks(frames * 2);
    for (std::size_t at = 0; at < frames; at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, frames - at);
        kelvane::demo::demo_part_block(DemoPart::pad, rate, at, std::span(blocks).subspan(at * 2, n * 2));
    }
    EXPECT_EQ(blocks, pad);

    // Per bar (two seconds): loud in its middle, quiet where it starts.
    for (std::size_t bar = 0; bar < 4; ++bar) {
        float start = 0.0f, middle = 0.0f;
        for (std::size_t i = 0; i < rate / 100; ++i) start = std::max(start, std::abs(pad[2 * (bar * 2 * rate + i)]));
        for (std::size_t i = 0; i < rate / 10; ++i) middle = std::max(middle, std::abs(pad[2 * (bar * 2 * rate + rate + i)]));
        EXPECT_LT(start, 0.05f) << bar;
        EXPECT_GT(middle, 0.15f) << bar;
        EXPECT_LT(middle, 1.0f) << bar;
    }
}

}  // namespace

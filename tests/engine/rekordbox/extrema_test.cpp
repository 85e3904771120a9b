// Symmetric extents over frame ranges, through whole and partial
// 256-frame overview blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/engines/rekordbox/sources.h"
#include "support/signals.h"
#include "tests/engine/rekordbox/push_helpers.h"

namespace kv::rekordbox {
namespace {

// Largest magnitude among both channels of the frames in [begin, end).
float direct_extent(const std::vector<float>& stereo, std::uint64_t begin, std::uint64_t end) {
    float m = -std::numeric_limits<float>::infinity();
    for (std::uint64_t f = begin; f < end; ++f) {
        const float lo = std::min(stereo[2 * f], stereo[2 * f + 1]);
        const float hi = std::max(stereo[2 * f], stereo[2 * f + 1]);
        m = std::max({m, hi, -lo});
    }
    return m;
}

TEST(RekordboxExtrema, MatchesADirectScanOverAnyRange) {
    const std::uint32_t rate = 44100;
    auto audio = kvtest::music_like(rate, 20000);
    Analysis a(rate);
    kvtest::push_stereo(a, audio);
    const PcmSource pcm(a);

    struct Range {
        std::uint64_t begin, end;
    } ranges[] = {{0, 1000},      {0, 256},       {256, 512},    {100, 200},   {250, 262},  {255, 257},
                  {1, 19999},     {5000, 17000},  {7680, 7936},  {7681, 7935}, {19990, 20000}, {0, 20000},
                  {19999, 20000}, {12345, 12346}};
    for (const Range& r : ranges) {
        const auto e = pcm.extrema(r.begin, r.end);
        ASSERT_TRUE(e.has_value()) << r.begin << ".." << r.end;
        const float m = direct_extent(audio, r.begin, r.end);
        EXPECT_EQ(e->max, m) << r.begin << ".." << r.end;
        EXPECT_EQ(e->min, -m) << r.begin << ".." << r.end;
    }
}

// A block is only taken whole when all of it lies inside the range: a spike
// just outside, in the same block, must not leak in.
TEST(RekordboxExtrema, PartialBlocksReadSingleFrames) {
    Analysis a(44100);
    std::vector<float> audio(4096 * 2, 0.1f);
    audio[2 * 1005] = -0.9f;  // block 3 (768..1023), outside [0, 1000)
    audio[2 * 700] = 0.5f;    // block 2, inside
    audio[2 * 2047 + 1] = 0.7f;
    kvtest::push_stereo(a, audio);
    const PcmSource pcm(a);

    EXPECT_EQ(pcm.extrema(0, 1000)->max, 0.5f);
    EXPECT_EQ(pcm.extrema(0, 1006)->max, 0.9f);
    EXPECT_EQ(pcm.extrema(1006, 2047)->max, 0.1f);
    EXPECT_EQ(pcm.extrema(1006, 2048)->max, 0.7f);
    EXPECT_EQ(pcm.extrema(1792, 2047)->max, 0.1f);  // starts on a block, ends one frame short
    EXPECT_EQ(pcm.extrema(1792, 2048)->max, 0.7f);  // exactly one whole block
}

TEST(RekordboxExtrema, RangesOutsideTheHeldFramesAreClipped) {
    const std::uint32_t rate = 44100;
    Analysis a(rate);
    const PcmSource pcm(a);
    EXPECT_FALSE(pcm.extrema(0, 100).has_value());  // nothing pushed

    // A loud start that has left the frame history, though its overview
    // block is still held.
    a.push(0.9f, -0.9f);
    const std::uint64_t total = 40ull * rate + 1000;
    for (std::uint64_t f = 1; f < total; ++f) a.push(0.25f, 0.125f);
    const std::uint64_t first_held = total - (40ull * rate + 512);
    ASSERT_EQ(a.frames().first_index(), first_held);
    ASSERT_NE(a.overview().get(0), nullptr);

    EXPECT_EQ(pcm.extrema(0, 2048)->max, 0.25f);
    EXPECT_FALSE(pcm.extrema(0, first_held).has_value());
    EXPECT_EQ(pcm.extrema(total - 10, total + 5000)->max, 0.25f);  // end clipped to the pushed frames
    EXPECT_FALSE(pcm.extrema(total, total + 10).has_value());
    EXPECT_FALSE(pcm.extrema(500, 400).has_value());
}

}  // namespace
}  // namespace kv::rekordbox

// Mode 2 chunks: their contents, the cache and its pruning at the live edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/modern.h"
#include "live_window.h"
#include "support/signals.h"

namespace {

using namespace kv::modern;

void feed(kv::Modern& modern, const std::vector<float>& stereo, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) ASSERT_TRUE(modern.push(stereo[2 * i], stereo[2 * i + 1]).ok());
    modern.invalidate_frontier();
}

unsigned encoded(float v) {
    const double x = std::trunc(static_cast<double>(v) * 127.5 + 127.5);
    return static_cast<unsigned>(std::clamp(x, 0.0, 255.0));
}

bool same_chunk(const Chunk& a, const Chunk& b) { return a.intervals == b.intervals && a.colors == b.colors; }

TEST(ModernChunk, BeforeAnyAudioAllIntervalsAreSilent) {
    kv::Modern modern(44100);
    for (const double density : {179.0, 22.0, 358.0}) {
        const Chunk& chunk = modern.chunk(2, density);
        ASSERT_EQ(chunk.intervals.size(), request(2, density, 44100).intervals);
        for (std::uint16_t word : chunk.intervals) ASSERT_EQ(word, 0x7F7F);
        for (const Rgb& c : chunk.colors) ASSERT_EQ(c, (Rgb{40, 40, 40}));
    }
}

TEST(ModernChunk, IntervalsHoldTheSampleRangesTheyCover) {
    const std::uint32_t rate = 44100;
    const auto audio = kvtest::music_like(rate, rate * 8);
    kv::Modern modern(rate);
    feed(modern, audio, 0, audio.size() / 2);

    // Chunk 1 at density 179: samples 126098 on, 511 intervals from 517
    // level-1 bins of 244 samples starting with bin 516.
    const Chunk& chunk = modern.chunk(1, 179.0);
    ASSERT_EQ(chunk.intervals.size(), 511u);
    for (std::uint64_t i = 0; i < 511; ++i) {
        const std::uint64_t m = i * 517 / 511;
        const std::uint64_t t = (i + 1) * 517 / 511;
        float lo = std::numeric_limits<float>::infinity();
        float hi = -lo;
        for (std::uint64_t s = (516 + m) * 244; s < (516 + t) * 244; ++s) {
            lo = std::min({lo, audio[2 * s], audio[2 * s + 1]});
            hi = std::max({hi, audio[2 * s], audio[2 * s + 1]});
        }
        ASSERT_EQ(chunk.intervals[i] & 0xFFu, encoded(lo)) << i;
        ASSERT_EQ(chunk.intervals[i] >> 8, encoded(hi)) << i;
    }
}

TEST(ModernChunk, ColoursFollowTheSpectrum) {
    const std::uint32_t rate = 44100;
    const struct {
        double hz;
        bool red, green, blue;
    } tones[] = {{100, true, false, false}, {1000, false, true, false}, {8000, false, false, true}};
    for (const auto& tone : tones) {
        const auto audio = kvtest::sine(rate, rate * 4, tone.hz, 0.5);
        kv::Modern modern(rate);
        feed(modern, audio, 0, audio.size() / 2);
        const Chunk& chunk = modern.chunk(0, 179.0);
        // Skip the first intervals, where the tone starts.
        for (std::size_t i = 8; i < chunk.colors.size(); ++i) {
            const Rgb& c = chunk.colors[i];
            ASSERT_EQ(c[0] > 40, tone.red) << tone.hz << " " << i;
            ASSERT_EQ(c[1] > 40, tone.green) << tone.hz << " " << i;
            ASSERT_EQ(c[2] > 40, tone.blue) << tone.hz << " " << i;
        }
    }
}

TEST(ModernChunkCache, SameKeyIsServedFromTheCache) {
    kv::Modern modern(48000);
    const auto audio = kvtest::music_like(48000, 48000 * 3);
    feed(modern, audio, 0, audio.size() / 2);
    const Chunk* first = &modern.chunk(0, 179.0);
    const std::uint64_t builds = modern.chunk_builds();
    EXPECT_EQ(&modern.chunk(0, 179.0), first);
    EXPECT_EQ(modern.chunk_builds(), builds);
    // A different density is a different key.
    modern.chunk(0, 89.0);
    EXPECT_EQ(modern.chunk_builds(), builds + 1);
    EXPECT_EQ(modern.cache().size(), 2u);
}

TEST(ModernChunkCache, ClearsWholeWhenFull) {
    kv::Modern modern(44100);
    for (std::uint64_t i = 0; i < 64; ++i) modern.chunk(i, 179.0);
    EXPECT_EQ(modern.cache().size(), 64u);
    modern.chunk(64, 179.0);
    ASSERT_EQ(modern.cache().size(), 1u);
    EXPECT_EQ(modern.cache().entries()[0].key.index, 64u);
    // Every earlier chunk is built again.
    const std::uint64_t builds = modern.chunk_builds();
    modern.chunk(3, 179.0);
    EXPECT_EQ(modern.chunk_builds(), builds + 1);
}

// Chunk 0 at density 179 ends at sample 126098 at 44.1 kHz; the margin is
// 16 * 122 + 256 = 2208 samples.
constexpr std::uint64_t kEnd = 126098;
constexpr std::uint64_t kMargin = 2208;

TEST(ModernChunkCache, ChunksNearTheNewestSampleAreDroppedAfterAPush) {
    const auto audio = kvtest::music_like(44100, 140000);
    const struct {
        std::uint64_t built_at;  // samples pushed when the chunk is built
        bool survives;
    } cases[] = {
        {kEnd + kMargin, true},        // all of its audio was there
        {kEnd + kMargin - 1, false},   // one sample short
        {kEnd - 5000, false},
    };
    for (const auto& c : cases) {
        kv::Modern modern(44100);
        feed(modern, audio, 0, c.built_at);
        EXPECT_EQ(modern.frontier_margin(), kMargin);
        modern.chunk(0, 179.0);
        feed(modern, audio, c.built_at, c.built_at + 1);
        EXPECT_EQ(modern.cache().size(), c.survives ? 1u : 0u) << c.built_at;
    }
}

TEST(ModernChunkCache, OneLargePushPastTheEndStillRebuildsTheChunk) {
    // Built 1000 samples before its end; one push of 4096 carries the
    // newest sample past end + margin. The chunk was built from audio that
    // did not exist yet, so it must not survive.
    const auto audio = kvtest::music_like(44100, 140000);
    kv::Modern modern(44100);
    feed(modern, audio, 0, kEnd - 1000);
    const Chunk stale = modern.chunk(0, 179.0);
    feed(modern, audio, kEnd - 1000, kEnd - 1000 + 4096);
    ASSERT_GE(modern.samples_pushed(), kEnd + kMargin);
    EXPECT_EQ(modern.cache().size(), 0u);

    const Chunk& rebuilt = modern.chunk(0, 179.0);
    Chunk fresh;
    modern.build_chunk(0, 179.0, fresh);
    EXPECT_TRUE(same_chunk(rebuilt, fresh));
    EXPECT_FALSE(same_chunk(rebuilt, stale));  // the case is real: audio arrived at the end
    // Now complete, it stays for later pushes.
    feed(modern, audio, kEnd - 1000 + 4096, kEnd - 1000 + 4096 + 2048);
    EXPECT_EQ(modern.cache().size(), 1u);
}

TEST(ModernChunkCache, ChunksOlderThanTheHistoryAreDropped) {
    const std::uint32_t rate = 8000;
    const std::uint64_t end = request(0, 179.0, rate).count;  // 22875
    const auto audio = kvtest::music_like(rate, end + 44 * rate + 10);
    kv::Modern modern(rate);
    feed(modern, audio, 0, end + 1000);
    modern.chunk(0, 179.0);
    feed(modern, audio, end + 1000, end + 44 * rate);
    EXPECT_EQ(modern.cache().size(), 1u);  // ends exactly at the oldest kept sample
    feed(modern, audio, end + 44 * rate, end + 44 * rate + 1);
    EXPECT_EQ(modern.cache().size(), 0u);
}

struct ScrollCase {
    std::uint32_t rate;
    std::uint32_t block;
    std::uint32_t rows_per_column;
};

class ModernScroll : public ::testing::TestWithParam<ScrollCase> {};

// A live scroll with a render after every push: whatever the cache keeps
// must equal a chunk built from the histories as they are now.
TEST_P(ModernScroll, CacheNeverServesStaleChunks) {
    const ScrollCase c = GetParam();
    const std::uint64_t total = std::uint64_t{c.rate} * 7;
    const auto audio = kvtest::music_like(c.rate, total);
    kv::Modern modern(c.rate);
    std::vector<std::uint8_t> image;
    Chunk fresh;
    std::uint64_t checked = 0;
    for (std::uint64_t at = 0; at < total; at += c.block) {
        feed(modern, audio, at, std::min(total, at + c.block));
        for (const ChunkCache::Entry& e : modern.cache().entries()) {
            modern.build_chunk(e.key.index, std::bit_cast<double>(e.key.density_bits), fresh);
            ASSERT_TRUE(same_chunk(e.chunk, fresh)) << "chunk " << e.key.index << " after " << modern.samples_pushed();
            ++checked;
        }
        const kvtest::LiveWindow w = kvtest::live_window(c.rate, modern.samples_pushed(), c.rows_per_column, 900);
        ASSERT_TRUE(modern.render(w.first_column, c.rows_per_column, 900, 250, 250.0, w.row_seconds,
                                  w.window_start_row, w.rows_produced, image)
                        .ok());
    }
    EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, ModernScroll,
                         ::testing::Values(ScrollCase{8000, 2048, 1}, ScrollCase{22050, 2048, 1},
                                           ScrollCase{44100, 1470, 1}, ScrollCase{44100, 2048, 2},
                                           ScrollCase{48000, 4096, 16}, ScrollCase{96000, 2048, 1}));

}  // namespace

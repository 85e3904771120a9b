// Engines for a set of modes: same pixels, info and counters as a full
// engine fed the same audio, with the families outside the set left out.
#include "engine/mode_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/kv.h"
#include "support/signals.h"

namespace {

using kvtest::Handle;

// The result of one render: its status, its pixel buffer and its info.
struct Frame {
    std::int32_t status = 0;
    std::vector<std::uint8_t> pixels;
    KvRenderInfo info{};
};

Frame render(KvProcessor* p, const KvRenderRequest& r) {
    Frame f;
    // Both engines' buffers are prefilled with 0x5A, so the pixel comparison also covers bytes a
    // render leaves untouched.
    f.pixels.assign(static_cast<std::size_t>(r.width) * r.height * 4, 0x5A);
    f.status = kv_render(p, &r, f.pixels.data(), f.pixels.size(), &f.info);
    return f;
}

// If kv_stats fails, the current test is marked failed and zeroed stats are returned.
KvStats stats_of(const KvProcessor* p) {
    KvStats s{};
    EXPECT_EQ(kv_stats(p, &s), 0);
    return s;
}

// The views a caller asks for: live, an absolute position, zooms and
// heights that make modes 3 to 8 fit their source images.
std::vector<KvRenderRequest> views(std::uint32_t mode, std::uint64_t total) {
    std::vector<KvRenderRequest> out;
    out.push_back(kvtest::request(mode, 300, 120));
    out.push_back(kvtest::request(mode, 217, 63, 4));
    // The position is fixed at half the frames pushed so far, so this view does not follow the
    // live edge.
    out.push_back(kvtest::request(mode, 160, 101, 16, static_cast<std::int64_t>(total / 2)));
    KvRenderRequest scaled = kvtest::request(mode, 90, 200, 2);
    // Only this view sets display_scale, to 150.
    scaled.display_scale = 150.0;
    out.push_back(scaled);
    return out;
}

void expect_same_stats(const KvProcessor* set, const KvProcessor* full, const std::string& where) {
    const KvStats a = stats_of(set);
    const KvStats b = stats_of(full);
    EXPECT_EQ(a.sample_rate, b.sample_rate) << where;
    EXPECT_EQ(a.history_frames, b.history_frames) << where;
    EXPECT_EQ(a.total_frames, b.total_frames) << where;
    EXPECT_EQ(a.analysed_frames, b.analysed_frames) << where;
    EXPECT_EQ(a.oldest_frame, b.oldest_frame) << where;
    EXPECT_EQ(a.render_serial, b.render_serial) << where;
    EXPECT_EQ(a.nonfinite_samples, b.nonfinite_samples) << where;
}

// Feeds `set` and `full` the same audio in uneven blocks, with a mono block
// and a few non-finite samples, rendering every served mode after each stage.
void compare_with_full_engine(std::uint32_t rate, std::uint32_t mask) {
    const std::string name = "rate " + std::to_string(rate) + " mask " + std::to_string(mask);
    Handle set(kv::create_for_modes(rate, mask));
    Handle full(kv_create(rate));
    ASSERT_TRUE(set && full) << name;

    // Six seconds of audio, with a NaN in the left channel of frame 777 and an infinity in the
    // right channel of frame 4000.
    auto audio = kvtest::music_like(rate, rate * 6);
    audio[2 * 777] = std::numeric_limits<float>::quiet_NaN();
    audio[2 * 4000 + 1] = std::numeric_limits<float>::infinity();
    const std::uint32_t blocks[] = {4096, 1000, 65536, 333, 8192};
    std::size_t at = 0;
    for (int stage = 0; at < audio.size() / 2; ++stage) {
        // Block sizes grow with the stage and are capped at the 65536-frame push limit. Stages 0
        // to 5 want 4096, 2000, 196608 (capped to 65536), 1332, 40960 and 24576 frames.
        const std::size_t wanted = std::min<std::size_t>(std::size_t{blocks[stage % 5]} * (stage + 1), 65536);
        // The last block is cut down to the frames that remain.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min(wanted, audio.size() / 2 - at));
        // Stage 3 pushes its frames as mono, taking only the left channel of each frame.
        if (stage == 3) {
            std::vector<float> mono(n);
            for (std::uint32_t i = 0; i < n; ++i) mono[i] = audio[2 * (at + i)];
            ASSERT_EQ(kv_push_interleaved(set.get(), mono.data(), n, 1), 0);
            ASSERT_EQ(kv_push_interleaved(full.get(), mono.data(), n, 1), 0);
        } else {
            ASSERT_EQ(kv_push_interleaved(set.get(), audio.data() + 2 * at, n, 2), 0);
            ASSERT_EQ(kv_push_interleaved(full.get(), audio.data() + 2 * at, n, 2), 0);
        }
        at += n;
        // Only modes whose bit is in the mask are rendered. For each one, the set engine must
        // match the full engine in status, in every pixel and in the whole info struct.
        for (std::uint32_t mode = 0; mode < 13; ++mode) {
            if ((mask & kv::mode_bit(static_cast<int>(mode))) == 0) continue;
            for (const KvRenderRequest& r : views(mode, at)) {
                const std::string where = name + " stage " + std::to_string(stage) + " mode " +
                                          std::to_string(mode) + " width " + std::to_string(r.width);
                const Frame a = render(set.get(), r);
                const Frame b = render(full.get(), r);
                ASSERT_EQ(a.status, b.status) << where;
                EXPECT_TRUE(a.pixels == b.pixels) << where;
                // memcmp compares every byte of the two info structs at once.
                EXPECT_EQ(std::memcmp(&a.info, &b.info, sizeof(KvRenderInfo)), 0) << where;
            }
        }
        expect_same_stats(set.get(), full.get(), name);
    }
    // A set smaller than kAllModes must report less memory than the full engine.
    if (mask != kv::kAllModes) {
        EXPECT_LT(stats_of(set.get()).memory_bytes, stats_of(full.get()).memory_bytes) << name;
    }
}

class ModeSetPixels : public ::testing::TestWithParam<std::uint32_t> {};

// Each mode the rate serves gets its own single-mode engine; modes that kv_mode_status marks
// unavailable at this rate are skipped.
TEST_P(ModeSetPixels, EachModeAloneMatchesAFullEngine) {
    const std::uint32_t rate = GetParam();
    for (int mode = 0; mode < 13; ++mode) {
        if (kv_mode_status(rate, static_cast<std::uint32_t>(mode)) != 0) continue;
        compare_with_full_engine(rate, kv::mode_bit(mode));
    }
}

TEST_P(ModeSetPixels, MixedSetsMatchAFullEngine) {
    const std::uint32_t rate = GetParam();
    compare_with_full_engine(rate, kv::mode_bit(0) | kv::mode_bit(1));
    // Members of a mixed set that the rate cannot serve are still rendered, and both engines must
    // then agree on the failing status.
    compare_with_full_engine(rate, kv::mode_bit(2) | kv::mode_bit(4) | kv::mode_bit(8) | kv::mode_bit(12));
}

INSTANTIATE_TEST_SUITE_P(Rates, ModeSetPixels, ::testing::Values(22050u, 44100u, 48000u));

// create_for_modes refuses the same rates kv_create refuses, an empty mask, and a mask with no bit
// for modes 0 to 12. 8000 Hz with mode 0 is accepted.
TEST(ModeSet, RefusesWhatCreateRefusesAndEmptyMasks) {
    EXPECT_EQ(kv::create_for_modes(7999, kv::kAllModes), nullptr);
    EXPECT_EQ(kv::create_for_modes(96001, kv::mode_bit(0)), nullptr);
    EXPECT_EQ(kv::create_for_modes(44100, 0), nullptr);
    EXPECT_EQ(kv::create_for_modes(44100, 1u << 13), nullptr);  // no mode 0 to 12 in it
    Handle low(kv::create_for_modes(8000, kv::mode_bit(0)));
    EXPECT_NE(low, nullptr);
}

TEST(ModeSet, ModesOutsideTheSetAreUnavailable) {
    // This engine serves only modes 3 and 11: every other mode from 0 to 12 gives -2, and mode 13
    // still gives -1 as an unknown mode.
    Handle p(kv::create_for_modes(44100, kv::mode_bit(3) | kv::mode_bit(11)));
    ASSERT_EQ(kvtest::push_blocks(p.get(), kvtest::music_like(44100, 44100)), 0);
    for (std::uint32_t mode = 0; mode < 13; ++mode) {
        const bool served = mode == 3 || mode == 11;
        EXPECT_EQ(render(p.get(), kvtest::request(mode, 64, 80)).status, served ? 0 : -2) << mode;
        // Unavailable comes before the viewport checks, as for rates.
        if (!served) {
            // Height 62 is an invalid viewport, yet -2 is returned.
            EXPECT_EQ(render(p.get(), kvtest::request(mode, 64, 62)).status, -2) << mode;
        }
    }
    KvRenderRequest beyond = kvtest::request(13, 64, 80);
    EXPECT_EQ(render(p.get(), beyond).status, -1);

    // A mode the rate lacks stays unavailable even when asked for.
    Handle slow(kv::create_for_modes(22050, kv::mode_bit(7) | kv::mode_bit(0)));
    ASSERT_NE(slow, nullptr);
    // Mode 7's bit is set, but at 22050 Hz it still gives -2, while mode 0 from the same mask
    // renders.
    EXPECT_EQ(render(slow.get(), kvtest::request(7, 64, 80)).status, -2);
    EXPECT_EQ(render(slow.get(), kvtest::request(0, 64, 80)).status, 0);
}

// Reset shrinks the memory the engine reports but keeps the mode set. Mode 0 stays unavailable,
// and new audio then renders as it does on a full engine.
TEST(ModeSet, ResetKeepsTheSet) {
    const std::uint32_t rate = 48000;
    const std::uint32_t mask = kv::mode_bit(1) | kv::mode_bit(9);
    Handle set(kv::create_for_modes(rate, mask));
    ASSERT_EQ(kvtest::push_blocks(set.get(), kvtest::music_like(rate, rate * 2)), 0);
    const std::uint64_t before = stats_of(set.get()).memory_bytes;
    ASSERT_EQ(kv_reset(set.get()), 0);
    KvStats s = stats_of(set.get());
    EXPECT_EQ(s.total_frames, 0u);
    EXPECT_LT(s.memory_bytes, before);
    EXPECT_EQ(render(set.get(), kvtest::request(0, 64, 80)).status, -2);

    Handle full(kv_create(rate));
    // Fresh audio goes to both engines, so the set engine must match a full engine that never saw
    // the audio pushed before the reset.
    const auto audio = kvtest::music_like(rate, rate * 3, 999);
    ASSERT_EQ(kvtest::push_blocks(set.get(), audio), 0);
    ASSERT_EQ(kvtest::push_blocks(full.get(), audio), 0);
    for (std::uint32_t mode : {1u, 9u}) {
        const Frame a = render(set.get(), kvtest::request(mode, 250, 100, 2));
        const Frame b = render(full.get(), kvtest::request(mode, 250, 100, 2));
        ASSERT_EQ(a.status, 0);
        EXPECT_TRUE(a.pixels == b.pixels) << mode;
    }
    // Matching stats, render_serial included, show that reset also zeroed the set engine's
    // counters.
    expect_same_stats(set.get(), full.get(), "after reset");
}

// Lane engines keep drawn columns for about two pictures only: the same
// pixels as an engine that keeps them all, while scrolling, after a jump back
// (columns computed again) and after a reset, in far less memory.
TEST(ModeSet, ViewSizedCachesDrawTheSamePixelsInLessMemory) {
    const std::uint32_t rate = 44100;
    const std::uint32_t mask = kv::mode_bit(3) | kv::mode_bit(4) | kv::mode_bit(5) | kv::mode_bit(6);
    // With view_sized_caches the lane engine may drop drawn columns beyond about two pictures; the
    // kept engine holds every column.
    Handle lane(kv::create_for_modes(rate, mask, kv::EngineOptions{.view_sized_caches = true}));
    Handle kept(kv::create_for_modes(rate, mask));
    ASSERT_TRUE(lane && kept);
    const auto audio = kvtest::music_like(rate, rate * 20, 31);
    // Two passes over 20 s of audio. After each pass the kept engine must report more than 4 MiB
    // (4 << 20 bytes) over the lane engine, and then both are reset so the second pass replays the
    // audio on emptied engines.
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t frames = audio.size() / 2;
        for (std::size_t at = 0, block = 0; at < frames; at += 4096, ++block) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(4096, frames - at));
            ASSERT_EQ(kv_push_interleaved(lane.get(), audio.data() + 2 * at, n, 2), 0);
            ASSERT_EQ(kv_push_interleaved(kept.get(), audio.data() + 2 * at, n, 2), 0);
            if (block % 3 != 0) continue;
            // block / 3 % 4 cycles through 0 to 3, so blocks 0, 3, 6 and 9 render modes 3, 4, 5
            // and 6 at 300 by 63.
            const std::uint32_t mode = 3 + static_cast<std::uint32_t>(block / 3 % 4);
            std::vector<KvRenderRequest> requests{kvtest::request(mode, 300, 63)};
            // Every 60th block after the first also renders at a quarter of the frames pushed so
            // far.
            if (block % 60 == 0 && at > 0) {
                // Back to a stretch whose columns the lane engine let go.
                requests.push_back(kvtest::request(mode, 300, 63, 1, static_cast<std::int64_t>(at / 4)));
            }
            for (const KvRenderRequest& r : requests) {
                const Frame a = render(lane.get(), r);
                const Frame b = render(kept.get(), r);
                ASSERT_EQ(a.status, 0);
                ASSERT_EQ(b.status, 0);
                ASSERT_TRUE(a.pixels == b.pixels) << "pass " << pass << " block " << block << " mode " << mode;
            }
        }
        // 20 s drawn at 300 columns: the kept engine holds every column of
        // the 20 s, the lane engine two pictures' worth.
        EXPECT_GT(stats_of(kept.get()).memory_bytes, stats_of(lane.get()).memory_bytes + (4u << 20)) << pass;
        ASSERT_EQ(kv_reset(lane.get()), 0);
        ASSERT_EQ(kv_reset(kept.get()), 0);
    }
}

}  // namespace

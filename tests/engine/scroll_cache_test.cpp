// A steady scroll draws only the columns that came in and takes the rest
// from the previous render. Every such render must equal a render drawn
// from scratch: checked mode by mode against a second engine fed the same
// audio whose renders never find a previous image to reuse.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/kv.h"
#include "engine/mode_set.h"
#include "support/signals.h"

namespace {

using kvtest::Handle;

std::vector<std::uint8_t> draw(KvProcessor* p, const KvRenderRequest& r) {
    std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4);
    KvRenderInfo info{};
    EXPECT_EQ(kv_render(p, &r, pixels.data(), pixels.size(), &info), 0) << "mode " << r.mode;
    return pixels;
}

struct ScrollCase {
    std::uint32_t rate;
    std::uint32_t mode;
    std::uint32_t zoom;
};

class ScrollCache : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollCache, EveryRenderEqualsOneDrawnFromScratch) {
    const ScrollCase c = GetParam();
    Handle scrolling(kv::create_for_modes(c.rate, kv::mode_bit(static_cast<int>(c.mode))));
    Handle fresh(kv::create_for_modes(c.rate, kv::mode_bit(static_cast<int>(c.mode))));
    const std::size_t seconds = 44;
    const auto audio = kvtest::music_like(c.rate, std::size_t{c.rate} * seconds);
    const std::size_t frames = audio.size() / 2;
    const std::size_t step = c.rate / 30;
    // The scroll is drawn for the first 3 s and from 40.5 s on, where
    // columns leave the retained window at the left.
    const auto drawn = [&](std::size_t at) { return at < std::size_t{c.rate} * 3 || at > std::size_t{c.rate} * 81 / 2; };

    int compared = 0;
    for (std::size_t at = 0, n = 0; at < frames; ++n) {
        const std::size_t count = std::min(step + (n % 3) * 7, frames - at);
        ASSERT_EQ(kv_push_interleaved(scrolling.get(), audio.data() + 2 * at, static_cast<std::uint32_t>(count), 2), 0);
        ASSERT_EQ(kv_push_interleaved(fresh.get(), audio.data() + 2 * at, static_cast<std::uint32_t>(count), 2), 0);
        at += count;
        if (!drawn(at)) continue;
        // Views that scroll for a while each: live; the newest analysed
        // frame at the right edge (buckets still filling there); the start
        // of the retained window inside the view (columns leave it).
        const std::int64_t now = static_cast<std::int64_t>(at);
        const std::int64_t back = static_cast<std::int64_t>(c.rate) * 79 / 2 + 137;
        const std::int64_t views[] = {-1, now, std::max<std::int64_t>(0, now - back), now - c.rate / 2};
        const std::int64_t position = views[(n / 20) % 4];
        const KvRenderRequest r = kvtest::request(c.mode, 300, 80, c.zoom, position);
        const auto scrolled = draw(scrolling.get(), r);
        if (n % 5 != 0) continue;
        // Another height first, so the fresh engine draws every column and
        // its families start over what they keep per geometry.
        draw(fresh.get(), kvtest::request(c.mode, 300, 81, c.zoom, position));
        ASSERT_TRUE(scrolled == draw(fresh.get(), r)) << "mode " << c.mode << " zoom " << c.zoom << " at " << at;
        ++compared;
    }
    EXPECT_GT(compared, 30);
}

// A view held still while audio of another loudness arrives: its columns
// stay in place while what they show may change (levels measured against
// the whole history, colours that arrive late), and each must be redrawn.
TEST_P(ScrollCache, ColumnsThatChangeInPlaceAreRedrawn) {
    const ScrollCase c = GetParam();
    Handle still(kv::create_for_modes(c.rate, kv::mode_bit(static_cast<int>(c.mode))));
    Handle fresh(kv::create_for_modes(c.rate, kv::mode_bit(static_cast<int>(c.mode))));
    auto audio = kvtest::music_like(c.rate, std::size_t{c.rate} * 12);
    // Quiet for 4 s, then loud: the loud part moves every level reference.
    for (std::size_t i = 0; i < std::size_t{c.rate} * 4 * 2; ++i) audio[i] *= 0.05f;
    const std::size_t frames = audio.size() / 2;
    const std::size_t step = c.rate / 30;
    const std::int64_t position = std::int64_t{c.rate} * 3;
    int compared = 0;
    for (std::size_t at = 0, n = 0; at < frames; ++n) {
        const std::size_t count = std::min(step, frames - at);
        ASSERT_EQ(kv_push_interleaved(still.get(), audio.data() + 2 * at, static_cast<std::uint32_t>(count), 2), 0);
        ASSERT_EQ(kv_push_interleaved(fresh.get(), audio.data() + 2 * at, static_cast<std::uint32_t>(count), 2), 0);
        at += count;
        if (at < std::size_t{c.rate} * 3) continue;
        const KvRenderRequest r = kvtest::request(c.mode, 300, 80, c.zoom, position);
        const auto kept = draw(still.get(), r);
        if (n % 4 != 0) continue;
        draw(fresh.get(), kvtest::request(c.mode, 300, 81, c.zoom, position));
        ASSERT_TRUE(kept == draw(fresh.get(), r)) << "mode " << c.mode << " zoom " << c.zoom << " at " << at;
        ++compared;
    }
    EXPECT_GT(compared, 50);
}

std::vector<ScrollCase> cases() {
    std::vector<ScrollCase> out;
    for (std::uint32_t mode = 0; mode < 13; ++mode) {
        for (std::uint32_t zoom : {1u, 16u}) out.push_back({44100, mode, zoom});
    }
    for (std::uint32_t mode : {0u, 1u, 3u, 6u, 9u}) out.push_back({48000, mode, 2});
    out.push_back({22050, 4, 4});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Modes, ScrollCache, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ScrollCase>& info) {
                             return std::to_string(info.param.rate) + "_mode" + std::to_string(info.param.mode) +
                                    "_zoom" + std::to_string(info.param.zoom);
                         });

}  // namespace

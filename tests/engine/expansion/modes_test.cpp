// Modes 10 to 12 through the flat interface: availability, refusals and
// the processor's wiring of the expansion family.
#include <gtest/gtest.h>

#include <vector>

#include "engine/expansion.h"
#include "engine/expansion/support.h"
#include "engine/kv.h"
#include "engine/processor.h"
#include "support/signals.h"

namespace kv::expansion {
namespace {

// Owns a processor from kv_create and frees it with kv_destroy.
struct Handle {
    explicit Handle(std::uint32_t rate) : p(kv_create(rate)) {}
    ~Handle() { kv_destroy(p); }
    KvProcessor* p;
};

int render(KvProcessor* p, const KvRenderRequest& r, std::vector<std::uint8_t>& pixels, KvRenderInfo& info) {
    // Prefilled with 7, so a refused render can be seen to leave the buffer untouched.
    pixels.assign(std::size_t{r.width} * r.height * 4, 7);
    return kv_render(p, &r, pixels.data(), pixels.size(), &info);
}

TEST(ExpansionModes, RenderThroughTheProcessorAsTheFamilyDraws) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        Handle h(rate);
        const auto audio = kvtest::music_like(rate, rate * 3 + 999);
        // The same audio goes through the processor in blocks of 2048 frames and straight into a
        // standalone Expansion.
        ASSERT_EQ(kvtest::push_blocks(h.p, audio, 2048), 0);
        Expansion alone(rate);
        kvtest::push_stereo(alone, audio);

        for (std::uint32_t mode : {10u, 11u, 12u}) {
            for (const double scale : {120.0, 90.0}) {
                // Mode 11 is drawn with two rows per column, the other modes with one.
                KvRenderRequest r = kvtest::request(mode, 300, 120, mode == 11 ? 2 : 1);
                r.display_scale = scale;
                std::vector<std::uint8_t> pixels;
                KvRenderInfo info{};
                ASSERT_EQ(render(h.p, r, pixels, info), 0) << rate << " mode " << mode;
                std::vector<std::uint8_t> direct;
                // Drawing the standalone family at the column the processor reports must reproduce
                // the processor's pixels exactly.
                alone.render(mode, info.first_column, r.rows_per_column, r.width, scale, r.height,
                             record_frames(rate), direct);
                EXPECT_EQ(pixels, direct) << rate << " mode " << mode << " scale " << scale;
                std::size_t lit = 0;
                for (std::size_t i = 0; i < pixels.size(); i += 4) {
                    // Every pixel is opaque.
                    ASSERT_EQ(pixels[i + 3], 255);
                    lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 0;
                }
                // More than 2000 of the 36000 pixels are lit.
                EXPECT_GT(lit, 2000u) << rate << " mode " << mode;
            }
        }
    }
}

TEST(ExpansionModes, OnlyAt44100And48000Hz) {
    for (std::uint32_t rate : {8000u, 22050u, 44099u, 44100u, 48000u, 96000u}) {
        const bool present = rate == 44100 || rate == 48000;
        // At other rates there is no expansion family, and modes 10 to 12 return -2.
        EXPECT_EQ(Processor::create(rate)->family<Expansion>() != nullptr, present) << rate;
        Handle h(rate);
        ASSERT_EQ(kvtest::push_blocks(h.p, kvtest::music_like(rate, 12000)), 0);
        for (std::uint32_t mode : {10u, 11u, 12u}) {
            std::vector<std::uint8_t> pixels;
            KvRenderInfo info{};
            EXPECT_EQ(render(h.p, kvtest::request(mode, 64, 64), pixels, info), present ? 0 : -2) << rate;
        }
    }
}

TEST(ExpansionModes, RefuseAScaleAboveTheHeightAndWideInputUntilReset) {
    Handle h(48000);
    ASSERT_EQ(kvtest::push_blocks(h.p, kvtest::music_like(48000, 20000)), 0);
    std::vector<std::uint8_t> pixels;
    KvRenderInfo info{};
    for (std::uint32_t mode : {10u, 11u, 12u}) {
        KvRenderRequest r = kvtest::request(mode, 80, 100);
        // A display scale above the height of 100 is refused with -1.
        r.display_scale = 100.5;
        EXPECT_EQ(render(h.p, r, pixels, info), -1) << mode;
        EXPECT_EQ(pixels[0], 7);  // untouched
        r.display_scale = 100.0;
        EXPECT_EQ(render(h.p, r, pixels, info), 0) << mode;
        // A scale below the height is accepted.
        r.display_scale = 63.0;
        EXPECT_EQ(render(h.p, r, pixels, info), 0) << mode;
    }

    std::vector<float> wide(3 * 10, 0.1f);
    // Ten frames of three channels.
    ASSERT_EQ(kv_push_interleaved(h.p, wide.data(), 10, 3), 0);
    ASSERT_EQ(kvtest::push_blocks(h.p, kvtest::music_like(48000, 20000)), 0);  // stereo again: still refused
    // Modes 10 to 12 stay refused after stereo resumes, until kv_reset.
    for (std::uint32_t mode : {10u, 11u, 12u}) EXPECT_EQ(render(h.p, kvtest::request(mode, 80, 100), pixels, info), -1);
    ASSERT_EQ(kv_reset(h.p), 0);
    for (std::uint32_t mode : {10u, 11u, 12u}) EXPECT_EQ(render(h.p, kvtest::request(mode, 80, 100), pixels, info), 0);
}

TEST(ExpansionModes, MonoFeedsBothChannelsAndMemoryIsCounted) {
    auto p = Processor::create(44100);
    const std::size_t base = p->stats().memory_bytes;
    std::vector<float> mono(5000);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(i % 100) / 100.0f - 0.5f;
    // Mono input: each sample is stored as both channels of a frame.
    ASSERT_EQ(p->push(mono.data(), 5000, 1), kOk);
    const Expansion& e = *p->family<Expansion>();
    EXPECT_EQ(e.total, 5000u);
    for (std::uint64_t i : {0u, 123u, 4999u}) {
        EXPECT_EQ(e.frames.get(i)->left, mono[i]);
        EXPECT_EQ(e.frames.get(i)->right, mono[i]);
    }
    // 5000 retained stereo frames are part of the estimate.
    EXPECT_GE(p->stats().memory_bytes, base + 5000 * sizeof(StereoFrame));
}

}  // namespace
}  // namespace kv::expansion

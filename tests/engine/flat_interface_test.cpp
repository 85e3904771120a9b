// The kv_ functions' argument checks, status codes and window resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/kv.h"
#include "support/signals.h"

namespace {

using kvtest::request;

// Owns a processor for one test and destroys it on every exit path; p is null when kv_create
// rejects the rate.
struct Handle {
    explicit Handle(std::uint32_t rate) : p(kv_create(rate)) {}
    ~Handle() { kv_destroy(p); }
    KvProcessor* p;
};

TEST(FlatInterface, CreateAcceptsRatesFrom8000To96000) {
    EXPECT_EQ(kv_abi_version(), 1u);
    EXPECT_EQ(kv_create(7999), nullptr);
    EXPECT_EQ(kv_create(96001), nullptr);
    EXPECT_EQ(kv_create(0), nullptr);
    for (std::uint32_t rate : {8000u, 96000u}) {
        KvProcessor* p = kv_create(rate);
        ASSERT_NE(p, nullptr);
        KvStats s{};
        ASSERT_EQ(kv_stats(p, &s), 0);
        EXPECT_EQ(s.sample_rate, rate);
        // The history holds 40 seconds of frames, so 8000 Hz gives 320000 frames and 96000 Hz
        // gives 3840000.
        EXPECT_EQ(s.history_frames, rate * 40);
        kv_destroy(p);
    }
    // Destroying a null processor is called here to show that it returns without effect.
    kv_destroy(nullptr);
}

// One row of the rate and mode table: status 0 means the pair is available, -1 an unknown mode,
// and -2 a mode the rate cannot serve.
struct StatusCase {
    std::uint32_t rate;
    std::uint32_t mode;
    std::int32_t status;
};

class ModeStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ModeStatus, FollowsTheRateTable) {
    const StatusCase c = GetParam();
    EXPECT_EQ(kv_mode_status(c.rate, c.mode), c.status);
    const double seconds = kv_mode_record_seconds(c.rate, c.mode);
    if (c.status == 0) {
        // The record length is rate * 117 / 1000 frames, truncated, then divided by the rate and
        // by 28. At 8000 Hz that is 936 / 8000 / 28.
        EXPECT_EQ(seconds, static_cast<double>(c.rate * 117ull / 1000) / c.rate / 28.0);
    } else {
        EXPECT_EQ(seconds, 0.0);
    }
}

// Mode 13 gives -1 even at 7000 Hz, so the mode range is checked before the rate. From the rows:
// 22050 serves mode 3 and 16000 does not, 44100 serves mode 7 and 96000 does not, and 44101
// refuses mode 10.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeStatus,
    ::testing::Values(StatusCase{44100, 13, -1}, StatusCase{7000, 13, -1}, StatusCase{7000, 0, -2},
                      StatusCase{96001, 2, -2}, StatusCase{8000, 0, 0}, StatusCase{8000, 2, 0},
                      StatusCase{16000, 3, -2}, StatusCase{22050, 3, 0}, StatusCase{96000, 6, 0},
                      StatusCase{96000, 7, -2}, StatusCase{44100, 7, 0}, StatusCase{48000, 12, 0},
                      StatusCase{44101, 10, -2}, StatusCase{16000, 9, -2}));

TEST(FlatInterface, RecordSecondsExactValues) {
    // 44100 * 117 / 1000 truncates to 5159 frames, and 5159 / 44100 / 28 is this value. 48000 Hz
    // gives 5616 / 48000 / 28.
    EXPECT_EQ(kv_mode_record_seconds(44100, 0), 0.0041780045351473925);
    EXPECT_EQ(kv_mode_record_seconds(48000, 5), 0.004178571428571429);
    EXPECT_EQ(kv_mode_record_seconds(8000, 0), 936.0 / 8000.0 / 28.0);
    // An unavailable pair returns 0.0 instead of a status code.
    EXPECT_EQ(kv_mode_record_seconds(16000, 9), 0.0);
}

// A push takes at most 65536 frames of 1 to 64 channels, and a null buffer is accepted only with
// zero frames. The zero total_frames afterwards shows that none of the rejected pushes added
// frames.
TEST(FlatInterface, PushChecksArguments) {
    Handle h(44100);
    std::vector<float> block(65537 * 2, 0.1f);
    EXPECT_EQ(kv_push_interleaved(nullptr, block.data(), 1, 2), -1);
    EXPECT_EQ(kv_push_interleaved(h.p, block.data(), 65537, 2), -1);
    EXPECT_EQ(kv_push_interleaved(h.p, block.data(), 1, 0), -1);
    EXPECT_EQ(kv_push_interleaved(h.p, block.data(), 1, 65), -1);
    EXPECT_EQ(kv_push_interleaved(h.p, nullptr, 1, 2), -1);
    EXPECT_EQ(kv_push_interleaved(h.p, nullptr, 0, 2), 0);
    KvStats s{};
    kv_stats(h.p, &s);
    EXPECT_EQ(s.total_frames, 0u);

    EXPECT_EQ(kv_push_interleaved(h.p, block.data(), 65536, 2), 0);
    std::vector<float> wide(10 * 64, 0.0f);
    EXPECT_EQ(kv_push_interleaved(h.p, wide.data(), 10, 64), 0);
    kv_stats(h.p, &s);
    // 65536 stereo frames plus 10 frames of 64 channels make 65546: frames are counted, not
    // samples.
    EXPECT_EQ(s.total_frames, 65546u);
}

TEST(FlatInterface, NonFiniteSamplesAreCountedAndDrawnAsSilence) {
    Handle noisy(44100);
    Handle silent(44100);
    const std::size_t frames = 44100;
    std::vector<float> bad(frames * 2, 0.0f);
    bad[10] = std::numeric_limits<float>::quiet_NaN();
    bad[11] = std::numeric_limits<float>::infinity();
    bad[5001] = -std::numeric_limits<float>::infinity();
    std::vector<float> zeros(frames * 2, 0.0f);
    ASSERT_EQ(kvtest::push_blocks(noisy.p, bad), 0);
    ASSERT_EQ(kvtest::push_blocks(silent.p, zeros), 0);
    std::vector<float> mono(4, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(kv_push_interleaved(noisy.p, mono.data(), 4, 1), 0);
    ASSERT_EQ(kv_push_interleaved(silent.p, std::vector<float>(4, 0.0f).data(), 4, 1), 0);

    KvStats s{};
    kv_stats(noisy.p, &s);
    // The stereo block has three non-finite samples, at indices 10, 11 and 5001. The NaN and the
    // infinity in the same frame count separately, and each of the four NaN mono frames adds one.
    EXPECT_EQ(s.nonfinite_samples, 3u + 4u);  // a mono frame is one pushed sample

    // Mode 0 at 200 by 72 pixels; both processors must draw identical pixels, so non-finite input
    // is drawn exactly as zeros would be.
    const KvRenderRequest r = request(0, 200, 72);
    std::vector<std::uint8_t> a(200 * 72 * 4), b(a.size());
    KvRenderInfo ia{}, ib{};
    ASSERT_EQ(kv_render(noisy.p, &r, a.data(), a.size(), &ia), 0);
    ASSERT_EQ(kv_render(silent.p, &r, b.data(), b.size(), &ib), 0);
    EXPECT_EQ(a, b);
}

// An unavailable mode (-2) is reported ahead of a bad viewport, while an unknown mode and bad
// arguments give -1. No failure writes a pixel or advances the render serial.
TEST(FlatInterface, RenderStatusOrder) {
    Handle h(22050);
    std::vector<std::uint8_t> pixels(4096 * 400 * 4, 7);
    KvRenderInfo info{};

    // The rate test comes before the viewport tests.
    KvRenderRequest r = request(7, 0, 62, 3);
    // Mode 7 is unavailable at 22050 Hz, so -2 comes back even though width 0 and height 62 are
    // both invalid.
    EXPECT_EQ(kv_render(h.p, &r, pixels.data(), pixels.size(), &info), -2);
    r = request(13, 100, 100);
    EXPECT_EQ(kv_render(h.p, &r, pixels.data(), pixels.size(), &info), -1);

    const KvRenderRequest good = request(0, 100, 100);
    EXPECT_EQ(kv_render(nullptr, &good, pixels.data(), pixels.size(), &info), -1);
    EXPECT_EQ(kv_render(h.p, nullptr, pixels.data(), pixels.size(), &info), -1);
    EXPECT_EQ(kv_render(h.p, &good, nullptr, pixels.size(), &info), -1);
    EXPECT_EQ(kv_render(h.p, &good, pixels.data(), pixels.size(), nullptr), -1);
    // The buffer must hold width * height * 4 bytes, and 100 * 100 * 4 - 1 = 39999 is one byte
    // short.
    EXPECT_EQ(kv_render(h.p, &good, pixels.data(), 100 * 100 * 4 - 1, &info), -1);  // one byte short

    struct Bad {
        std::uint32_t width, height, rows_per_column;
        double scale;
    };
    // These are rejected: width 0 or above 8192, height below 63 or above 2048, rows_per_column of
    // 0, 3 or 32, and a scale below 63, above 2048, NaN or infinite. Values 1, 2, 4 and 16 for
    // rows_per_column render successfully in other tests.
    for (const Bad b : {Bad{0, 100, 1, 100}, Bad{8193, 100, 1, 100}, Bad{100, 62, 1, 100}, Bad{100, 2049, 1, 100},
                        Bad{100, 100, 3, 100}, Bad{100, 100, 32, 100}, Bad{100, 100, 0, 100}, Bad{100, 100, 1, 62.9},
                        Bad{100, 100, 1, 2048.5}, Bad{100, 100, 1, NAN}, Bad{100, 100, 1, INFINITY}}) {
        KvRenderRequest bad{0, b.width, b.height, b.rows_per_column, b.scale, -1};
        EXPECT_EQ(kv_render(h.p, &bad, pixels.data(), pixels.size(), &info), -1)
            << b.width << "x" << b.height << " z" << b.rows_per_column << " scale " << b.scale;
    }
    // More than 8 Mi pixels, even with a buffer large enough.
    std::vector<std::uint8_t> big(4097u * 2048u * 4u, 7);
    // 4097 * 2048 = 8390656 pixels, just over 8 Mi (8388608), so the pixel limit refuses it even
    // though the buffer is large enough.
    KvRenderRequest too_many{0, 4097, 2048, 1, 100, -1};
    EXPECT_EQ(kv_render(h.p, &too_many, big.data(), big.size(), &info), -1);
    // width x height x 4 overflowing 64 bits
    KvRenderRequest huge{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 100, -1};
    // With both sides at 2^32 - 1 the byte count overflows 64 bits. SIZE_MAX as the buffer size
    // means the request is refused only if the product is checked for overflow.
    EXPECT_EQ(kv_render(h.p, &huge, pixels.data(), SIZE_MAX, &info), -1);

    // Every byte started as 7, so any changed byte would mean a failed render wrote to the buffer.
    for (std::uint8_t byte : pixels) ASSERT_EQ(byte, 7);  // failures never write
    KvStats s{};
    kv_stats(h.p, &s);
    EXPECT_EQ(s.render_serial, 0u);
}

// Before any audio, a render is opaque black at position 0, gets serial 1, and has its first
// column one full width (300) before column 0.
TEST(FlatInterface, FreshRenderIsOpaqueBlackAndLive) {
    Handle h(44100);
    const KvRenderRequest r = request(0, 300, 100);
    std::vector<std::uint8_t> pixels(300 * 100 * 4, 9);
    KvRenderInfo info{};
    ASSERT_EQ(kv_render(h.p, &r, pixels.data(), pixels.size(), &info), 0);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i], 0);
        ASSERT_EQ(pixels[i + 1], 0);
        ASSERT_EQ(pixels[i + 2], 0);
        ASSERT_EQ(pixels[i + 3], 255);
    }
    EXPECT_EQ(info.position, 0u);
    EXPECT_EQ(info.first_column, -300);
    EXPECT_EQ(info.total_frames, 0u);
    EXPECT_EQ(info.serial, 1u);
}

// spr is the 44100 Hz record length, 44100 * 117 / 1000 = 5159 frames; ten records plus 100 frames
// are pushed, 51690 in all.
TEST(FlatInterface, WindowResolution) {
    Handle h(44100);
    const std::uint64_t spr = 5159;
    ASSERT_EQ(kvtest::push_blocks(h.p, kvtest::music_like(44100, spr * 10 + 100)), 0);
    std::vector<std::uint8_t> pixels(100 * 64 * 4);
    KvRenderInfo info{};

    // Live: total - spr, clamped to the analysed frames.
    KvRenderRequest r = request(0, 100, 64, 2);
    ASSERT_EQ(kv_render(h.p, &r, pixels.data(), pixels.size(), &info), 0);
    // Live position is the total minus one record: 51690 - 5159 = 46431 = 9 * 5159 + 100.
    EXPECT_EQ(info.position, spr * 9 + 100);
    // The first column is position * 28 / (spr * rows_per_column) minus the width: 46431 * 28 /
    // 10318 is exactly 126, and 126 - 100 = 26.
    EXPECT_EQ(info.first_column, static_cast<std::int64_t>((spr * 9 + 100) * 28 / (spr * 2)) - 100);
    EXPECT_EQ(info.total_frames, spr * 10 + 100);

    // Explicit positions clamp to the analysed frames; negative ones are huge unsigned values.
    for (std::int64_t pos : {std::int64_t{1} << 40, std::int64_t{-5}}) {
        r.position = pos;
        ASSERT_EQ(kv_render(h.p, &r, pixels.data(), pixels.size(), &info), 0);
        // Both positions land on 10 * 5159 = 51590, below the 51690 frames pushed.
        EXPECT_EQ(info.position, spr * 10);
    }
    r.position = 1000;
    ASSERT_EQ(kv_render(h.p, &r, pixels.data(), pixels.size(), &info), 0);
    EXPECT_EQ(info.position, 1000u);
    // 1000 * 28 / 10318 truncates to 2, so first_column is 2 - 100 = -98.
    EXPECT_EQ(info.first_column, 1000 * 28 / (5159 * 2) - 100);
    // The serial counts successful renders on this processor, and this one is the fourth.
    EXPECT_EQ(info.serial, 4u);
}

// Reset clears every counter, including render_serial and nonfinite_samples, but keeps the sample
// rate and the history length.
TEST(FlatInterface, ResetReturnsToFreshState) {
    Handle h(48000);
    ASSERT_EQ(kvtest::push_blocks(h.p, kvtest::music_like(48000, 30000)), 0);
    std::vector<float> wide(3 * 5, 0.0f);
    // A 3-channel push is also part of the state before the reset.
    ASSERT_EQ(kv_push_interleaved(h.p, wide.data(), 5, 3), 0);
    std::vector<std::uint8_t> pixels(100 * 64 * 4);
    KvRenderInfo info{};
    const KvRenderRequest r = request(0, 100, 64);
    ASSERT_EQ(kv_render(h.p, &r, pixels.data(), pixels.size(), &info), 0);

    EXPECT_EQ(kv_reset(nullptr), -1);
    ASSERT_EQ(kv_reset(h.p), 0);
    KvStats s{};
    ASSERT_EQ(kv_stats(h.p, &s), 0);
    EXPECT_EQ(s.sample_rate, 48000u);
    EXPECT_EQ(s.history_frames, 48000u * 40);
    EXPECT_EQ(s.total_frames, 0u);
    EXPECT_EQ(s.analysed_frames, 0u);
    EXPECT_EQ(s.oldest_frame, 0u);
    EXPECT_EQ(s.render_serial, 0u);
    EXPECT_EQ(s.nonfinite_samples, 0u);
    EXPECT_EQ(kv_stats(nullptr, &s), -1);
    EXPECT_EQ(kv_stats(h.p, nullptr), -1);
}

// After one push with more than two channels, modes 10 to 12 refuse with -1 while mode 0 still
// renders.
TEST(FlatInterface, WideInputClearsTheChannelFlagForModes10To12Only) {
    Handle h(44100);
    ASSERT_EQ(kvtest::push_blocks(h.p, kvtest::music_like(44100, 20000)), 0);
    std::vector<float> wide(3 * 100, 0.1f);
    ASSERT_EQ(kv_push_interleaved(h.p, wide.data(), 100, 3), 0);
    std::vector<std::uint8_t> pixels(100 * 64 * 4);
    KvRenderInfo info{};
    for (std::uint32_t mode : {10u, 11u, 12u}) {
        const KvRenderRequest r = request(mode, 100, 64);
        EXPECT_EQ(kv_render(h.p, &r, pixels.data(), pixels.size(), &info), -1) << mode;
    }
    const KvRenderRequest og = request(0, 100, 64);
    EXPECT_EQ(kv_render(h.p, &og, pixels.data(), pixels.size(), &info), 0);
}

}  // namespace

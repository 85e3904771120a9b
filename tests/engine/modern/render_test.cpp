// Mode 2 end to end: Modern::render and kv_render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/kv.h"
#include "engine/modern.h"
#include "live_window.h"
#include "support/image.h"
#include "support/signals.h"

namespace {

using namespace kv::modern;

using kvtest::Image;
using kvtest::render;

// Pushes every stereo frame, then calls invalidate_frontier once for the whole batch. A failed
// ASSERT returns from this helper only, not from the calling test.
void feed(kv::Modern& modern, const std::vector<float>& stereo) {
    for (std::size_t i = 0; i < stereo.size() / 2; ++i) ASSERT_TRUE(modern.push(stereo[2 * i], stereo[2 * i + 1]).ok());
    modern.invalidate_frontier();
}

// With no audio the live view ends at column 0, so first_column is -width and every column is
// black.
TEST(ModernRender, EmptyHandleDrawsOpaqueBlack) {
    for (std::uint32_t rate : {8000u, 44100u, 96000u}) {
        KvProcessor* p = kv_create(rate);
        KvRenderInfo info{};
        const Image image = render(p, kvtest::request(2, 120, 80), &info);
        EXPECT_EQ(info.first_column, -120);
        for (std::uint32_t x = 0; x < 120; ++x) ASSERT_TRUE(image.column_black(x)) << rate << " " << x;
        kv_destroy(p);
    }
}

// Pushes 3 s of audio in 2048-frame blocks. At every rate a column is black exactly when its index
// is negative; the stats check only that some memory use is reported.
TEST(ModernRender, EveryRateDrawsTheWaveform) {
    for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u}) {
        KvProcessor* p = kv_create(rate);
        ASSERT_EQ(kvtest::push_blocks(p, kvtest::music_like(rate, rate * 3), 2048), 0);
        KvRenderInfo info{};
        const Image image = render(p, kvtest::request(2, 900, 120), &info);
        for (std::uint32_t x = 0; x < 900; ++x) {
            const bool exists = info.first_column + x >= 0;
            ASSERT_EQ(image.column_black(x), !exists) << rate << " column " << info.first_column + x;
        }
        KvStats stats{};
        kv_stats(p, &stats);
        EXPECT_GT(stats.memory_bytes, 0u);
        kv_destroy(p);
    }
}

// Pushes two seconds of stereo zeros; first_column > 0 puts every shown column after the start of
// the audio.
TEST(ModernRender, SilenceDrawsAThinGreyLine) {
    const std::uint32_t rate = 44100;
    KvProcessor* p = kv_create(rate);
    ASSERT_EQ(kvtest::push_blocks(p, std::vector<float>(rate * 2 * 2, 0.0f)), 0);
    KvRenderInfo info{};
    const Image image = render(p, kvtest::request(2, 300, 300), &info);
    ASSERT_GT(info.first_column, 0);
    // Silence decodes to c = (127 / 255 - 0.5) * 2 and is widened to 4 / 300
    // around it. Output row j shows raster row floor((j + 0.5) * 289 / 300 + 10),
    // whose row value is y = (0.5 - (r + 0.5 - 10) / 289) * 2.
    const double c = (127.0 / 255.0 - 0.5) * 2.0;
    std::uint32_t lit = 0;
    for (std::uint32_t y = 0; y < 300; ++y) {
        const double r = std::floor((y + 0.5) / 300.0 * 289.0 + 10.0);
        const double value = (0.5 - (r + 0.5 - 10.0) / 289.0) * 2.0;
        // This is half of the 4 / 300 widening, on each side of c.
        const bool inside = std::fabs(value - c) <= 2.0 / 300.0;
        lit += inside ? 1 : 0;
        for (std::uint32_t x = 0; x < 300; ++x) {
            const std::uint8_t* px = image.at(x, y);
            // The widened rows fall outside the zero-height unwidened core, so they show the dim
            // envelope grey, byte 51, and all other rows are black.
            const std::uint8_t expect = inside ? 51 : 0;
            ASSERT_EQ(px[0], expect) << x << "," << y;
            ASSERT_EQ(px[1], expect) << x << "," << y;
            ASSERT_EQ(px[2], expect) << x << "," << y;
            ASSERT_EQ(px[3], 255);
        }
    }
    EXPECT_EQ(lit, 3u);  // about 4 / 300 of the 289-row band, one row shown twice
    kv_destroy(p);
}

// The raster of render_columns for the same columns, independently cropped.
std::vector<std::uint8_t> cropped_raster(kv::Modern& modern, std::int64_t first_column, std::uint32_t width,
                                         std::uint32_t height, double scale, const kvtest::LiveWindow& w) {
    // Row density follows rows per second and height / scale, and each column is sampled at its
    // centre time, (column + 0.5) * row_seconds.
    const double density = source::density(1.0 / w.row_seconds, height / scale);
    std::vector<ColumnRecord> columns(width);
    for (std::uint32_t k = 0; k < width; ++k) {
        columns[k] = modern.column((first_column + k + 0.5) * w.row_seconds, density);
    }
    const RasterStyle style{4.0f, 0.23f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, true};
    Raster raster;
    render_columns(columns, width, height, style, RowMap{10.0f, 1.0f, false}, static_cast<float>(scale), raster);
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    for (std::uint32_t j = 0; j < height; ++j) {
        // Output row j reads the raster row at the same fraction of the band, which spans rows 10
        // * height / scale to (scale - 1) * height / scale. With height = scale = 300 this is
        // floor((j + 0.5) * 289 / 300 + 10), so row 0 reads 10 and row 299 reads 298.
        const double r = std::floor((j + 0.5) / height * ((scale - 11.0) * height / scale) + 10.0 * height / scale);
        // The min keeps the row index below height.
        const std::uint32_t row = static_cast<std::uint32_t>(std::min(r, height - 1.0));
        for (std::uint32_t k = 0; k < width; ++k) {
            for (int ch = 0; ch < 4; ++ch) {
                out[(std::size_t{j} * width + k) * 4 + ch] = pixel_byte(raster.at(k, row)[ch]);
            }
        }
    }
    return out;
}

// Heights equal to, below and above the scale check the crop against cropped_raster byte for byte.
TEST(ModernRender, OutputCropsTheDrawingBand) {
    const std::uint32_t rate = 44100;
    kv::Modern modern(rate);
    feed(modern, kvtest::music_like(rate, rate * 4));
    const kvtest::LiveWindow w = kvtest::live_window(rate, modern.samples_pushed(), 1, 200);
    const struct {
        std::uint32_t height;
        double scale;
    } cases[] = {{300, 300.0}, {200, 400.0}, {250, 63.0}, {63, 63.0}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> image;
        ASSERT_TRUE(modern.render(w.first_column, 1, 200, c.height, c.scale, w.row_seconds, w.window_start_row,
                                  w.rows_produced, image)
                        .ok());
        EXPECT_EQ(image, cropped_raster(modern, w.first_column, 200, c.height, c.scale, w))
            << c.height << " " << c.scale;
    }
    // With display_scale = height = 300, output rows 0 and 299 show raster rows 10 and 298.
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(modern.render(w.first_column, 1, 200, 300, 300.0, w.row_seconds, w.window_start_row,
                              w.rows_produced, image)
                    .ok());
    // height / scale is 1 here, matching what cropped_raster uses for this size.
    const double density = source::density(1.0 / w.row_seconds, 1.0);
    std::vector<ColumnRecord> columns(200);
    for (std::uint32_t k = 0; k < 200; ++k) {
        columns[k] = modern.column((w.first_column + k + 0.5) * w.row_seconds, density);
    }
    Raster raster;
    render_columns(columns, 200, 300, RasterStyle{4.0f, 0.23f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, true},
                   RowMap{10.0f, 1.0f, false}, 300.0f, raster);
    for (std::uint32_t k = 0; k < 200; ++k) {
        for (int ch = 0; ch < 4; ++ch) {
            // Row 0 starts at byte 0 and row 299 at 299 * 200 pixels of 4 bytes each.
            EXPECT_EQ(image[k * 4 + ch], pixel_byte(raster.at(k, 10)[ch]));
            EXPECT_EQ(image[(299 * 200 + k) * 4 + ch], pixel_byte(raster.at(k, 298)[ch]));
        }
    }
}

// The cases fit this rule: column c with z rows per column has data when c >= 0, c * z >=
// window_start_row and (c + 1) * z <= rows_produced. With z = 4, start 200 and 500 rows, that is
// 50 <= c < 125.
TEST(ModernRender, ColumnsWithoutCompleteDataAreBlack) {
    const std::uint32_t rate = 48000;
    kv::Modern modern(rate);
    feed(modern, kvtest::music_like(rate, rate * 3));
    // 5616 is 48000 * 117 / 1000 samples per record, split into 28 rows, as live_window computes
    // it.
    const double row_seconds = 5616.0 / rate / 28.0;
    const struct {
        std::int64_t first_column;
        std::uint32_t rows_per_column;
        double window_start_row;
        std::uint64_t rows_produced;
        std::int64_t first_valid, end_valid;  // columns with data: [first_valid, end_valid)
    } cases[] = {
        {-50, 1, 0.0, 10000, 0, 150},       // negative indices
        {100, 2, 300.5, 10000, 151, 300},   // c * 2 >= 300.5 from column 151
        {100, 1, 0.0, 220, 100, 220},       // rows 220 on not produced yet
        {40, 4, 200.0, 500, 50, 125},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(modern.render(c.first_column, c.rows_per_column, 200, 100, 100.0, row_seconds,
                                  c.window_start_row, c.rows_produced, bytes)
                        .ok());
        const Image image{200, 100, bytes};
        for (std::uint32_t x = 0; x < 200; ++x) {
            const std::int64_t col = c.first_column + x;
            const bool valid = col >= c.first_valid && col < c.end_valid;
            ASSERT_EQ(image.column_black(x), !valid) << c.first_column << " column " << col;
        }
    }
}

// Each case breaks one input: NaN window start, NaN, zero or infinite row_seconds, NaN or zero
// scale, or zero width.
TEST(ModernRender, NonFiniteWindowFails) {
    kv::Modern modern(44100);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double row = 5159.0 / 44100.0 / 28.0;
    const struct {
        std::uint32_t width, height;
        double scale, row_seconds, window_start_row;
    } cases[] = {
        {100, 100, 100.0, row, nan}, {100, 100, 100.0, nan, 0.0}, {100, 100, 100.0, 0.0, 0.0},
        {100, 100, 100.0, inf, 0.0}, {100, 100, nan, row, 0.0},  {100, 100, 0.0, row, 0.0},
        {0, 100, 100.0, row, 0.0},
    };
    for (const auto& c : cases) {
        // The buffer is prefilled so the check below shows that a failed render leaves the output
        // untouched.
        std::vector<std::uint8_t> image{1, 2, 3};
        const kv::Status status =
            modern.render(0, 1, c.width, c.height, c.scale, c.row_seconds, c.window_start_row, 1000, image);
        EXPECT_FALSE(status.ok());
        EXPECT_STREQ(status.error(), "Invalid Modern render window");
        EXPECT_EQ(image, (std::vector<std::uint8_t>{1, 2, 3}));
    }
    std::vector<std::uint8_t> image;
    // Unlike a NaN start, an infinite one is accepted.
    EXPECT_TRUE(modern.render(0, 1, 100, 100, 100.0, row, inf, 1000, image).ok());  // nothing is in the window
}

TEST(ModernRender, NeighboursAcrossChunkEdges) {
    // A steady level of 0.5 decodes to 191 / 255 on both sides of every interval.
    const std::uint32_t rate = 44100;
    const std::vector<float> level(rate * 2 * 8, 0.5f);
    // 0.5 encodes to trunc(0.5 * 127.5 + 127.5) = 191 and decodes to (191 / 255 - 0.5) * 2. Byte
    // 127, as in an interval without audio, decodes to silent.
    const float high = (191.0f / 255.0f - 0.5f) * 2.0f;
    const float silent = (127.0f / 255.0f - 0.5f) * 2.0f;
    const double w = 2745.0 / 960.0;  // chunk length at density 179, seconds
    const double just_after = 1e-4, just_before = -1e-4;

    kv::Modern modern(rate);
    // Pushes 5.5 s of frames (rate * 2 * 5.5 floats), which leaves the end of chunk 1 without
    // audio.
    feed(modern, std::vector<float>(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(rate * 2 * 5.5)));
    // The very first interval has no previous one: a flat zero range.
    ColumnRecord first = modern.column(just_after, 179.0);
    EXPECT_EQ(first.lo, high);
    EXPECT_EQ(first.lo_ext, 0.0f);
    EXPECT_EQ(first.hi_ext, high);
    // The first interval of chunk 1 reaches back into chunk 0.
    ColumnRecord start = modern.column(w + just_after, 179.0);
    EXPECT_EQ(start.lo_ext, high);
    // The last interval of chunk 1 lies beyond the 5.5 s pushed, and chunk 2
    // has not started: its next neighbour is a flat zero range.
    ColumnRecord end = modern.column(2 * w + just_before, 179.0);
    EXPECT_EQ(end.lo, silent);
    EXPECT_EQ(end.hi_ext, 0.0f);

    // Pushing the rest, up to 8 s, fills the end of chunk 1 and starts chunk 2.
    feed(modern, std::vector<float>(level.begin() + static_cast<std::ptrdiff_t>(rate * 2 * 5.5), level.end()));
    end = modern.column(2 * w + just_before, 179.0);
    EXPECT_EQ(end.lo, high);
    EXPECT_EQ(end.lo_ext, high);  // chunk 2 has started: its first interval counts
    EXPECT_EQ(end.hi_ext, high);
}

// Views are 7 columns apart at one row per column. The second pair of draws must build no chunk,
// and the shifted image must equal the first moved left by 7 columns.
TEST(ModernRender, ScrollingByWholeColumnsReusesChunks) {
    const std::uint32_t rate = 44100;
    kv::Modern modern(rate);
    feed(modern, kvtest::music_like(rate, rate * 10));
    const kvtest::LiveWindow w = kvtest::live_window(rate, modern.samples_pushed(), 1, 600);
    std::vector<std::uint8_t> at, shifted, again;
    const auto draw = [&](std::int64_t first, std::uint32_t z, std::vector<std::uint8_t>& out) {
        ASSERT_TRUE(modern.render(first, z, 600, 100, 100.0, w.row_seconds, w.window_start_row, w.rows_produced, out)
                        .ok());
    };
    draw(w.first_column - 40, 1, at);
    draw(w.first_column - 33, 1, shifted);
    const std::uint64_t builds = modern.chunk_builds();
    draw(w.first_column - 40, 1, again);
    draw(w.first_column - 33, 1, again);
    EXPECT_EQ(modern.chunk_builds(), builds);  // both views come from the cache
    const Image a{600, 100, at}, b{600, 100, shifted};
    // Column x of the later view is column x + 7 of the earlier one; the last 7 columns of b have
    // no counterpart.
    for (std::uint32_t x = 0; x + 7 < 600; ++x) {
        for (std::uint32_t y = 0; y < 100; ++y) {
            ASSERT_EQ(0, std::memcmp(b.at(x, y), a.at(x + 7, y), 4)) << x << "," << y;
        }
    }
    // Another zoom reads another density and builds its own chunks.
    draw(w.first_column / 2, 2, again);
    EXPECT_GT(modern.chunk_builds(), builds);
    const std::uint64_t first_density = modern.cache().entries()[0].key.density_bits;
    bool two_densities = false;
    for (const auto& e : modern.cache().entries()) two_densities |= e.key.density_bits != first_density;
    EXPECT_TRUE(two_densities);
}

TEST(ModernRender, LiveScrollMatchesAColdRender) {
    // Render after every 2048-frame push, as the plug-in does at 8 kHz; each
    // image must equal that of a handle that saw the same audio and renders
    // for the first time.
    const std::uint32_t rate = 8000;
    const std::uint32_t block = 2048;
    const auto audio = kvtest::music_like(rate, rate * 6);
    const std::size_t frames = audio.size() / 2;
    KvProcessor* live = kv_create(rate);
    const KvRenderRequest r = kvtest::request(2, 900, 120);
    // The last block may be shorter than 2048 frames.
    for (std::size_t at = 0; at < frames; at += block) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
        ASSERT_EQ(kv_push_interleaved(live, audio.data() + at * 2, n, 2), 0);
        const Image warm = render(live, r);

        // The cold handle gets all at + n frames in one push and renders once, so any difference
        // comes from state the live handle kept between renders.
        KvProcessor* cold = kv_create(rate);
        ASSERT_EQ(kv_push_interleaved(cold, audio.data(), static_cast<std::uint32_t>(at + n), 2), 0);
        const Image fresh = render(cold, r);
        kv_destroy(cold);
        ASSERT_EQ(warm.bytes, fresh.bytes) << "after " << at + n << " frames";
    }
    kv_destroy(live);
}

}  // namespace

// Modes 3 to 6: bucket columns, the column cache, the source-height fitting
// and the styles, through the family and through kv_render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/processor.h"
#include "engine/traktor.h"
#include "support/signals.h"

namespace kv {
namespace {

// Pushes interleaved stereo one frame at a time. A trailing odd sample is ignored.
void feed(Traktor& t, const std::vector<float>& stereo) {
    for (std::size_t i = 0; i < stereo.size() / 2; ++i) t.push(stereo[2 * i], stereo[2 * i + 1]);
}

// Holds an RGBA image in row-major order, 4 bytes per pixel.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    // The index is widened to size_t before multiplying, so large images cannot overflow 32-bit
    // arithmetic.
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &bytes[(std::size_t{y} * width + x) * 4]; }
    // Alpha is ignored; a pixel counts as lit if any colour channel is nonzero.
    bool lit(std::uint32_t x, std::uint32_t y) const { return at(x, y)[0] || at(x, y)[1] || at(x, y)[2]; }
    bool column_lit(std::uint32_t x) const {
        for (std::uint32_t y = 0; y < height; ++y)
            if (lit(x, y)) return true;
        return false;
    }
    std::size_t lit_count() const {
        std::size_t n = 0;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) n += lit(x, y);
        return n;
    }
};

// Direct family render, as the processor calls it.
Picture draw(Traktor& t, std::int64_t first_column, std::uint32_t zoom, std::uint32_t width, std::uint32_t rows,
             std::uint32_t style, std::uint64_t oldest, std::uint64_t total) {
    Picture p{width, rows, {}};
    // The family sizes `bytes` itself, and the check confirms it wrote width × rows × 4 bytes.
    Traktor::render(t, first_column, zoom, width, rows, style, oldest, total, p.bytes);
    EXPECT_EQ(p.bytes.size(), std::size_t{width} * rows * 4);
    return p;
}

Picture render(KvProcessor* h, const KvRenderRequest& r, KvRenderInfo* info = nullptr) {
    Picture p{r.width, r.height, std::vector<std::uint8_t>(std::size_t{r.width} * r.height * 4)};
    KvRenderInfo i{};
    // kv_render fills a caller-sized buffer and returns 0 on success. The mode goes into the
    // failure message.
    EXPECT_EQ(kv_render(h, &r, p.bytes.data(), p.bytes.size(), &i), 0) << "mode " << r.mode;
    if (info) *info = i;
    return p;
}

// First column of the live view (right edge one record behind the newest
// frame, on whole records), as kv_render resolves it.
std::int64_t live_first_column(std::uint32_t rate, std::uint64_t total, std::uint32_t zoom, std::uint32_t width) {
    const std::uint64_t spr = record_frames(rate);
    // Rounds the stream down to whole records. For example, at 22050 Hz spr is 2579, and 220500
    // frames give 85 records, or 219215 frames.
    const std::uint64_t analysed = total / spr * spr;
    // One record behind the newest frame, capped at what is analysed: min(220500 − 2579, 219215) =
    // 217921. A stream shorter than one record gives position 0.
    const std::uint64_t position = std::min(total >= spr ? total - spr : 0, analysed);
    // There are 28 columns per record at zoom 1. For example, 217921 × 28 / 2579 = 2365, and
    // subtracting the width puts the right edge at the position.
    return static_cast<std::int64_t>(position * 28 / (spr * zoom)) - width;
}

TEST(TraktorRender, BucketSizeFollowsTheZoomUpToOneFortyFifthSecond) {
    struct Case {
        std::uint32_t rate, zoom, frames;
    };
    // Bucket frames grow with zoom until capped near rate / 45. For example, 44100 / 45 = 980, and
    // 48000 / 45 ≈ 1066.7 gives 1067.
    for (const Case c : {Case{44100, 1, 185}, Case{44100, 2, 369}, Case{44100, 4, 737}, Case{44100, 8, 980},
                         Case{44100, 16, 980}, Case{48000, 1, 201}, Case{48000, 16, 1067}, Case{22050, 1, 93},
                         Case{22050, 16, 490}, Case{96000, 1, 402}, Case{96000, 16, 2134}}) {
        Traktor t(c.rate);
        t.select_zoom(c.zoom);
        EXPECT_EQ(t.bucket_frames(), c.frames) << c.rate << " Hz, zoom " << c.zoom;
    }
    EXPECT_EQ(Traktor(44100).largest_bucket(), 980u);
    EXPECT_EQ(Traktor(48000).largest_bucket(), 1067u);
}

TEST(TraktorRender, BucketsAreAvailableOnlyWhenCompleteAndRetained) {
    Traktor t(44100);
    feed(t, kvtest::music_like(44100, 2000));
    t.select_zoom(1);  // 185 frames
    // A bucket column is available only if its frames, and the ones it reads before them, have
    // been pushed and are still held.
    EXPECT_TRUE(t.cache_column(9, 66, 2000));    // frames 1665 to 1849
    EXPECT_FALSE(t.cache_column(10, 66, 2000));  // would end at 2035

    const std::uint32_t rate = 22050;  // 93-frame buckets, 904051 retained samples
    Traktor old(rate);
    // The history keeps 41 × 22050 + 1 = 904051 frames, so the extra 1000 are dropped from the
    // front.
    feed(old, kvtest::music_like(rate, rate * 41 + 1 + 1000));
    ASSERT_EQ(old.history().dropped(), 1000u);
    old.select_zoom(1);
    const std::uint64_t total = old.history().end_index();
    // Bucket k's column adds the rising half of bucket k − 1, whose raster starts one frame before
    // that bucket, at (k − 1) × 93 − 1. Frame 929 is gone, but 1022 is at or above the oldest
    // frame, 1000.
    EXPECT_FALSE(old.cache_column(11, 66, total));  // needs frame 10 x 93 - 1 = 929
    EXPECT_TRUE(old.cache_column(12, 66, total));   // needs frame 1022
}

// A constant level draws one row: +0.5 sits at y = 50 x 1.5 = 75 of 102
// source rows, row nearest(74.5) = 74, image row 101 - 74 = 27, shown by
// output row 26 of 100; -0.5 lands on source row 24, image row 77, output 75.
TEST(TraktorRender, LevelsDrawAtTheirHeightPositiveUp) {
    for (const float level : {0.5f, -0.5f}) {
        KvProcessor* h = kv_create(44100);
        const std::vector<float> dc(44100 * 2 * 2, level);
        ASSERT_EQ(kvtest::push_blocks(h, dc), 0);
        // Mode 6 draws style 3, the spectrum style. The request is 200 columns by 100 rows.
        const Picture p = render(h, kvtest::request(6, 200, 100));
        const std::uint32_t row = level > 0 ? 26 : 75;
        for (std::uint32_t x = 100; x < 200; ++x) {
            for (std::uint32_t y = 0; y < 100; ++y) {
                if (y == row) {
                    // Spectrum style, low band only: red saturates, nothing else.
                    ASSERT_EQ(p.at(x, y)[0], 255) << x;
                    ASSERT_EQ(p.at(x, y)[1], 0) << x;
                    ASSERT_EQ(p.at(x, y)[2], 0) << x;
                } else {
                    // Every other row of the checked columns must stay fully dark.
                    ASSERT_FALSE(p.lit(x, y)) << x << "," << y;
                }
            }
        }
        kv_destroy(h);
    }
}

// The family draws (height + 2) rounded down to even rows; kv_render shows
// rows floor((j + 0.5) / height x (S - 1) + 1) of it, never row 0.
TEST(TraktorRender, SourceRowsAreFittedOntoOddAndEvenHeights) {
    const std::uint32_t rate = 44100;
    const auto audio = kvtest::music_like(rate, rate * 6);
    KvProcessor* h = kv_create(rate);
    ASSERT_EQ(kvtest::push_blocks(h, audio), 0);
    Traktor t(rate);
    feed(t, audio);
    KvStats stats{};
    kv_stats(h, &stats);

    for (const std::uint32_t height : {63u, 64u, 100u, 251u}) {
        // For example, 63 becomes 64, 64 becomes 66, 100 becomes 102, and 251 becomes 252.
        const std::uint32_t rows = height % 2 ? height + 1 : height + 2;
        // Only modes 3 and 6, which are styles 0 and 3, are compared here.
        for (std::uint32_t mode = 3; mode <= 6; mode += 3) {
            KvRenderInfo info{};
            const Picture out = render(h, kvtest::request(mode, 300, height, 2), &info);
            const Picture src =
                draw(t, info.first_column, 2, 300, rows, mode - 3, stats.oldest_frame, stats.total_frames);
            // Guards against two all-black pictures matching trivially.
            ASSERT_GT(src.lit_count(), 1000u);
            for (std::uint32_t j = 0; j < height; ++j) {
                const auto r = static_cast<std::uint32_t>(
                    std::floor((j + 0.5) / height * static_cast<double>(rows - 1) + 1.0));
                if (height == 63) {
                    ASSERT_EQ(r, j + 1);
                }
                if (height == 64 && j == 0) {
                    ASSERT_EQ(r, 1u);
                }
                if (height == 64 && j == 63) {
                    ASSERT_EQ(r, 65u);
                }
                // Each output row must equal the chosen source row byte for byte across all 300
                // columns.
                ASSERT_EQ(0, std::memcmp(out.at(0, j), src.at(0, r), 300 * 4)) << "height " << height << " row " << j;
            }
        }
    }
    kv_destroy(h);
}

TEST(TraktorRender, ColumnsOutsideTheRetainedWindowAreBlack) {
    const std::uint32_t rate = 22050;
    const std::uint64_t spr = record_frames(rate);  // 2579
    Traktor t(rate);
    feed(t, kvtest::music_like(rate, rate * 42));
    const std::uint64_t total = rate * 42;
    // The history holds 40 s, so the oldest frame is 44100.
    const std::uint64_t oldest = total - rate * 40;

    // Around the oldest frame: columns starting before it are black.
    const std::int64_t at_oldest = static_cast<std::int64_t>((28 * oldest + spr - 1) / spr);  // first inside
    const Picture start = draw(t, at_oldest - 50, 1, 100, 102, 0, oldest, total);
    for (std::uint32_t x = 0; x < 100; ++x) EXPECT_EQ(start.column_lit(x), x >= 50) << x;

    // Around the newest frame: columns ending after it are black, and so are
    // columns whose last bucket is not complete yet.
    const std::int64_t past_end = static_cast<std::int64_t>(28 * total / spr);  // first ending after it
    const Picture end = draw(t, past_end - 50, 1, 100, 102, 0, oldest, total);
    for (std::uint32_t x = 0; x < 100; ++x) {
        const std::uint64_t c = static_cast<std::uint64_t>(past_end - 50 + x);
        const std::uint64_t f = t.bucket_frames();
        // Interpolation reads the bucket after the one the column starts in.
        const bool complete = (c * spr / (28 * f) + 2) * f <= total;
        EXPECT_EQ(end.column_lit(x), complete && x < 50) << x;
    }
    // Requires at least one lit column here, so the end check cannot pass by drawing everything
    // black.
    EXPECT_TRUE(end.column_lit(45));

    // Negative columns (before the stream) are black.
    Traktor young(rate);
    feed(young, kvtest::music_like(rate, rate));
    // Columns −20 to 19: the negative ones precede frame 0 and must be black.
    const Picture before = draw(young, -20, 1, 40, 102, 0, 0, rate);
    for (std::uint32_t x = 0; x < 40; ++x) EXPECT_EQ(before.column_lit(x), x >= 20) << x;
}

TEST(TraktorRender, SteadyScrollRasterisesOnlyNewBuckets) {
    const std::uint32_t rate = 44100;
    const auto audio = kvtest::music_like(rate, rate * 12);
    for (const std::uint32_t zoom : {1u, 16u}) {
        Traktor t(rate);
        std::uint64_t total = rate * 10;
        feed(t, std::vector<float>(audio.begin(), audio.begin() + total * 2));
        const Picture first = draw(t, live_first_column(rate, total, zoom, 900), zoom, 900, 252, 0, 0, total);
        const std::size_t entries = t.cache().entries();
        const std::uint64_t rasterised = t.rasterised_buckets();
        EXPECT_LE(rasterised, entries + 1);  // only the leftmost column's predecessor is extra

        // Redrawing the same view reads everything from the cache: no bucket is rasterised again
        // and no entry is added.
        const Picture again = draw(t, live_first_column(rate, total, zoom, 900), zoom, 900, 252, 0, 0, total);
        EXPECT_EQ(again.bytes, first.bytes);
        EXPECT_EQ(t.cache().entries(), entries);
        EXPECT_EQ(t.rasterised_buckets(), rasterised);

        // 1/30 s later, as the render thread scrolls.
        for (int frame = 0; frame < 30; ++frame) {
            const std::size_t before_entries = t.cache().entries();
            const std::uint64_t before_rasterised = t.rasterised_buckets();
            feed(t, std::vector<float>(audio.begin() + total * 2, audio.begin() + (total + 1470) * 2));
            total += 1470;
            draw(t, live_first_column(rate, total, zoom, 900), zoom, 900, 252, 0, 0, total);
            const std::uint64_t added = t.rasterised_buckets() - before_rasterised;
            EXPECT_EQ(t.cache().entries() - before_entries, added);  // each new bucket once
            EXPECT_LE(added, 1470u / t.bucket_frames() + 30) << zoom;  // records complete in steps
        }
        EXPECT_GT(t.rasterised_buckets(), rasterised);
    }
}

// Output columns rebuilt from scratch for every bucket they use: column k is
// the falling half of bucket k plus the rising half of bucket k - 1, blended
// with the column's weights in order. The family's render (cache, reuse of
// rising halves, skipped empty rows) must draw exactly that.
TEST(TraktorRender, ColumnsAreWeightedSumsOfBucketRasters) {
    const std::uint32_t rate = 48000;
    const std::uint64_t spr = record_frames(rate);
    const std::uint32_t rows = 130;
    const auto audio = kvtest::music_like(rate, rate * 8);
    for (const std::uint32_t zoom : {1u, 4u, 16u}) {
        Traktor t(rate);
        std::uint64_t total = rate * 7;
        feed(t, std::vector<float>(audio.begin(), audio.begin() + total * 2));
        Picture p;
        for (int step = 0; step < 5; ++step) {  // a short scroll, so cached columns are reused
            feed(t, std::vector<float>(audio.begin() + total * 2, audio.begin() + (total + 1600) * 2));
            total += 1600;
            p = draw(t, live_first_column(rate, total, zoom, 120), zoom, 120, rows, 0, 0, total);
        }
        // The view of the last draw, which `p` holds.
        const std::int64_t first = live_first_column(rate, total, zoom, 120);
        const std::uint32_t f = t.bucket_frames();

        // Rebuilds one bucket's column straight from the history, bypassing the cache.
        auto bucket_column = [&](std::uint64_t k) {
            auto raster = [&](std::uint64_t b) {
                // Bucket 0 has no preceding sample. Every other bucket reads one frame before its
                // start so shares can continue from it.
                const bool prev = b > 0;
                std::vector<traktor::dsp::Sample> samples(f + (prev ? 1 : 0));
                EXPECT_TRUE(t.history().copy(b * f - (prev ? 1 : 0), samples));
                return traktor::dsp::shares(samples, prev, f, rows);
            };
            std::vector<traktor::dsp::Cell> column = raster(k).falling;
            if (k > 0) {
                const auto rising = raster(k - 1).rising;
                for (std::uint32_t m = 0; m < rows; ++m) {
                    column[m].coverage += rising[m].coverage;
                    column[m].low += rising[m].low;
                    column[m].mid += rising[m].mid;
                    column[m].high += rising[m].high;
                }
            }
            return column;
        };

        std::vector<traktor::raster::BucketWeight> weights;
        int checked = 0;
        for (std::uint32_t x = 0; x < 120; x += 7) {
            if (first + x < 0) {
                EXPECT_FALSE(p.column_lit(x));
                continue;
            }
            const std::uint64_t c = static_cast<std::uint64_t>(first + x);
            // Positions are in units where a record is 28 × zoom columns: column c starts at c ×
            // zoom × spr, and a bucket spans 28 × f. The 128-bit product keeps large column
            // indices from overflowing.
            traktor::raster::bucket_weights(static_cast<unsigned __int128>(c) * zoom * spr, zoom * spr, 28ull * f,
                                            weights);
            bool complete = true;
            // Any weighted bucket that ends after `total` makes the column incomplete, and it must
            // be black.
            for (const auto& w : weights) complete = complete && (w.bucket + 1) * f <= total;
            if (!complete) {
                EXPECT_FALSE(p.column_lit(x));
                continue;
            }
            std::vector<traktor::dsp::Cell> cell(rows, traktor::dsp::Cell{0, 0, 0, 0});
            for (const auto& w : weights) {
                const auto column = bucket_column(w.bucket);
                for (std::uint32_t m = 0; m < rows; ++m) {
                    cell[m].coverage += w.weight * column[m].coverage;
                    cell[m].low += w.weight * column[m].low;
                    cell[m].mid += w.weight * column[m].mid;
                    cell[m].high += w.weight * column[m].high;
                }
            }
            for (std::uint32_t m = 0; m < rows; ++m) {
                const traktor::raster::Pixel want =
                    traktor::raster::pixel(cell[m], 0, traktor::raster::Colour{0, 0, 0}, false, 3.5f);
                // Cell row m counts from the bottom, so it lands in image row rows − 1 − m.
                const std::uint8_t* got = p.at(x, rows - 1 - m);
                ASSERT_EQ(got[0], want[0]) << "zoom " << zoom << " column " << x << " row " << m;
                ASSERT_EQ(got[1], want[1]);
                ASSERT_EQ(got[2], want[2]);
                ASSERT_EQ(got[3], 255);
            }
            ++checked;
        }
        // Of the 18 sampled columns, at least 12 must have been fully compared.
        EXPECT_GE(checked, 12) << zoom;
    }
}

TEST(TraktorRender, ZoomChangeEmptiesTheCacheHeightChangeKeepsIt) {
    const std::uint32_t rate = 44100;
    Traktor t(rate);
    feed(t, kvtest::music_like(rate, rate * 3));
    const std::uint64_t total = rate * 3;
    draw(t, live_first_column(rate, total, 1, 200), 1, 200, 102, 0, 0, total);
    const std::size_t at_102 = t.cache().entries();
    ASSERT_GT(at_102, 0u);
    // Each entry costs 102 rows × 16 bytes.
    EXPECT_EQ(t.cache().bytes(), at_102 * 102 * 16);
    draw(t, live_first_column(rate, total, 1, 200), 1, 200, 66, 0, 0, total);
    // Entries are keyed by height as well, so the 66-row columns are added beside the 102-row
    // ones, not in place of them.
    EXPECT_EQ(t.cache().entries(), 2 * at_102);

    draw(t, live_first_column(rate, total, 2, 200), 2, 200, 66, 0, 0, total);
    // Zoom 2 uses 369-frame buckets.
    EXPECT_EQ(t.bucket_frames(), 369u);
    Traktor fresh(rate);
    feed(fresh, kvtest::music_like(rate, rate * 3));
    draw(fresh, live_first_column(rate, total, 2, 200), 2, 200, 66, 0, 0, total);
    // The count matches a fresh family's, so the zoom change discarded every entry from zoom 1.
    EXPECT_EQ(t.cache().entries(), fresh.cache().entries());
}

// 8192 columns of 1026 rows touch more buckets than 72 MiB holds: the cache
// evicts while the render runs and the picture is the one that narrower
// renders, which fit, produce.
TEST(TraktorRender, CacheStaysWithinBudgetUnderEviction) {
    const std::uint32_t rate = 44100;
    Traktor t(rate);
    feed(t, kvtest::music_like(rate, rate * 41));
    const std::uint64_t total = rate * 41;
    const std::uint64_t oldest = total - rate * 40;
    const std::int64_t first = live_first_column(rate, total, 1, 8192);
    const Picture wide = draw(t, first, 1, 8192, 1026, 1, oldest, total);
    // 75497472 / (1026 × 16 = 16416) ≈ 4599.06, so 4599 columns fit.
    EXPECT_EQ(t.cache().bytes(), 4599u * 1026 * 16);  // floor(75497472 / 16416) columns
    EXPECT_EQ(t.cache().entries(), 4599u);
    EXPECT_LE(t.cache().bytes(), 75497472u);
    EXPECT_GT(wide.lit_count(), 8192u * 20);

    for (std::uint32_t part = 0; part < 4; ++part) {
        // Each quarter of the wide view, drawn alone, must match the wide picture byte for byte.
        // Eviction mid-render therefore does not change pixels.
        const Picture narrow = draw(t, first + part * 2048, 1, 2048, 1026, 1, oldest, total);
        for (std::uint32_t y = 0; y < 1026; ++y) {
            ASSERT_EQ(0, std::memcmp(narrow.at(0, y), wide.at(part * 2048, y), 2048 * 4)) << part << " row " << y;
        }
    }
}

// Where the energy sits decides the colour: spectrum style shows low, mid
// and high as red, green and blue.
TEST(TraktorRender, SpectrumHueFollowsTheBand) {
    struct Case {
        double hz;
        int dominant;
    };
    for (const Case c : {Case{60, 0}, Case{670, 1}, Case{9000, 2}}) {
        KvProcessor* h = kv_create(44100);
        // A 0.8-amplitude sine, 2 s long.
        ASSERT_EQ(kvtest::push_blocks(h, kvtest::sine(44100, 44100 * 2, c.hz, 0.8)), 0);
        const Picture p = render(h, kvtest::request(6, 200, 120));
        double sum[3] = {0, 0, 0};
        for (std::uint32_t y = 0; y < p.height; ++y)
            for (std::uint32_t x = 100; x < 200; ++x)
                for (int ch = 0; ch < 3; ++ch) sum[ch] += p.at(x, y)[ch];
        for (int ch = 0; ch < 3; ++ch) {
            if (ch != c.dominant) {
                // Over the right half, the band's own channel must sum to more than twice each of
                // the others.
                EXPECT_GT(sum[c.dominant], 2 * sum[ch]) << c.hz << " Hz, channel " << ch;
            }
        }
        kv_destroy(h);
    }
}

TEST(TraktorRender, EachModeHasItsOwnPalette) {
    KvProcessor* h = kv_create(48000);
    ASSERT_EQ(kvtest::push_blocks(h, kvtest::music_like(48000, 48000 * 4)), 0);
    std::vector<Picture> pictures;
    for (std::uint32_t mode = 3; mode <= 6; ++mode) {
        // Modes 3 to 6 draw styles 0 to 3 at zoom 4, and each must light a fair share of the
        // picture.
        pictures.push_back(render(h, kvtest::request(mode, 400, 150, 4)));
        EXPECT_GT(pictures.back().lit_count(), 400u * 10) << mode;
    }
    for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t b = a + 1; b < 4; ++b) EXPECT_NE(pictures[a].bytes, pictures[b].bytes) << a << " " << b;
    // X-Ray is grey: every pixel has equal channels.
    const Picture& xray = pictures[2];
    for (std::size_t i = 0; i < xray.bytes.size(); i += 4) {
        ASSERT_EQ(xray.bytes[i], xray.bytes[i + 1]);
        ASSERT_EQ(xray.bytes[i], xray.bytes[i + 2]);
    }
    kv_destroy(h);
}

TEST(TraktorRender, ModesRenderFrom22050To96000Hz) {
    for (const std::uint32_t rate : {22050u, 32000u, 44100u, 48000u, 88200u, 96000u}) {
        KvProcessor* h = kv_create(rate);
        ASSERT_EQ(kvtest::push_blocks(h, kvtest::music_like(rate, rate * 3)), 0);
        for (std::uint32_t mode = 3; mode <= 6; ++mode) {
            for (const std::uint32_t zoom : {1u, 16u}) {
                const Picture p = render(h, kvtest::request(mode, 200, 120, zoom));
                EXPECT_GT(p.lit_count(), 200u) << rate << " Hz, mode " << mode << ", zoom " << zoom;
            }
        }
        KvStats s{};
        kv_stats(h, &s);
        // The frames Traktor reads back are counted: 3 s of stereo floats.
        EXPECT_GE(s.memory_bytes, std::uint64_t{rate} * 3 * sizeof(StereoFrame)) << rate;
        kv_destroy(h);
    }
    // The family is present at 22050 Hz but not at 16000 Hz, where kv_render rejects the Traktor
    // modes with −2.
    EXPECT_TRUE(Processor::create(22050)->family<Traktor>() != nullptr);
    EXPECT_FALSE(Processor::create(16000)->family<Traktor>() != nullptr);
    KvProcessor* low = kv_create(16000);
    ASSERT_EQ(kvtest::push_blocks(low, kvtest::music_like(16000, 16000)), 0);
    std::vector<std::uint8_t> pixels(200 * 120 * 4);
    KvRenderInfo info{};
    const KvRenderRequest r = kvtest::request(3, 200, 120);
    EXPECT_EQ(kv_render(low, &r, pixels.data(), pixels.size(), &info), -2);
    kv_destroy(low);
}

// Handles on separate threads share only the opacity table; each draws what
// it draws alone.
TEST(TraktorRender, HandlesOnSeveralThreadsAreIndependent) {
    const std::uint32_t rates[] = {44100, 48000, 22050, 96000};
    auto run = [](std::uint32_t rate) {
        KvProcessor* h = kv_create(rate);
        const auto audio = kvtest::music_like(rate, rate * 3);
        std::vector<std::uint8_t> all;
        // Pushes 0.1 s blocks and renders after each one. The mode cycles through 3 to 6 by block,
        // and the zoom switches between 1 and 8 by the offset's parity.
        for (std::size_t at = 0; at < audio.size() / 2; at += rate / 10) {
            const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(rate / 10, audio.size() / 2 - at));
            kv_push_interleaved(h, audio.data() + at * 2, n, 2);
            const std::uint32_t mode = 3 + static_cast<std::uint32_t>(at / (rate / 10)) % 4;
            const KvRenderRequest r = kvtest::request(mode, 160, 90, at % 2 ? 1 : 8);
            std::vector<std::uint8_t> pixels(160 * 90 * 4);
            KvRenderInfo info{};
            // A failed render returns an empty result, which the checks below reject.
            if (kv_render(h, &r, pixels.data(), pixels.size(), &info) != 0) return std::vector<std::uint8_t>{};
            all.insert(all.end(), pixels.begin(), pixels.end());
        }
        kv_destroy(h);
        return all;
    };
    std::vector<std::vector<std::uint8_t>> alone;
    for (std::uint32_t rate : rates) alone.push_back(run(rate));
    std::vector<std::vector<std::uint8_t>> together(4);
    std::vector<std::thread> threads;
    // The same four runs on concurrent threads must reproduce their single-threaded bytes exactly.
    for (std::size_t i = 0; i < 4; ++i) threads.emplace_back([&, i] { together[i] = run(rates[i]); });
    for (auto& th : threads) th.join();
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_FALSE(alone[i].empty());
        EXPECT_EQ(together[i], alone[i]) << rates[i];
    }
}

}  // namespace
}  // namespace kv

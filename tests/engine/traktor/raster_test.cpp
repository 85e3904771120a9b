// The pixel rule of the four styles, the opacity curve and bucket weights.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "engine/engines/traktor/raster.h"

namespace kv::traktor::raster {
namespace {

using dsp::Cell;

TEST(TraktorOpacity, TableIsTheTwoSeventhsPowerCurve) {
    const OpacityTable& t = opacity_table();
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[255], 1.0f);
    for (int i = 1; i < 256; ++i) {
        EXPECT_NEAR(t[i], std::pow(i / 255.0, 2.0 / 7.0), 2e-7) << i;
        EXPECT_GT(t[i], t[i - 1]) << i;
    }
    EXPECT_EQ(kOpacityExponent, 0.2857142984867096f);
}

TEST(TraktorOpacity, BuiltOnceWhenManyThreadsAskAtOnce) {
    std::vector<const OpacityTable*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &opacity_table(); });
    for (auto& t : threads) t.join();
    for (const OpacityTable* p : seen) EXPECT_EQ(p, seen[0]);
}

// The rule in double precision, with the opacity as the piecewise-linear
// interpolation of (x / 255)^(2/7) at x = gain * coverage * 255.
struct Expected {
    double channel[3];  // before rounding
};
Expected reference(const Cell& cell, std::uint32_t style, const double bg[3], bool dim, double gain) {
    const double f = gain * cell.coverage * 255.0;
    auto curve = [](double i) { return std::pow(i / 255.0, 2.0 / 7.0); };
    double u;
    if (f >= 255.0) {
        u = 1.0;
    } else if (f <= 0.0) {
        u = 0.0;
    } else {
        const double l = std::floor(f);
        u = curve(l) + (f - l) * (curve(l + 1) - curve(l));
    }
    const double m = gain / (0.01 + cell.low + cell.mid + cell.high);
    const double lo = cell.low * m, mi = cell.mid * m, hi = cell.high * m * (dim && style != 3 ? 0.225 : 1.0);
    double colour[3];
    if (style == 3) {
        colour[0] = lo;
        colour[1] = mi;
        colour[2] = hi;
    } else {
        static const double table[3][3][3] = {
            {{0.29, 0.22, 0.79}, {0.06, 1.0, 0.97}, {0.27, 0.47, 0.66}},
            {{1.0, 0.41, 0.13}, {1.0, 0.62, 0.0}, {0.78, 0.66, 0.52}},
            {{0.49, 0.49, 0.49}, {0.71, 0.71, 0.71}, {0.55, 0.55, 0.55}},
        };
        const double s = 0.01 + lo + mi;
        for (int c = 0; c < 3; ++c) {
            colour[c] = lo / s * table[style][0][c] + mi / s * table[style][1][c] + hi * hi * table[style][2][c];
        }
    }
    Expected e;
    for (int c = 0; c < 3; ++c) e.channel[c] = (colour[c] * u + bg[c] * (1.0 - u)) * 255.0;
    return e;
}

TEST(TraktorPixel, EveryStyleFollowsItsColourRule) {
    const Cell cells[] = {
        {0.3f, 0.2f, 0.1f, 0.05f},       // fully opaque (3.5 x 0.3 x 255 = 267.75)
        {0.1f, 0.05f, 0.3f, 0.021f},     // partly opaque, mid heavy
        {0.05f, 0.4f, 0.01f, 0.003f},    // low heavy
        {0.02f, 0.01f, 0.01f, 0.2f},     // high heavy: the square of its share saturates
        {0.0006f, 0.001f, 0.002f, 0.001f},  // below the first table step
        {0.2857f, 0.0031f, 0.004f, 0.0f}, // just below saturation, faint bands
    };
    const double black[3] = {0, 0, 0};
    const double grey[3] = {0.2, 0.4, 0.6};
    int checked = 0;
    for (const Cell& cell : cells) {
        for (std::uint32_t style = 0; style < 4; ++style) {
            for (bool dim : {false, true}) {
                for (const double* bg : {black, grey}) {
                    const Pixel p = pixel(cell, style, Colour{float(bg[0]), float(bg[1]), float(bg[2])}, dim, 3.5f);
                    const Expected e = reference(cell, style, bg, dim, 3.5);
                    for (int c = 0; c < 3; ++c) {
                        const double v = e.channel[c];
                        // Cases must stay clear of rounding ties so single
                        // precision cannot land on the other side.
                        ASSERT_GT(std::fabs(v - std::floor(v) - 0.5), 1e-3)
                            << "ambiguous case: cell " << cell.coverage << " style " << style << " dim " << dim
                            << " bg " << bg[0] << " channel " << c << " value " << v;
                        const long want = std::lround(std::clamp(v, 0.0, 255.0));
                        EXPECT_EQ(p[c], want) << "cell " << cell.coverage << " style " << style << " dim " << dim
                                              << " channel " << c;
                        ++checked;
                    }
                    EXPECT_EQ(p[3], 255);
                }
            }
        }
    }
    EXPECT_EQ(checked, 6 * 4 * 2 * 2 * 3);
}

TEST(TraktorPixel, EmptyCellIsOpaqueBlack) {
    for (std::uint32_t style = 0; style < 4; ++style) {
        EXPECT_EQ(pixel(Cell{0, 0, 0, 0}, style, Colour{0, 0, 0}, false, 3.5f), (Pixel{0, 0, 0, 255}));
    }
}

// A cell whose only energy is low: in the spectrum style green and blue
// stay 0 and red is min(255, nearest(3.5 lo / (0.01 + lo) x u x 255)).
TEST(TraktorPixel, SpectrumStyleWithOnlyLowEnergy) {
    for (float lo : {0.001f, 0.002f, 0.0004f, 0.5f}) {
        const Pixel p = pixel(Cell{0.3f, lo, 0, 0}, 3, Colour{0, 0, 0}, false, 3.5f);
        const double red = 3.5 * lo / (0.01 + lo) * 255.0;
        EXPECT_EQ(p[0], std::min(255l, std::lround(red))) << lo;
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0);
    }
}

TEST(TraktorWeights, NarrowColumnsInterpolateTwoBuckets) {
    // 44100 Hz, one row per column: W = 5159, K = 28 x 185 = 5180.
    std::vector<BucketWeight> w;
    bucket_weights(0, 5159, 5180, w);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].bucket, 0u);
    EXPECT_EQ(w[0].weight, 1.0f);

    bucket_weights(5159, 5159, 5180, w);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].bucket, 0u);
    EXPECT_NEAR(w[0].weight, 21.0 / 5180.0, 1e-7);
    EXPECT_EQ(w[1].bucket, 1u);
    EXPECT_FLOAT_EQ(w[1].weight, 5159.0 / 5180.0);

    bucket_weights(5159ull * 1000, 5159, 5180, w);  // 5159000 = 995 x 5180 + 4900
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].bucket, 995u);
    EXPECT_NEAR(w[0].weight, 1.0 - 4900.0 / 5180.0, 1e-7);
    EXPECT_EQ(w[1].bucket, 996u);
    EXPECT_FLOAT_EQ(w[1].weight, 4900.0 / 5180.0);
}

TEST(TraktorWeights, WideColumnsAverageTheBucketsTheyCover) {
    // 44100 Hz, 16 rows per column: W = 82544, K = 28 x 980 = 27440.
    // Column 1 spans [82544, 165088): 224 units into bucket 3 to 448 into 6.
    std::vector<BucketWeight> w;
    bucket_weights(82544, 82544, 27440, w);
    ASSERT_EQ(w.size(), 4u);
    const std::uint64_t buckets[] = {3, 6, 4, 5};
    const double weights[] = {(27440.0 - 224.0) / 82544.0, 448.0 / 82544.0, 27440.0 / 82544.0, 27440.0 / 82544.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w[i].bucket, buckets[i]) << i;
        EXPECT_FLOAT_EQ(w[i].weight, weights[i]) << i;
    }
    // Ending on a bucket edge adds no zero-weight bucket.
    bucket_weights(27440 * 3, 27440 * 3, 27440, w);  // W = 3K exactly
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].bucket, 3u);
    EXPECT_EQ(w[1].bucket, 4u);
    EXPECT_EQ(w[2].bucket, 5u);
}

TEST(TraktorWeights, WeightsSumToOneOverContiguousBuckets) {
    struct Zoom {
        std::uint64_t column, bucket;
    };
    // 44100 and 48000 Hz at zoom 1, 2, 4, 8, 16 (bucket = 28 x F).
    const Zoom zooms[] = {{5159, 5180}, {10318, 10332}, {20636, 20636}, {41272, 27440}, {82544, 27440},
                          {5616, 5628}, {89856, 29876}};
    std::vector<BucketWeight> w;
    for (const Zoom& z : zooms) {
        for (std::uint64_t c = 0; c < 500; ++c) {
            bucket_weights(static_cast<unsigned __int128>(c) * z.column, z.column, z.bucket, w);
            double sum = 0;
            std::uint64_t lo = UINT64_MAX, hi = 0;
            for (const auto& b : w) {
                sum += b.weight;
                EXPECT_GT(b.weight, 0.0f);
                lo = std::min(lo, b.bucket);
                hi = std::max(hi, b.bucket);
            }
            EXPECT_NEAR(sum, 1.0, 1e-5) << z.column << " column " << c;
            EXPECT_EQ(hi - lo + 1, w.size());
            EXPECT_EQ(lo, c * z.column / z.bucket);
        }
    }
}

}  // namespace
}  // namespace kv::traktor::raster

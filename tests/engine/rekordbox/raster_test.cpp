// Coverage rasteriser: fractional edges, blending order and gradients.
#include "engine/engines/rekordbox/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kv::rekordbox {
namespace {

// RGBA bytes in row-major order, four per pixel.
struct Pixels {
    std::uint32_t columns;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &bytes[(y * columns + x) * 4]; }
};

// scale is the number of scale units across all rows, so there are rows / scale pixels per unit.
// Each call uses a fresh scratch.
Pixels draw(const std::vector<Shape>& shapes, std::uint32_t columns, std::uint32_t rows, double scale,
            bool grey = false) {
    RasterScratch scratch;
    Pixels p{columns, {}};
    raster(shapes, columns, rows, grey, scale, scratch, p.bytes);
    EXPECT_EQ(p.bytes.size(), std::size_t{columns} * rows * 4);
    return p;
}

// Coverages here are binary fractions, so the straight colour comes back
// exactly and only alpha shows the coverage.
TEST(RekordboxRaster, FractionalEdgesGivePartialAlpha) {
    const Rgba colour{200, 100, 40, 255};
    struct Case {
        double q;  // pixels per scale unit
    } cases[] = {{1.0}, {2.0}};
    for (const Case& c : cases) {
        const std::uint32_t rows = 12;
        // The rectangle spans x 0.25 to 1.5, so columns 0, 1 and 2 are covered 0.75, 0.5 and 0, as
        // in h. In y it spans 1.5 to 3.25 units.
        const Pixels p = draw({Rectangle{0.25f, 1.5f, 1.5f, 3.25f, colour}}, 3, rows, rows / c.q);
        for (std::uint32_t y = 0; y < rows; ++y) {
            // Overlap of pixel row y, in scale units [y / q, (y + 1) / q), with [1.5, 3.25].
            const double v = c.q * std::max(0.0, std::min((y + 1) / c.q, 3.25) - std::max(y / c.q, 1.5));
            const double h[3] = {0.75, 0.5, 0.0};
            for (std::uint32_t x = 0; x < 3; ++x) {
                const double cov = h[x] * v;
                const std::uint8_t* px = p.at(x, y);
                // Uncovered pixels stay fully zero, colour included.
                if (cov == 0.0) {
                    EXPECT_EQ(px[3], 0) << x << "," << y;
                    EXPECT_EQ(px[0] + px[1] + px[2], 0);
                    continue;
                }
                // Example: column 0, row 3 at q = 2 has coverage 0.75, giving round(191.25) = 191.
                EXPECT_EQ(px[3], static_cast<int>(std::round(255.0 * cov))) << x << "," << y << " q " << c.q;
                EXPECT_EQ(px[0], 200);
                EXPECT_EQ(px[1], 100);
                EXPECT_EQ(px[2], 40);
            }
        }
    }
}

// Later shapes go over earlier ones; a shape's colour is weighted by its
// coverage alone, its alpha only decides what shows through.
TEST(RekordboxRaster, ShapesBlendInOrder) {
    const Pixels p = draw({Rectangle{0.0f, 0.0f, 1.0f, 4.0f, Rgba{255, 0, 0, 255}},
                           Rectangle{0.0f, 1.0f, 0.5f, 2.0f, Rgba{0, 0, 255, 128}}},
                          1, 4, 4.0);
    // Row 1: first fully covered, second at coverage 0.5.
    const double t = 1.0 - 128.0 * 0.5 / 255.0;
    const float red = static_cast<float>(255.0 * t);
    const float blue = static_cast<float>(255.0 * 0.5);
    const float alpha = static_cast<float>(128.0 * 0.5 + t * 255.0);
    const std::uint8_t* px = p.at(0, 1);
    EXPECT_EQ(px[0], static_cast<int>(std::trunc(red * 255.0 / alpha)));
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], static_cast<int>(std::trunc(blue * 255.0 / alpha)));
    EXPECT_EQ(px[3], 255);
    // Rows 0 and 2 lie outside the blue rectangle, so they stay pure red.
    EXPECT_EQ(p.at(0, 0)[0], 255);
    EXPECT_EQ(p.at(0, 2)[2], 0);

    // The other way round the opaque shape hides the first.
    const Pixels q = draw({Rectangle{0.0f, 1.0f, 1.0f, 2.0f, Rgba{0, 0, 255, 128}},
                           Rectangle{0.0f, 0.0f, 1.0f, 4.0f, Rgba{255, 0, 0, 255}}},
                          1, 4, 4.0);
    // The opaque red drawn last replaces the half-transparent blue completely.
    EXPECT_EQ(q.at(0, 1)[0], 255);
    EXPECT_EQ(q.at(0, 1)[2], 0);
}

TEST(RekordboxRaster, MeshRunsFromTheCentreColourToTheEdges) {
    const Rgba centre{200, 100, 50, 255};
    const Rgba edge{100, 50, 25, 128};
    // The centre pair sits at y 4 and the edge pairs at y 0 and y 10, with x from 1 to 2, so only
    // column 1 is covered.
    const Mesh mesh{{Vertex{1, 4, centre}, Vertex{2, 4, centre}, Vertex{1, 0, edge}, Vertex{2, 0, edge},
                     Vertex{1, 10, edge}, Vertex{2, 10, edge}},
                    {2, 3, 1, 2, 1, 0, 0, 1, 5, 0, 5, 4}};
    const Pixels p = draw({mesh}, 3, 10, 10.0);
    for (std::uint32_t y = 0; y < 10; ++y) {
        const double ym = y + 0.5;
        // Sampled at the pixel centre, u is the fraction of the way from the centre to the edge:
        // out of 4 units above and 6 below. Example: row 0 gives u = 3.5 / 4 = 0.875 and alpha ≈
        // 143.9, so 144 is expected.
        const double u = ym < 4 ? (4 - ym) / 4 : (ym - 4) / 6;
        auto mixed = [&](double a, double b) { return static_cast<float>(a + (b - a) * u); };
        const float alpha = mixed(255, 128);
        const std::uint8_t* px = p.at(1, y);
        EXPECT_EQ(px[3], static_cast<int>(std::round(alpha))) << y;
        // Colour is interpolated linearly, then divided by the interpolated alpha and truncated,
        // just like blended shapes.
        EXPECT_EQ(px[0], static_cast<int>(std::trunc(mixed(200, 100) * 255.0 / alpha))) << y;
        EXPECT_EQ(px[1], static_cast<int>(std::trunc(mixed(100, 50) * 255.0 / alpha))) << y;
        EXPECT_EQ(px[2], static_cast<int>(std::trunc(mixed(50, 25) * 255.0 / alpha))) << y;
        EXPECT_EQ(p.at(0, y)[3], 0);
        EXPECT_EQ(p.at(2, y)[3], 0);
    }
}

TEST(RekordboxRaster, ShapesBeyondTheImageAreClipped) {
    // The first rectangle reaches past the left, top and bottom edges and is clipped to half of
    // column 0 at full height. The second reaches past the right edge and covers only row 1 of
    // column 2.
    const Pixels p = draw({Rectangle{-3.0f, -50.0f, 0.5f, 100.0f, Rgba{10, 20, 30, 255}},
                           Rectangle{2.0f, 1.0f, 9.0f, 2.0f, Rgba{90, 90, 90, 255}}},
                          3, 4, 4.0);
    for (std::uint32_t y = 0; y < 4; ++y) {
        // 0.5 × 255 = 127.5 rounds to 128.
        EXPECT_EQ(p.at(0, y)[3], 128) << y;  // half a column wide
        EXPECT_EQ(p.at(0, y)[0], 10);
    }
    EXPECT_EQ(p.at(2, 1)[3], 255);
    EXPECT_EQ(p.at(2, 0)[3], 0);
}

TEST(RekordboxRaster, GreyUsesLuminance) {
    const Pixels p = draw({Rectangle{0.0f, 0.0f, 1.0f, 1.0f, Rgba{200, 100, 40, 255}}}, 1, 1, 1.0, true);
    // Rec. 709 luminance weights, truncated: 42.52 + 71.52 + 2.888 ≈ 116.9 gives 116.
    const int luma = static_cast<int>(std::trunc(0.2126 * 200 + 0.7152 * 100 + 0.0722 * 40));
    EXPECT_EQ(p.at(0, 0)[0], luma);
    EXPECT_EQ(p.at(0, 0)[1], luma);
    EXPECT_EQ(p.at(0, 0)[2], luma);
}

// Scratch is reused between renders of different sizes without leaving
// anything behind.
TEST(RekordboxRaster, ScratchCarriesNothingOver) {
    RasterScratch scratch;
    std::vector<std::uint8_t> first, second, fresh;
    // A larger all-white render fills the scratch first. The smaller render after it must match,
    // byte for byte, one made with an unused scratch.
    raster(std::vector<Shape>{Rectangle{0, 0, 5, 20, Rgba{255, 255, 255, 255}}}, 5, 20, false, 20.0, scratch, first);
    const std::vector<Shape> small{Rectangle{1, 1, 2, 2, Rgba{1, 2, 3, 255}}};
    raster(small, 3, 7, false, 7.0, scratch, second);
    RasterScratch clean;
    raster(small, 3, 7, false, 7.0, clean, fresh);
    EXPECT_EQ(second, fresh);
}

}  // namespace
}  // namespace kv::rekordbox

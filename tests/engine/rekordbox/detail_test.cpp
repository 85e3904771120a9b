// Shapes of the BLUE and RGB styles from a real analysis.
#include "engine/engines/rekordbox/detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "support/signals.h"
#include "tests/engine/rekordbox/push_helpers.h"

namespace kv::rekordbox {
namespace {

// Sample rate for every analysis here, so pushing kRate frames gives one second of audio.
constexpr std::uint32_t kRate = 44100;

// Builds fresh detail and PCM sources over the same analysis for each call, and returns the shapes
// detail_source writes for one style and request.
std::vector<Shape> shapes_of(const Analysis& a, int style, const DetailRequest& request) {
    std::vector<Shape> shapes;
    detail_source(DetailSource(a), style, PcmSource(a), request, shapes);
    return shapes;
}

// Before any non-zero sample the bars come from the entries alone: height 0
// gives half a height of one unit, in the silence colours.
TEST(RekordboxDetail, BeforeSignalBarsAreOneUnitEachSide) {
    Analysis a(kRate);
    kvtest::push_silence(a, kRate);
    // The fields are start and span in seconds, then columns and scale. A 0.5 s span at 150
    // entries per second holds 75 entries. With scale 100 the centre is 50, so one unit each side
    // gives the expected 49 and 51.
    const DetailRequest coarse{0.0f, 0.5f, 40, 100.0};  // fewer columns than entries
    const DetailRequest fine{0.0f, 0.5f, 200, 100.0};   // more columns than entries: interpolated
    // Both column counts must give the same one-unit bars, whether a column pools several entries
    // or several columns share one entry.
    for (const DetailRequest& r : {coarse, fine}) {
        const auto blue = shapes_of(a, kBlueStyle, r);
        ASSERT_EQ(blue.size(), r.columns);
        for (std::uint32_t e = 0; e < r.columns; ++e) {
            const auto& rect = std::get<Rectangle>(blue[e]);
            // Column e covers exactly [e, e + 1) in x, whatever the request's span.
            EXPECT_EQ(rect.x0, static_cast<float>(e));
            EXPECT_EQ(rect.x1, static_cast<float>(e + 1));
            EXPECT_EQ(rect.y0, 49.0f);
            EXPECT_EQ(rect.y1, 51.0f);
            // This silence colour is the blue-style colour of the largest whiteness field, 7: 40 +
            // 200 = 240 and 92 + 152 = 244 (see the formula in ColoursPoolOverEntries).
            EXPECT_EQ(rect.colour, (Rgba{240, 244, 255, 255})) << e;
        }
        const auto rgb = shapes_of(a, kRgbStyle, r);
        ASSERT_EQ(rgb.size(), r.columns);
        // Column 3 stands for every column, since all are silent. Its mesh has a white centre row
        // at y 50 and half-alpha grey edges one unit above and below.
        const auto& mesh = std::get<Mesh>(rgb[3]);
        const Rgba white{255, 255, 255, 255};
        const Rgba faded{128, 128, 128, 128};
        const Vertex expected[6] = {{3, 50, white}, {4, 50, white}, {3, 49, faded},
                                    {4, 49, faded}, {3, 51, faded}, {4, 51, faded}};
        for (int v = 0; v < 6; ++v) {
            EXPECT_EQ(mesh.vertices[v].x, expected[v].x) << v;
            EXPECT_EQ(mesh.vertices[v].y, expected[v].y) << v;
            EXPECT_EQ(mesh.vertices[v].colour, expected[v].colour) << v;
        }
        // Triangles (2,3,1) and (2,1,0) fill from the upper edge row to the centre, and (0,1,5)
        // and (0,5,4) fill from the centre to the lower edge row.
        EXPECT_EQ(mesh.triangles, (std::array<std::uint8_t, 12>{2, 3, 1, 2, 1, 0, 0, 1, 5, 0, 5, 4}));
    }
}

// With signal, each bar spans the real extent: 64 % of the half height at
// full scale, plus one unit each side; silence after audio keeps 1 unit.
TEST(RekordboxDetail, BarsFollowTheAudioExtent) {
    Analysis a(kRate);
    std::vector<float> audio;
    // One second in thirds: full level, half level, then silence. The sign alternates each frame
    // so the positive and negative extents both reach the level.
    for (std::uint32_t f = 0; f < kRate; ++f) {
        const float level = f < kRate / 3 ? 1.0f : (f < 2 * kRate / 3 ? 0.5f : 0.0f);
        const float s = f % 2 ? level : -level;
        audio.push_back(s);
        audio.push_back(s);
    }
    kvtest::push_stereo(a, audio);
    const double scale = 250.0;
    const double half = scale / 2.0;
    // 90 columns over one second gives 30 columns per third. The regions below stop short of the
    // boundary columns 29 to 31 and 59 to 61.
    const auto shapes = shapes_of(a, kBlueStyle, DetailRequest{0.0f, 1.0f, 90, scale});
    ASSERT_EQ(shapes.size(), 90u);
    struct Region {
        std::uint32_t first_column, last_column;
        double level;
    } regions[] = {{1, 28, 1.0}, {32, 58, 0.5}, {62, 86, 0.0}};
    for (const Region& r : regions) {
        for (std::uint32_t e = r.first_column; e <= r.last_column; ++e) {
            const auto& rect = std::get<Rectangle>(shapes[e]);
            // Worked numbers with half = 125: full level gives 125 - 80 - 1 = 44 and 206; half
            // level gives 84 and 166; silence gives 124 and 126.
            ASSERT_EQ(rect.y0, static_cast<float>(half - r.level * half * 0.64 - 1.0)) << e;
            ASSERT_EQ(rect.y1, static_cast<float>(half + r.level * half * 0.64 + 1.0)) << e;
        }
    }
}

// Columns past the newest entry get no shape; a column's colour is the
// truncated mean over its entries.
TEST(RekordboxDetail, ColoursPoolOverEntries) {
    Analysis a(kRate);
    kvtest::push_stereo(a, kvtest::music_like(kRate, kRate * 2));
    const DetailSource detail(a);
    // A 2 s span at 150 entries per second is 300 entries over 107 columns.
    const DetailRequest request{0.25f, 2.0f, 107, 180.0};  // about 2.8 entries per column
    for (int style : {kBlueStyle, kRgbStyle}) {
        const auto shapes = shapes_of(a, style, request);
        // n is how many entries the source holds for this style. Any column whose first entry
        // index is n or more produces no shape.
        const std::int64_t n = static_cast<std::int64_t>(detail.count(style));
        std::size_t next = 0;
        for (std::uint32_t e = 0; e < request.columns; ++e) {
            // Column e covers seconds [g, f), which maps to entries [i, j). j is raised to at
            // least i + 1, so every column reads one entry or more. Example: e = 0 gives g = 0.25,
            // so i = 37, and f ≈ 0.2687, so j = 40.
            const float g = static_cast<float>(e) / 107.0f * request.span + request.start;
            const float f = static_cast<float>(e + 1) / 107.0f * request.span + request.start;
            const std::int64_t i = static_cast<std::int64_t>(std::floor(g * 150.0f));
            const std::int64_t j = std::max(static_cast<std::int64_t>(std::floor(f * 150.0f)), i + 1);
            if (i >= n) continue;
            ASSERT_LT(next, shapes.size());
            // Skipped columns leave no shape, so shapes are indexed by their own counter rather
            // than by e.
            const auto& rect = std::get<Rectangle>(shapes[next++]);
            ASSERT_EQ(rect.x0, static_cast<float>(e));
            double sum[4] = {};
            // A column that straddles the newest entry averages only the entries that are held.
            const std::int64_t end = std::min(n, j);
            for (std::int64_t k = i; k < end; ++k) {
                if (style == kRgbStyle) {
                    // RGB word: red is read from bit 13 upward, green and blue are 3-bit fields at
                    // bits 10 and 7, and each field value is scaled by 255 / 7.
                    const unsigned w = *detail.rgb(static_cast<std::uint64_t>(k));
                    sum[0] += (w >> 13) * 255.0 / 7.0;
                    sum[1] += ((w >> 10) & 7) * 255.0 / 7.0;
                    sum[2] += ((w >> 7) & 7) * 255.0 / 7.0;
                } else {
                    // The top bits after the shift blend from (40, 92, 255) at 0 to (240, 244,
                    // 255) at 7; blue stays 255.
                    const unsigned w = *detail.blue(static_cast<std::uint64_t>(k)) >> 5;
                    sum[0] += 40.0 + 200.0 * w / 7.0;
                    sum[1] += 92.0 + 152.0 * w / 7.0;
                    sum[2] += 255.0;
                }
                sum[3] += 255.0;
            }
            const double count = static_cast<double>(end - i);
            // static_cast<int> truncates, matching a truncated rather than rounded mean.
            EXPECT_EQ(rect.colour.red, static_cast<int>(sum[0] / count)) << style << " column " << e;
            EXPECT_EQ(rect.colour.green, static_cast<int>(sum[1] / count)) << style << " column " << e;
            EXPECT_EQ(rect.colour.blue, static_cast<int>(sum[2] / count)) << style << " column " << e;
            EXPECT_EQ(rect.colour.alpha, 255);
        }
        EXPECT_EQ(next, shapes.size());
        std::set<std::uint32_t> colours;
        for (const Shape& s : shapes) {
            const Rgba c = std::get<Rectangle>(s).colour;
            colours.insert(c.red << 16 | c.green << 8 | c.blue);
        }
        EXPECT_GT(colours.size(), 5u) << "the music varies the colour";
        // The request runs from 0.25 s to 2.25 s over 2 s of audio. The last quarter second, about
        // 13 columns, has no entries.
        EXPECT_LT(shapes.size(), 107u);  // the last columns lie past the audio
        EXPECT_GT(shapes.size(), 80u);
    }
}

}  // namespace
}  // namespace kv::rekordbox

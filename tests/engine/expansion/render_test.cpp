// Drawing of modes 10 to 12 from the expansion histories, checked against
// direct per-column evaluations and hand-worked pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/engines/expansion/alpha_lut.h"
#include "engine/engines/expansion/bars.h"
#include "engine/expansion.h"
#include "engine/processor.h"
#include "engine/expansion/support.h"
#include "support/signals.h"

namespace kv::expansion {
namespace {

using kvtest::byte_of;
using kvtest::Pixels;

Pixels render(Expansion& e, std::uint32_t mode, std::int64_t first_column, std::uint32_t zoom, std::uint32_t width,
              std::uint32_t height, double scale) {
    std::vector<std::uint8_t> image;
    // Renders straight from the Expansion with its rate's record_frames, checks the RGBA size and
    // wraps the bytes for pixel access.
    e.render(mode, first_column, zoom, width, scale, height, record_frames(e.rate), image);
    EXPECT_EQ(image.size(), std::size_t{width} * height * 4);
    return Pixels{width, height, image};
}

TEST(ExpansionRender, AlphaTableAddsInLinearLight) {
    // Entry a x 256 + v is (a^2.2 + v^2.2)^(1/2.2), truncated and capped at 255, which is addition
    // in linear light.
    const AlphaLut& lut = alpha_lut();
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(lut[v], v);            // adding to black
        EXPECT_EQ(lut[v * 256], v);      // adding black
        EXPECT_EQ(lut[v * 256 + 255], 255);
    }
    EXPECT_EQ(lut[124 * 256 + 124], 169);  // 124 x 2^(1/2.2)
    EXPECT_EQ(lut[66 * 256 + 66], 90);
    EXPECT_EQ(lut[100 * 256 + 50], 109);   // (100^2.2 + 50^2.2)^(1/2.2) = 109.4
    EXPECT_EQ(lut[200 * 256 + 180], 255);  // 260.8, limited
}

TEST(ExpansionRender, AlphaTableIsBuiltOnceUnderConcurrentFirstUse) {
    // ctest runs each test in its own process, so this is the first use.
    std::vector<const AlphaLut*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = &alpha_lut(); });
    for (std::thread& t : threads) t.join();
    for (const AlphaLut* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ((*seen[0])[124 * 256 + 124], 169);
}

TEST(ExpansionRender, BarColumnsReachPeakAndRms) {
    const std::uint32_t height = 100;
    // Distance of row y's centre from the image centre, 0 to 1: at height 100, row 25 is at 0.49
    // and row 40 at 0.19.
    auto distance = [&](std::uint32_t y) { return std::abs((y + 0.5) * 2.0 / height - 1.0); };
    struct Case {
        double peak, rms;
        std::uint32_t first_lit, first_inner;  // rows; symmetric about the centre
    };
    // A peak exactly at a row's distance draws that row.
    for (const Case c : {Case{distance(25), distance(40), 25, 40}, Case{1.0, 0.0, 0, 50}, Case{0.3, 0.3, 35, 35},
                         Case{0.0, 0.0, 50, 50}, Case{distance(25) - 1e-12, 2.0, 26, 26}}) {
        // Row 35 has distance 0.29 and row 34 has 0.31, so a peak and rms of 0.3 both start at row
        // 35. A peak 1e-12 below row 25's distance starts one row later, and an rms above the peak
        // still colours only the drawn rows.
        Pixels image = Pixels::black(3, height);
        std::vector<double> distances;
        bar_distances(height, distances);
        // Only column 1 of a three-wide image is drawn; columns 0 and 2 must stay black.
        draw_bar_column(image.bytes.data(), 3, distances, 1, RgbBytes{200, 100, 0}, c.peak, c.rms);
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint32_t edge = std::min(y, height - 1 - y);
            const std::uint8_t* px = image.at(1, y);
            std::array<int, 3> want{0, 0, 0};
            if (edge >= c.first_inner) {
                want = {210, 128, 46};  // c x 0.82 + 45.9
            } else if (edge >= c.first_lit) {
                want = {200, 100, 0};
            }
            ASSERT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), want) << c.peak << " row " << y;
            ASSERT_EQ(px[3], 255);
            ASSERT_EQ(image.at(0, y)[0] + image.at(2, y)[0], 0);
        }
    }
}

TEST(ExpansionRender, BarColumnsDrawEveryRowWithinPeakAndRmsAtAnyHeight) {
    // Every row is drawn exactly when its own distance is within the peak,
    // inner exactly when also within the rms: odd and even heights, limits
    // on a row's distance and one step either side of it, out of range and NaN.
    const double nan = std::nan("");
    // Heights 1 and 2 give the smallest grids, and the odd and even pairs test the centre rows.
    for (const std::uint32_t height : {1u, 2u, 3u, 7u, 100u, 101u, 250u, 251u}) {
        std::vector<double> distances;
        bar_distances(height, distances);
        std::vector<double> limits{0.0, -1.0, 1.0, 2.0, nan, 1e-300};
        for (const std::uint32_t y : {0u, 1u, height / 3, height / 2, height - 1}) {
            if (y >= height) continue;
            const double d = distances[y];
            limits.insert(limits.end(), {d, std::nextafter(d, 0.0), std::nextafter(d, 2.0)});
        }
        for (const double peak : limits) {
            for (const double rms : limits) {
                Pixels image = Pixels::black(3, height);
                draw_bar_column(image.bytes.data(), 3, distances, 1, RgbBytes{200, 100, 0}, peak, rms);
                int wrong = 0;
                for (std::uint32_t y = 0; y < height; ++y) {
                    const double d = distances[y];
                    std::array<int, 3> want{0, 0, 0};
                    // A row is drawn only when the peak is positive and reaches its distance; NaN
                    // fails both comparisons and draws nothing.
                    if (peak > 0.0 && peak >= d) want = rms >= d ? std::array<int, 3>{210, 128, 46} : std::array<int, 3>{200, 100, 0};
                    const std::uint8_t* px = image.at(1, y);
                    wrong += (std::array<int, 3>{px[0], px[1], px[2]}) != want || px[3] != 255;
                    wrong += image.at(0, y)[0] + image.at(2, y)[0] != 0;
                }
                EXPECT_EQ(wrong, 0) << "height " << height << ", peak " << peak << ", rms " << rms;
            }
        }
    }
}

TEST(ExpansionRender, LevelReferencesComeFromTheLoudestBlocks) {
    struct Case {
        std::vector<std::pair<int, std::uint32_t>> counts;  // level, blocks (low band)
        int level;                                          // expected percentile level
    };
    // The running count from the top must exceed 0.8 % strictly.
    const Case cases[] = {{{}, 0},
                          {{{100, 1000}}, 100},
                          {{{200, 8}, {50, 992}}, 50},
                          {{{200, 9}, {50, 991}}, 200},
                          {{{255, 1}, {3, 99}}, 255},
                          {{{6, 10}}, 6}};
    // For 1000 blocks 0.8 % is 8: eight blocks at level 200 do not exceed it, so the level falls
    // to 50, while nine do. Level 6 gives 2 (6/255)^2 = 0.0011, which is below the 0.002 floor.
    for (const Case& c : cases) {
        Three three;
        // Counts are set directly in the low band; the other bands stay empty.
        for (const auto& [level, n] : c.counts) three.counts[0][level] = n;
        const double fraction = c.level / 255.0;
        EXPECT_EQ(three.peaks()[0], std::max(0.002, 2 * fraction * fraction)) << c.level;
        EXPECT_EQ(three.peaks()[1], 0.002);
    }
}

// ---- Direct per-column evaluations of the three modes ----

struct Columns {
    // First column, frames per column, frames pushed, and oldest retained frame.
    std::int64_t first;
    double spc;
    std::uint64_t total, oldest;
    // Frames [w, k) of column x clipped to the history, or w == k when undrawn.
    std::pair<std::uint64_t, std::uint64_t> span(std::uint32_t x) const {
        // Column x covers frames floor((first + x) spc) to floor((first + x + 1) spc).
        const double a = std::floor((first + x) * spc), b = std::floor((first + x + 1) * spc);
        // A column wholly after the newest frame or before the oldest is undrawn.
        if (a >= total || b <= oldest) return {0, 0};
        return {static_cast<std::uint64_t>(std::max(a, double(oldest))),
                static_cast<std::uint64_t>(std::min(b, double(total)))};
    }
};

Columns columns_of(const Expansion& e, std::int64_t first, std::uint32_t zoom) {
    const std::uint64_t history = std::uint64_t{e.rate} * 40;
    // Frames per column are zoom x record_frames / 28; 40 s of frames are retained.
    return {first, zoom * double(record_frames(e.rate)) / 28, e.total, e.total > history ? e.total - history : 0};
}

// The same rule as draw_bar_column: rows within the peak get the outer colour, and rows also
// within the rms get the lightened one.
void bar(Pixels& image, std::uint32_t x, std::array<int, 3> outer, double peak, double rms) {
    if (peak <= 0) return;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const double d = std::abs((y + 0.5) * 2.0 / image.height - 1.0);
        if (d > peak) continue;
        for (int ch = 0; ch < 3; ++ch) image.at(x, y)[ch] = d <= rms ? byte_of(outer[ch] * 0.82 + 45.9) : outer[ch];
    }
}

Pixels three_band_reference(const Expansion& e, std::int64_t first, std::uint32_t zoom, std::uint32_t width,
                            std::uint32_t height) {
    std::array<double, 3> refs{};
    for (int band = 0; band < 3; ++band) {
        std::vector<int> levels;
        for (std::size_t b = 0; b < e.blocks.size(); ++b) {
            if (e.blocks[b].counted) levels.push_back(e.blocks[b].bands[band]);
        }
        std::sort(levels.rbegin(), levels.rend());
        // Truncation equals floor here, since the product is non-negative.
        const std::size_t at = static_cast<std::size_t>(0.008 * levels.size());
        const double j = at < levels.size() ? levels[at] : 0;
        refs[band] = std::max(0.002, 2 * (j / 255) * (j / 255));
    }
    const Columns cols = columns_of(e, first, zoom);
    Pixels image = Pixels::black(width, height);
    for (std::uint32_t x = 0; x < width; ++x) {
        const auto [w, k] = cols.span(x);
        double peak = 0, rms = 0;
        std::array<double, 3> v{};
        // Every finished block that shares a frame with the column.
        for (std::size_t b = 0; b < e.blocks.size(); ++b) {
            const ThreeBin& block = e.blocks[b];
            // A block shares a frame with [w, k) when it starts before k and ends after w, so
            // blocks that reach past the column's edges count too.
            if (w == k || block.start >= k || block.start + 128 <= w) continue;
            peak = std::max(peak, block.peak);
            rms = std::max(rms, block.rms);
            for (int i = 0; i < 3; ++i) {
                // Each band's level relative to its reference, times 1.6 and capped at 1.
                v[i] = std::max(v[i], std::min(1.0, 2 * std::pow(block.bands[i] / 255.0, 2) / refs[i] * 1.6));
            }
        }
        // Each band leads one channel and adds a little to the others.
        bar(image, x, {byte_of(255 * v[0] + 10 * v[1] + 10 * v[2]), byte_of(10 * v[0] + 255 * v[1] + 40 * v[2]),
                       byte_of(10 * v[0] + 50 * v[1] + 255 * v[2])},
            peak, rms);
    }
    return image;
}

Pixels spectral_reference(const Expansion& e, std::int64_t first, std::uint32_t zoom, std::uint32_t width,
                          std::uint32_t height) {
    const Columns cols = columns_of(e, first, zoom);
    Pixels image = Pixels::black(width, height);
    for (std::uint32_t x = 0; x < width; ++x) {
        const auto [w, k] = cols.span(x);
        double peak = 0, rms = 0;
        std::array<int, 3> colour{0, 0, 0};
        // Envelopes sharing a frame with the column, in order.
        for (std::uint64_t i = e.envelopes.dropped(); w < k && i < e.envelopes.end_index(); ++i) {
            if (i * e.hop >= k || (i + 1) * e.hop <= w) continue;
            // The stream-A colour whose window centre 256 (c + 1) is nearest.
            const double centre = (i + 0.5) * e.hop;
            const std::int64_t c = std::max<std::int64_t>(0, std::llround((centre - 256) / 256));
            // An envelope whose colour is not yet made, or already dropped, adds neither peak nor
            // rms.
            if (c < static_cast<std::int64_t>(e.band_colors.dropped()) ||
                c >= static_cast<std::int64_t>(e.band_colors.end_index())) {
                continue;
            }
            const Envelope& env = *e.envelopes.get(i);
            // Strictly louder only: a tie keeps the earlier colour.
            if (env.peak > peak) {
                peak = env.peak;
                const auto& rgb = e.band_colors.get(static_cast<std::uint64_t>(c))->rgb;
                colour = {rgb[0], rgb[1], rgb[2]};
            }
            // The rms is the maximum over every contributing envelope, whichever one set the
            // colour.
            rms = std::max(rms, env.rms);
        }
        bar(image, x, colour, peak, rms);
    }
    return image;
}

// Linear-light addition, by the alpha table's formula.
int add_light(int a, int v) {
    return static_cast<int>(std::min(255.0, std::pow(std::pow(a, 2.2) + std::pow(v, 2.2), 1 / 2.2)));
}

Pixels density_reference(const Expansion& e, const std::vector<float>& input, std::int64_t first,
                         std::uint32_t zoom, std::uint32_t width, std::uint32_t height, double display_scale) {
    Pixels image = Pixels::black(width, height);
    // At height 250 and scale 250: s = 1, 142 grid rows and a brush of 2 columns.
    const double s = height / display_scale;
    const int rows = static_cast<int>(std::min<double>(height, 1000.0 / 7.0 * s));
    const int brush = static_cast<int>(std::ceil(1.2 * s));
    const Columns cols = columns_of(e, first, zoom);
    std::vector<std::vector<int>> grid(rows, std::vector<int>(width, 0));
    for (std::uint32_t x = 0; x < width; ++x) {
        const auto [w, k] = cols.span(x);
        std::vector<int> count(rows, 0);
        for (std::uint64_t i = w; i < k; ++i) {
            for (const float v : {input[2 * i], input[2 * i + 1]}) {
                // A sample maps into the middle 0.7 of the grid: 0.5 at 142 rows gives 0.5 x 0.7 x
                // 71 + 71 = 95.85, row 95; -0.5 gives row 46.
                const double at = std::clamp<double>(v, -1, 1) * 0.7 * rows * 0.5 + rows * 0.5;
                // The first and last grid rows are never hit.
                ++count[static_cast<int>(std::clamp(at, 1.0, rows - 2.0))];
            }
        }
        int lo = 0, hi = rows - 1;
        while (lo < rows && count[lo] == 0) ++lo;
        // An undrawn or empty column adds nothing.
        if (lo == rows) continue;
        while (count[hi] == 0) --hi;
        const double n = double(k - w);
        for (int r = lo; r <= hi; ++r) {
            // Every row between the lowest and highest hit is drawn; an empty row counts as 0.3,
            // and no count exceeds the frame count. Silence puts 2n samples in one row: min(n, 2n)
            // x 10 x 1 / n = 10.
            const double h = std::min(n, std::max(0.3, double(count[r]))) * 10 * (hi - lo + 1) / (n * s);
            // 70 x 10^(1/4) = 124.5, truncated to 124 when stored.
            const double intensity = std::min(255.0, 70 * std::pow(h, 0.25));
            for (int i = 0; i < brush; ++i) {
                const int c = static_cast<int>(x) - brush / 2 + i;
                if (c < 0 || c >= static_cast<int>(width)) continue;
                double weight = 1;
                // A brush of 2 paints columns x - 1 and x at weight 1; from 3 up, the edge columns
                // weigh 0.75 and the centre 1.5.
                if (brush >= 3) weight = (i == 0 || i == brush - 1) ? 0.75 : c == static_cast<int>(x) ? 1.5 : 1;
                // Overlapping brushes add in linear light.
                grid[r][c] = add_light(grid[r][c], static_cast<int>(std::min(255.0, weight * intensity)));
            }
        }
    }
    for (std::uint32_t x = 0; x < width; ++x) {
        // Without any stream-B colour the tint is a flat 0.2.
        std::array<double, 3> tint{0.2, 0.2, 0.2};
        if (!e.tint_colors.empty()) {
            const std::int64_t c =
                static_cast<std::int64_t>(std::floor(((first + x + 0.5) * cols.spc - 128) / 256));
            const std::int64_t lo = e.tint_colors.dropped(), hi = e.tint_colors.end_index() - 1;
            std::array<int, 3> sum{};
            // Four colours, c - 1 to c + 2, each clamped into the retained range, summed, divided
            // by 255 x 3.5 and capped at 1.
            for (std::int64_t i = c - 1; i <= c + 2; ++i) {
                const auto& rgb = e.tint_colors.get(static_cast<std::uint64_t>(std::clamp(i, lo, hi)))->rgb;
                for (int ch = 0; ch < 3; ++ch) sum[ch] += rgb[ch];
            }
            for (int ch = 0; ch < 3; ++ch) tint[ch] = std::min(1.0, sum[ch] / 255.0 / 3.5);
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            // Output row y reads grid row (y + 0.5) x 0.7 rows / height + 0.15 rows: at height 250
            // with 142 rows, row 0 reads grid row 21 and row 249 reads grid row 120.
            const int g = std::min(rows - 1, static_cast<int>((y + 0.5) * 0.7 * rows / height + 0.15 * rows));
            // Truncated product of tint and grid value.
            for (int ch = 0; ch < 3; ++ch) image.at(x, y)[ch] = static_cast<int>(tint[ch] * grid[g][x]);
        }
    }
    return image;
}

void expect_same(const Pixels& got, const Pixels& want, const char* what) {
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    std::size_t differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < got.bytes.size(); ++i) {
        // Counts every differing byte and keeps the first, which is reported as x and y.
        if (got.bytes[i] != want.bytes[i] && differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << what << ": first at x " << (first / 4) % got.width << ", y "
                             << (first / 4) / got.width << ": " << int(got.bytes[first]) << " vs "
                             << int(want.bytes[first]);
}

// 42 s of music at 48000 Hz, so the oldest 2 s have left the history.
class ExpansionRenderReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Built once for the whole suite: 42 s plus 333 frames at 48000 Hz.
        input_ = new std::vector<float>(kvtest::music_like(48000, 48000 * 42 + 333));
        expansion_ = new Expansion(48000);
        kvtest::push_stereo(*expansion_, *input_);
    }
    static void TearDownTestSuite() {
        delete expansion_;
        delete input_;
    }

    struct View {
        std::int64_t first_column;
        std::uint32_t zoom, width, height;
        double scale;
        bool partly_drawn;  // else the whole view lies before the retained window
    };
    // Views over the start of the window, the live edge and before the stream.
    std::vector<View> views() const {
        const Expansion& e = *expansion_;
        std::vector<View> out;
        for (std::uint32_t zoom : {1u, 4u, 16u}) {
            const double spc = zoom * double(record_frames(e.rate)) / 28;
            // First column whose frames are still retained; the view starts five columns earlier,
            // so its left part is undrawn.
            const std::int64_t oldest_column = static_cast<std::int64_t>((e.total - 48000 * 40) / spc);
            const std::int64_t newest_column = static_cast<std::int64_t>(e.total / spc);
            out.push_back({oldest_column - 5, zoom, 64, 80, 80, true});
            // Starts sixty columns before the newest, so the last few of its 64 columns lie past
            // the newest frame.
            out.push_back({newest_column - 60, zoom, 64, 101, 63, true});
        }
        // Columns -30 to 29: none of their frames is retained.
        out.push_back({-30, 1, 60, 90, 90, false});
        return out;
    }

    static std::vector<float>* input_;
    static Expansion* expansion_;
};
std::vector<float>* ExpansionRenderReference::input_ = nullptr;
Expansion* ExpansionRenderReference::expansion_ = nullptr;

std::uint32_t lit_columns(const Pixels& image) {
    std::uint32_t lit = 0;
    for (std::uint32_t x = 0; x < image.width; ++x) {
        bool any = false;
        for (std::uint32_t y = 0; y < image.height && !any; ++y) any = image.at(x, y)[0] | image.at(x, y)[1] | image.at(x, y)[2];
        lit += any;
    }
    return lit;
}

TEST_F(ExpansionRenderReference, CustomV1MatchesBlocksByColumn) {
    for (const View v : views()) {
        const Pixels got = render(*expansion_, 10, v.first_column, v.zoom, v.width, v.height, v.scale);
        if (v.partly_drawn) {
            // Partly drawn views light more than a third of their columns, but not all of them.
            EXPECT_GT(lit_columns(got), v.width / 3);
            EXPECT_LT(lit_columns(got), v.width);
        } else {
            EXPECT_EQ(lit_columns(got), 0u);
        }
        expect_same(got, three_band_reference(*expansion_, v.first_column, v.zoom, v.width, v.height), "mode 10");
    }
}

TEST_F(ExpansionRenderReference, SpectralSixBandTakesTheLoudestEnvelopesColour) {
    for (const View v : views()) {
        const Pixels got = render(*expansion_, 11, v.first_column, v.zoom, v.width, v.height, v.scale);
        expect_same(got, spectral_reference(*expansion_, v.first_column, v.zoom, v.width, v.height), "mode 11");
    }
}

TEST_F(ExpansionRenderReference, DensityPlotCountsEverySample) {
    for (const View v : views()) {
        const Pixels got = render(*expansion_, 12, v.first_column, v.zoom, v.width, v.height, v.scale);
        expect_same(got, density_reference(*expansion_, *input_, v.first_column, v.zoom, v.width, v.height, v.scale),
                    "mode 12");
    }
    // A display scale below the height widens the brush and the grid.
    for (const double scale : {125.0, 70.0}) {
        // 80 columns before the newest column at zoom 1, so all 50 columns hold data.
        const std::int64_t first = static_cast<std::int64_t>(expansion_->total / (record_frames(48000) / 28.0)) - 80;
        const Pixels got = render(*expansion_, 12, first, 1, 50, 250, scale);
        expect_same(got, density_reference(*expansion_, *input_, first, 1, 50, 250, scale), "mode 12 scaled");
    }
}

// ---- Hand-worked pictures ----

TEST(ExpansionRender, DensityOfConstantSignals) {
    struct Case {
        float left, right;
        std::vector<std::pair<std::uint32_t, int>> grid_rows;  // grid row, expected pixel value
    };
    // Height 250 at scale 1: 142 grid rows, brush of 2 columns, so an inner
    // column holds its own intensity added to its right neighbour's. Mono is
    // silent, so the tint is stream B's grey 48: 4 x 48 / 255 / 3.5 = 0.2151.
    const Case cases[] = {
        // Silence: row trunc(142 / 2) at 70 x 10^(1/4) -> 124; 124 (+) 124 = 169; 169 x 0.2151 = 36.
        {0.0f, 0.0f, {{71, 36}}},
        // +0.5 and -0.5 fill rows 95 and 46 (intensity 255, 54 after the tint);
        // the 48 rows between get the floor count: 70 x (0.3 x 500 / n)^(1/4) -> 66,
        // 66 (+) 66 = 90, x 0.2151 = 19.
        {0.5f, -0.5f, {{95, 54}, {46, 54}, {47, 19}, {70, 19}, {94, 19}}},
    };
    for (const Case& c : cases) {
        Expansion e(44100);
        // One second of a constant frame.
        for (int i = 0; i < 44100; ++i) e.push(c.left, c.right);
        const Pixels image = render(e, 12, 20, 1, 100, 250, 250.0);
        for (std::uint32_t y = 0; y < 250; ++y) {
            // The grid row that output row y reads, as in density_reference.
            const std::uint32_t g = static_cast<std::uint32_t>((y + 0.5) * 0.7 * 142 / 250 + 0.15 * 142);
            int want = 0;
            for (const auto& [row, value] : c.grid_rows) {
                if (row == g) want = value;
            }
            // In the split case every grid row strictly between 46 and 95 holds the floor count.
            if (c.grid_rows.size() > 1 && g > 46 && g < 95) want = 19;
            // Columns 10, 23, ..., 88, away from the image edges where a brush is cut off.
            for (std::uint32_t x = 10; x < 90; x += 13) {
                ASSERT_EQ(image.at(x, y)[0], want) << "row " << y << " grid row " << g << " column " << x;
                ASSERT_EQ(image.at(x, y)[1], want);
                ASSERT_EQ(image.at(x, y)[2], want);
            }
        }
    }
}

TEST(ExpansionRender, DensityIsBlackWhenTheGridWouldBeTooSmall) {
    Expansion e(44100);
    kvtest::push_stereo(e, kvtest::music_like(44100, 20000));
    // A scale above the height (the processor refuses it) gives s < 1.
    const Pixels image = render(e, 12, 0, 1, 50, 63, 64.0);
    EXPECT_EQ(image.bytes, Pixels::black(50, 63).bytes);
    // With the scale equal to the height, the picture is not black.
    const Pixels fine = render(e, 12, 0, 1, 50, 63, 63.0);
    EXPECT_NE(fine.bytes, Pixels::black(50, 63).bytes);
}

TEST(ExpansionRender, TintAveragesFourStreamBColours) {
    Expansion e(44100);
    // Before any stream-B colour the tint is 0.2.
    EXPECT_EQ(e.tint(1000.0).red, 0.2);  // nothing yet
    // 384 frames make the first stream-B colour.
    for (int i = 0; i < 384; ++i) e.push(0.0f, 0.0f);
    ASSERT_EQ(e.tint_colors.size(), 1u);
    // One colour (48) counted four times: 4 x 48 / 255 / 3.5.
    for (double position : {-1e9, 0.0, 5000.0, std::nan("")}) {
        EXPECT_DOUBLE_EQ(e.tint(position).green, 4 * 48 / 255.0 / 3.5) << position;
    }
}

TEST(ExpansionRender, SpectralEqualPeaksKeepTheFirstColour) {
    // A sweeping quiet tone with one sample of exactly 0.5 in every envelope:
    // all envelope peaks tie while their colours change.
    const std::uint32_t rate = 44100;
    std::vector<float> input(std::size_t{rate} * 2 * 2);
    for (std::size_t i = 0; i < input.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        // One sample of 0.5 at offset 77 of each 160-frame hop, the envelope length at 44100 Hz.
        const float v = i % 160 == 77 ? 0.5f : static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 400 * t * (1 + 4 * t)));
        input[2 * i] = input[2 * i + 1] = v;
    }
    Expansion e(rate);
    kvtest::push_stereo(e, input);
    // First column 10 at zoom 16, 20 columns wide.
    const Pixels got = render(e, 11, 10, 16, 20, 64, 64.0);
    expect_same(got, spectral_reference(e, 10, 16, 20, 64), "mode 11 ties");
    // Column 0 starts at frame floor(10 x 16 x 5159 / 28) = 29480, in envelope 184.
    const double centre = (184 + 0.5) * 160;
    const auto& first_colour = e.band_colors.get(static_cast<std::uint64_t>(std::llround((centre - 256) / 256)))->rgb;
    // Row 20 lies between the RMS (about 0.22) and the peak 0.5: outer colour.
    EXPECT_EQ(got.at(0, 20)[0], first_colour[0]);
    EXPECT_EQ(got.at(0, 20)[1], first_colour[1]);
    EXPECT_EQ(got.at(0, 20)[2], first_colour[2]);
}

TEST(ExpansionRender, SpectralColumnsWaitForTheirColour) {
    // Envelopes exist from frame 160, stream-A colours only from frame 512.
    Expansion e(44100);
    // 500 frames make three envelopes but no stream-A colour, which needs 512 frames, so nothing
    // is drawn.
    kvtest::push_stereo(e, kvtest::sine(44100, 500, 1000.0, 0.8));
    ASSERT_EQ(e.envelopes.size(), 3u);
    ASSERT_TRUE(e.band_colors.empty());
    EXPECT_EQ(render(e, 11, 0, 1, 3, 64, 64.0).bytes, Pixels::black(3, 64).bytes);
    // Twelve more frames reach 512 and make the first colour.
    kvtest::push_stereo(e, kvtest::sine(44100, 12, 1000.0, 0.8));
    ASSERT_EQ(e.band_colors.size(), 1u);
    const Pixels image = render(e, 11, 0, 1, 3, 64, 64.0);
    EXPECT_EQ(image.at(0, 32)[1], 255);  // the loud green of 1 kHz
}

}  // namespace
}  // namespace kv::expansion

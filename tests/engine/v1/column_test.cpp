// Mode-1 columns: source entries, row map and pixel shading.
#include "engine/engines/v1/column.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "support/v1_reference.h"

namespace kv::v1::column {
namespace {

// Bins not listed stay zero, and a bin listed twice keeps its last count.
DensityCounts counts_at(std::initializer_list<std::pair<int, std::uint16_t>> bins) {
    DensityCounts c{};
    for (auto [bin, count] : bins) c[bin] = count;
    return c;
}

// Collects the indices of the entries that are not empty, so a case can list exactly which
// positions source filled.
std::set<std::size_t> non_empty(const std::vector<SourceEntry>& entries) {
    std::set<std::size_t> out;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].empty()) out.insert(i);
    return out;
}

// With margin 1, bin b lands in entry b + 1 of 74. Bins 10 and 13 give entries 11 and 14. Entry
// 13, which holds the empty bin 12, is filled from bin 13, while entry 12 stays empty. A lone bin
// 40 fills nothing below it, and the adjacent bins 10 and 11 leave no gap.
TEST(V1Source, EmptyBinBelowAGapTakesTheBinAboveIt) {
    struct Case {
        DensityCounts counts;
        std::set<std::size_t> entries;  // non-empty entries, margin 1
    };
    const Case cases[] = {
        {counts_at({}), {}},
        {counts_at({{40, 3}}), {41}},
        {counts_at({{10, 5}, {11, 6}}), {11, 12}},
        {counts_at({{10, 5}, {13, 6}}), {11, 13, 14}},
        {counts_at({{0, 1}, {2, 1}, {71, 9}}), {1, 2, 3, 71, 72}},
    };
    for (const Case& c : cases) {
        // Without features and with plain false, entries carry counts only and zero colour.
        const auto entries = source(nullptr, c.counts, 1, false);
        ASSERT_EQ(entries.size(), 74u);
        EXPECT_EQ(non_empty(entries), c.entries);
    }
    // The filled entry is a copy of the bin above the gap.
    const auto gap = source(nullptr, counts_at({{10, 5}, {13, 6}}), 1, false);
    // Entry 14 is bin 13 itself and entry 13 is its copy, so both hold count 6. Entry 11 keeps the
    // count of 5 from bin 10.
    EXPECT_EQ(gap[13], gap[14]);
    EXPECT_EQ(gap[14].count, 6);
    EXPECT_EQ(gap[11].count, 5);
}

TEST(V1Source, CountsSaturateAndColourFollowsTheFeatures) {
    FeatureVector features{};
    // Both halves of the feature vector get the same values, 0.2 to 0.9.
    for (std::size_t b = 0; b < 8; ++b) features[b] = features[b + 8] = 0.2f + 0.1f * b;
    const Rgb colour = feature_color(&features, 0, false);
    ASSERT_NE(colour, (Rgb{0, 0, 0}));

    // Counts here are 16-bit but an entry stores one byte, so 256 and 65535 must come out as 255,
    // while 254 and 255 pass through.
    const DensityCounts counts = counts_at({{3, 254}, {4, 255}, {5, 256}, {6, 65535}});
    const auto entries = source(&features, counts, 1, false);
    const std::uint8_t expected_counts[] = {254, 255, 255, 255};
    // Under margin 1, bins 3 to 6 sit at entries 4 to 7, each with the same feature colour.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[4 + i], (SourceEntry{colour.red, colour.green, colour.blue, expected_counts[i]}));
    }
    // `plain` and absent features drop the colour, never the counts.
    EXPECT_EQ(source(&features, counts, 1, true)[4], (SourceEntry{0, 0, 0, 254}));
    EXPECT_EQ(source(nullptr, counts, 1, false)[4], (SourceEntry{0, 0, 0, 254}));
    // The margin shifts the bins.
    EXPECT_EQ(source(nullptr, counts, 0, false).size(), 72u);
    // Margin 0 gives 72 entries with bin 3 at entry 3, and margin 3 moves it to entry 6.
    EXPECT_EQ(source(nullptr, counts, 0, false)[3].count, 254);
    EXPECT_EQ(source(nullptr, counts, 3, false)[6].count, 254);
    // A short output keeps the bins that fit.
    std::vector<SourceEntry> short_out(6);
    // With only six slots, bins 3 and 4 land in entries 4 and 5, and the bins that do not fit are
    // left out.
    source_into(nullptr, counts, 1, false, short_out);
    EXPECT_EQ(short_out[4].count, 254);
    EXPECT_EQ(short_out[5].count, 255);
}

TEST(V1RowMap, LogicalHeight) {
    struct Case {
        std::uint32_t height;
        std::uint64_t logical;
    };
    // Each expected value is height × 92 / 72 rounded up. For example, 63 gives 80.5, which
    // becomes 81, and 12822 gives 16383.67, which becomes 16384. 20000 would give 25556 but stays
    // at 16384.
    for (const Case c : {Case{72, 92}, Case{63, 81}, Case{250, 320}, Case{2048, 2617}, Case{12822, 16384},
                         Case{20000, 16384}}) {
        EXPECT_EQ(logical_height(c.height), c.logical) << c.height;
    }
}

TEST(V1RowMap, Height72ShowsLogicalRows10To81TopDown) {
    // K, the step between logical rows, is 92 / 74 in single precision, and this exact double
    // value pins that rounding.
    EXPECT_EQ(static_cast<double>(static_cast<float>(92.0 / 74.0)), 1.2432432174682617);
    std::vector<RowSample> map;
    row_map(72, map);
    ASSERT_EQ(map.size(), 72u);
    // One logical row per output row, so s falls by one entry per row: about
    // 72.0 at the top, 1.0 at the bottom.
    for (std::uint32_t j = 0; j < 72; ++j) {
        // s is the position among the 74 entries that row j samples. Since s ≈ 72 − j, row 0 reads
        // near entry 72 and row 71 near entry 1.
        const double s = map[j].lo + map[j].fraction;
        EXPECT_NEAR(s, 72.0 - j, 1e-5) << j;  // K is 92 / 74 rounded to single precision
        // hi is the next entry up from lo, and fraction stays in [0, 1), so lo is the whole part
        // of s.
        EXPECT_EQ(map[j].hi, map[j].lo + 1) << j;
        EXPECT_GE(map[j].fraction, 0.0);
        EXPECT_LT(map[j].fraction, 1.0);
    }
}

// Every row must match the reference formula exactly, including the fraction, not just within a
// tolerance.
TEST(V1RowMap, MatchesTheFormulaAtEveryHeight) {
    std::vector<RowSample> map;
    for (std::uint32_t height : {63u, 64u, 100u, 250u, 333u, 1000u, 2048u, 16384u}) {
        row_map(height, map);
        ASSERT_EQ(map.size(), height);
        for (std::uint32_t j = 0; j < height; ++j) {
            const kvtest::v1ref::Sample r = kvtest::v1ref::row(height, j);
            ASSERT_EQ(map[j].lo, r.lo) << height << " " << j;
            ASSERT_EQ(map[j].hi, r.hi) << height << " " << j;
            ASSERT_EQ(map[j].fraction, r.fraction) << height << " " << j;
        }
        // At every height the samples stay inside the 74 entries, whose indices run from 0 to 73.
        EXPECT_LE(map.front().hi, 73);
        EXPECT_GE(map.back().lo, 0);
    }
}

// Copies the four bytes into the reference type so both sides feed the same inputs to the formula.
kvtest::v1ref::Entry bytes(const SourceEntry& e) { return {e.red, e.green, e.blue, e.count}; }

// Draws `entries` with `rows` into a one-column image and checks every pixel
// against the plain formula.
void expect_matches_formula(const std::vector<SourceEntry>& entries, const std::vector<RowSample>& rows) {
    const intensity::Table& palette = intensity::shared();
    // The image holds one RGBA pixel per output row with a stride of 4 bytes. Zero-filling it
    // means any pixel draw does not touch reads alpha 0.
    std::vector<std::uint8_t> image(rows.size() * 4, 0);
    // The fixed-extent span takes the first kEntries items, so callers must pass at least that
    // many entries.
    draw(std::span<const SourceEntry, kEntries>(entries.data(), kEntries), rows, palette, image.data(), 4);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const SourceEntry& lo = entries[rows[y].lo];
        const SourceEntry& hi = entries[rows[y].hi];
        const std::uint8_t* px = &image[y * 4];
        // draw leaves a row untouched when both of its entries are empty, so the zero alpha from
        // the fill must survive.
        if (lo.empty() && hi.empty()) {
            ASSERT_EQ(px[3], 0) << "background rows are left untouched";
            continue;
        }
        const auto want = kvtest::v1ref::pixel(bytes(lo), bytes(hi), rows[y].fraction);
        ASSERT_EQ(px[0], want[0]) << y;
        ASSERT_EQ(px[1], want[1]) << y;
        ASSERT_EQ(px[2], want[2]) << y;
        ASSERT_EQ(px[3], 255);
        // shade must give the same colour without an image, which keeps draw and shade from
        // drifting apart.
        const Rgb plain = shade(lo, hi, rows[y].fraction, palette);
        ASSERT_EQ(plain, (Rgb{px[0], px[1], px[2]})) << y;
    }
}

TEST(V1Draw, MatchesTheFormulaOnRandomColumns) {
    // A fixed seed keeps the random columns the same on every run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> coin(0, 3);
    std::vector<RowSample> rows;
    for (std::uint32_t height : {63u, 72u, 250u, 777u}) {
        row_map(height, rows);
        for (int column = 0; column < 40; ++column) {
            // Columns as the renderer makes them: one colour, empty runs, and
            // saturated or partial counts.
            const std::uint8_t r = static_cast<std::uint8_t>(byte(rng)), g = static_cast<std::uint8_t>(byte(rng)),
                               b = static_cast<std::uint8_t>(byte(rng));
            std::vector<SourceEntry> entries(kEntries);
            // Entry 0 and the last entry stay empty, like the margins around the bins.
            for (std::size_t i = 1; i + 1 < kEntries; ++i) {
                // Kind 0 leaves the entry empty, 1 gives a saturated count, 2 a random count, and
                // 3 a random count with a second colour, so neighbouring entries may differ in
                // hue.
                const int kind = coin(rng);
                if (kind == 0) continue;
                const auto count = static_cast<std::uint8_t>(kind == 1 ? 255 : byte(rng));
                entries[i] = kind == 3 ? SourceEntry{static_cast<std::uint8_t>(byte(rng)), 0, r, count}
                                       : SourceEntry{r, g, b, count};
            }
            expect_matches_formula(entries, rows);
        }
    }
}

TEST(V1Draw, MatchesTheFormulaAtRoundingTies) {
    // Fractions of 0 and 0.5 with channels of 0 and 255 put the look-up
    // exactly between palette rows and columns, where many values end in .5.
    std::vector<SourceEntry> entries(kEntries);
    std::vector<RowSample> rows;
    // The levels include both ends, 0, 1, 254 and 255, as well as values near the middle.
    const std::uint8_t levels[] = {0, 1, 2, 17, 127, 128, 200, 254, 255};
    std::size_t at = 0;
    for (std::uint8_t lo_count : levels) {
        for (std::uint8_t hi_count : levels) {
            for (std::uint8_t colour : {std::uint8_t{0}, std::uint8_t{128}, std::uint8_t{255}}) {
                // Each combination uses the entry pair at 1 + at % 70 and 2 + at % 70, so indices
                // never pass 71. Older pairs stay in place, but only the rows of the current pair
                // are drawn.
                entries[1 + (at % 70)] = {colour, colour, static_cast<std::uint8_t>(255 - colour), lo_count};
                entries[2 + (at % 70)] = {colour, 0, 255, hi_count};
                for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
                    rows.push_back({static_cast<std::uint8_t>(1 + (at % 70)), static_cast<std::uint8_t>(2 + (at % 70)), f});
                }
                expect_matches_formula(entries, rows);
                rows.clear();
                ++at;
            }
        }
    }
}

// With margin 1, the count of 2000 lands in entry 37 as 255 with zero colour.
TEST(V1Draw, SingleBinShowsOneFadedRowAtHeight72) {
    // One saturated, colourless bin: the row that samples its entry looks up
    // component 0 at palette row 511 (42); neighbouring rows fade to black.
    const auto entries = source(nullptr, counts_at({{36, 2000}}), 1, false);
    std::vector<RowSample> rows;
    row_map(72, rows);
    std::vector<std::uint8_t> image(72 * 4, 0);
    draw(std::span<const SourceEntry, kEntries>(entries.data(), kEntries), rows, intensity::shared(), image.data(),
         4);
    for (std::uint32_t y = 0; y < 72; ++y) {
        // Row j samples near entry 72 − j, so row 35 is the one that reaches entry 37.
        const int expect = y == 35 ? 42 : 0;
        EXPECT_EQ(image[y * 4], expect) << y;
        EXPECT_EQ(image[y * 4 + 1], expect) << y;
        EXPECT_EQ(image[y * 4 + 2], expect) << y;
    }
}

TEST(V1Draw, RowsOutsideTheMapAreClampedNotRead) {
    // Rows not made by row_map: indices past the entries and fractions
    // outside [0, 1] still give bytes from the palette.
    std::vector<SourceEntry> entries(kEntries, SourceEntry{200, 100, 0, 255});
    // Indices 200 and 250 lie past the 74 entries, and the fractions −3 and 7 fall outside [0, 1].
    const std::vector<RowSample> rows{{200, 250, 0.5}, {0, 1, -3.0}, {0, 1, 7.0}};
    std::vector<std::uint8_t> image(rows.size() * 4, 0);
    draw(std::span<const SourceEntry, kEntries>(entries.data(), kEntries), rows, intensity::shared(), image.data(),
         4);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        // Every entry is the same, so whatever index draw clamps to reads this entry, and the
        // reference pixel at the raw fraction gives the expected bytes.
        const auto want = kvtest::v1ref::pixel({200, 100, 0, 255}, {200, 100, 0, 255}, rows[y].fraction);
        EXPECT_EQ(image[y * 4 + 0], want[0]) << y;
        EXPECT_EQ(image[y * 4 + 1], want[1]) << y;
        EXPECT_EQ(image[y * 4 + 2], want[2]) << y;
        EXPECT_EQ(image[y * 4 + 3], 255) << y;
    }
}

}  // namespace
}  // namespace kv::v1::column

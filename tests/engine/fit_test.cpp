/*
 * Checks how kv::Fit maps output rows onto source image rows for a mode, an output height and a
 * peak flag. It covers the number of source rows, where the source band starts and how far it
 * spans, and which source row each output row reads. A table covers the per-mode cases, and two
 * further tests check the one-row shift and copy_to's whole-row copies directly.
 */
#include "engine/fit.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kv {
namespace {

struct FitCase {
    std::uint32_t mode;
    std::uint32_t height;
    bool peak;
    std::uint64_t source_rows;
    double first_row;
    double span;
    std::uint64_t top_source;     // source row of output row 0
    std::uint64_t bottom_source;  // source row of output row height - 1
};

class FitTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTable, ChoosesSourceRowsAndBand) {
    const FitCase c = GetParam();
    const Fit fit(c.mode, c.height, c.peak);
    EXPECT_EQ(fit.source_rows, c.source_rows);
    EXPECT_DOUBLE_EQ(fit.first_row, c.first_row);
    EXPECT_DOUBLE_EQ(fit.span, c.span);
    EXPECT_EQ(fit.source_row(0, c.height), c.top_source);
    EXPECT_EQ(fit.source_row(c.height - 1, c.height), c.bottom_source);
}

// Worked case for mode 8 at height 63 with peak: 63 / 0.64 = 98.4 is rounded up to 99 source rows,
// the band starts at 0.18 * 99 = 17.82 and spans 0.64 * 99 = 63.36, and output rows 0 and 62 read
// source rows 18 and 80.
INSTANTIATE_TEST_SUITE_P(
    Modes, FitTable,
    ::testing::Values(FitCase{3, 63, false, 64, 1.0, 63.0, 1, 63},   // odd height: row j from j + 1
                      FitCase{6, 64, false, 66, 1.0, 65.0, 1, 65},   // even height: two more rows
                      FitCase{7, 64, true, 100, 18.0, 64.0, 18, 81}, // 64 / 0.64 is exactly 100
                      FitCase{8, 63, true, 99, 0.18 * 99, 0.64 * 99, 18, 80},
                      FitCase{7, 64, false, 64, 0.0, 64.0, 0, 63},   // no signal yet
                      FitCase{9, 64, true, 64, 0.0, 64.0, 0, 63},
                      FitCase{0, 250, false, 250, 0.0, 250.0, 0, 249}));

TEST(Fit, OddTraktorHeightShiftsEveryRowByOne) {
    const Fit fit(4, 63, false);
    for (std::uint32_t j = 0; j < 63; ++j) EXPECT_EQ(fit.source_row(j, 63), j + 1);
}

TEST(Fit, CopyPassesEqualHeightThroughAndCopiesWholeRows) {
    const std::uint32_t width = 3;
    const std::size_t row = width * 4;
    std::vector<std::uint8_t> image(row * 64);
    // Every byte of source row r holds r, so each output byte names the row it was copied from.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / row);
    struct Case {
        std::uint32_t mode, height, first_source_row;
    };
    // 64 rows as they are; 64 source rows onto 63 (the first one dropped).
    for (const Case c : {Case{0, 64, 0}, Case{3, 63, 1}}) {
        SCOPED_TRACE(c.height);
        // The 8 bytes past the picture must still hold 0xee afterwards, so a copy that writes
        // beyond `height` rows fails the final loop.
        std::vector<std::uint8_t> out(row * c.height + 8, 0xee);  // 8 guard bytes
        Fit(c.mode, c.height, false).copy_to(image, width, c.height, out.data());
        for (std::uint32_t j = 0; j < c.height; ++j)
            for (std::size_t b = 0; b < row; ++b) ASSERT_EQ(out[j * row + b], j + c.first_source_row) << "row " << j;
        for (std::size_t b = row * c.height; b < out.size(); ++b) EXPECT_EQ(out[b], 0xee);
    }
}

}  // namespace
}  // namespace kv

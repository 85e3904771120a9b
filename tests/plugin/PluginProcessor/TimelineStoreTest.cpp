// The column cache of transport-locked lanes and the choice of store when the
// geometry changes.
#include <vector>

#include <gtest/gtest.h>

#include "PluginProcessor/AnalysisTimeline.h"
#include "PluginProcessor/TimelineStore.h"

namespace kelvane {
namespace {

// Rows per column; a column is kHeight rows of four bytes each.
constexpr int kHeight = 63;

// Tags every row with `red` in the first byte, its own row index in the second and fixed 7 and 255
// in the last two, so a test can tell which column landed where and that its rows kept their
// order.
std::vector<std::uint8_t> columnOf(std::uint8_t red) {
    std::vector<std::uint8_t> c(kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        c[y * 4] = red;
        c[y * 4 + 1] = static_cast<std::uint8_t>(y);
        c[y * 4 + 2] = 7;
        c[y * 4 + 3] = 255;
    }
    return c;
}

TEST(TimelineStore, ChunksAre256ColumnsWithFloorDivisionForNegativeColumns) {
    struct Case {
        std::int64_t column, chunk;
        int index;
    };
    // Chunks hold 256 columns and round down for negatives: -257 lies in chunk floor(-257 / 256) =
    // -2, at index -257 - (-2 × 256) = 255.
    const Case cases[] = {{0, 0, 0}, {255, 0, 255}, {256, 1, 0}, {-1, -1, 255}, {-256, -1, 0}, {-257, -2, 255}};
    TimelineStore store;
    store.reset(0, 1, kHeight);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(TimelineStore::chunkOf(c.column), c.chunk);
        EXPECT_EQ(TimelineStore::indexOf(c.column), c.index);
        // Each stored column's red byte is its own index, which is read back below.
        store.store(c.column, columnOf(static_cast<std::uint8_t>(c.index)).data());
        ASSERT_NE(store.chunks.find(c.chunk), store.chunks.end());
    }
    EXPECT_EQ(store.chunkCount(), 4u); // 0, 1, -1, -2
    // A chunk costs kHeight × 1024 bytes (256 columns, four bytes a row), however few of its
    // columns are stored.
    EXPECT_EQ(store.bytesUsed, 4u * kHeight * 1024);
    // Column -2 falls in chunk -1, which holds only columns -1 and -256.
    EXPECT_EQ(store.columnData(-2), nullptr); // chunk exists, column never stored
    EXPECT_EQ(store.columnData(1000), nullptr);
    ASSERT_NE(store.columnData(-256), nullptr);
    EXPECT_EQ(store.columnData(-256)[0], 0);
    EXPECT_EQ(store.columnData(-1)[0], 255);
}

TEST(TimelineStore, ComposePlacesStoredColumnsAndLeavesTheRestOpaqueBlack) {
    TimelineStore store;
    store.reset(0, 1, kHeight);
    store.store(-1, columnOf(10).data());
    store.store(1, columnOf(30).data());
    constexpr int kWidth = 4;
    std::vector<std::uint8_t> image(kWidth * kHeight * 4, 99);
    // The window is four columns wide starting at -1; columns -1 and 1 are stored, 0 and 2 are
    // not, and every byte of the 99 fill must be overwritten.
    store.compose(-1, kWidth, image.data()); // columns -1, 0, 1, 2
    for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* row = image.data() + y * kWidth * 4;
        const std::uint8_t expected[4][4] = {{10, static_cast<std::uint8_t>(y), 7, 255},
                                             {0, 0, 0, 255},
                                             {30, static_cast<std::uint8_t>(y), 7, 255},
                                             {0, 0, 0, 255}};
        for (int x = 0; x < kWidth; ++x)
            for (int b = 0; b < 4; ++b) ASSERT_EQ(row[x * 4 + b], expected[x][b]) << x << "," << y;
    }
}

TEST(TimelineStore, TheBudgetEvictsTheLeastRecentlyUsedChunk) {
    TimelineStore store;
    store.reset(0, 1, kHeight);
    // Room for exactly two chunks, so the third store must evict one.
    store.byteBudget = 2 * store.chunkBytes();
    const auto c = columnOf(1);
    store.store(0, c.data()); // chunk 0
    store.store(256, c.data()); // chunk 1
    // The lookup counts as a use, which leaves chunk 1 as the least recently used.
    ASSERT_NE(store.columnData(0), nullptr); // chunk 0 used last
    store.store(512, c.data()); // chunk 2 needs room: chunk 1 goes
    EXPECT_EQ(store.chunkCount(), 2u);
    EXPECT_NE(store.columnData(0), nullptr);
    EXPECT_EQ(store.columnData(256), nullptr);
    EXPECT_NE(store.columnData(512), nullptr);
    EXPECT_EQ(store.bytesUsed, 2 * store.chunkBytes());

    // The default budget is 48 MiB.
    EXPECT_EQ(TimelineStore{}.byteBudget, 50331648u);
}

TEST(AnalysisTimeline, GoingBackToThePreviousGeometryReusesItsColumnsUnlessTheEngineWasReset) {
    AnalysisTimeline t;
    EXPECT_EQ(t.select(0, 1, kHeight), AnalysisTimeline::kEmptied);
    EXPECT_EQ(t.select(0, 1, kHeight), AnalysisTimeline::kSame);
    // Fakes a lane that has drawn column 5 and saved the engine position it reached, under the
    // current reset count.
    t.current.store(5, columnOf(50).data());
    t.updated = true;
    t.current.savedEngineColumn = 5;
    t.current.savedEngineTotal = 1234;
    t.current.savedResetCount = t.resetCount;

    // "1x" to "2x" and back: the "1x" columns are still there.
    EXPECT_EQ(t.select(0, 2, kHeight), AnalysisTimeline::kEmptied);
    // Overwritten so that the restore below visibly brings back the saved column 5 and total 1234.
    t.newestEngineColumn = 99;
    t.lastEngineTotal = 0;
    EXPECT_EQ(t.select(0, 1, kHeight), AnalysisTimeline::kRestored);
    EXPECT_NE(t.current.columnData(5), nullptr);
    EXPECT_EQ(t.newestEngineColumn, 5);
    EXPECT_EQ(t.lastEngineTotal, 1234u);

    // After an engine reset the previous store only serves as a picture.
    t.engineRestarted();
    // After engineRestarted, going back to the 2x store reports kStale instead of kRestored.
    EXPECT_EQ(t.select(0, 2, kHeight), AnalysisTimeline::kStale);
    // A height change empties.
    EXPECT_EQ(t.select(0, 2, kHeight + 1), AnalysisTimeline::kEmptied);

    // invalidate drops the anchor, the column flag and the chunks of both stores.
    t.anchorAt(-4800);
    EXPECT_TRUE(t.anchored);
    t.invalidate();
    EXPECT_FALSE(t.anchored);
    EXPECT_FALSE(t.hasColumns);
    EXPECT_EQ(t.current.chunkCount() + t.previous.chunkCount(), 0u);
}

} // namespace
} // namespace kelvane

// Per-frame histories: the bulk append equals one push per element, and a
// frame window shows a family only the newest frames it keeps.
#include "engine/history.h"

#include <gtest/gtest.h>

#include "engine/frame_history.h"

namespace kv {
namespace {

struct BulkCase {
    std::size_t limit;
    std::size_t before;  // elements pushed one by one first
    std::size_t count;   // then appended at once
};

class HistoryBulk : public ::testing::TestWithParam<BulkCase> {};

TEST_P(HistoryBulk, AppendsLikeOnePushPerElement) {
    const BulkCase c = GetParam();
    History<int> single(c.limit), bulk(c.limit);
    for (std::size_t i = 0; i < c.before; ++i) {
        single.push(static_cast<int>(i));
        bulk.push(static_cast<int>(i));
    }
    for (std::size_t i = 0; i < c.count; ++i) single.push(static_cast<int>(c.before + i));
    bulk.push_each(c.count, [&](std::size_t i, int& slot) { slot = static_cast<int>(c.before + i); });

    ASSERT_EQ(bulk.size(), single.size());
    ASSERT_EQ(bulk.dropped(), single.dropped());
    ASSERT_EQ(bulk.end_index(), c.before + c.count);
    for (std::uint64_t index = single.dropped(); index < single.end_index(); ++index) {
        ASSERT_EQ(*bulk.get(index), static_cast<int>(index)) << index;
    }
    // One more push continues in order after either.
    single.push(-1);
    bulk.push(-1);
    EXPECT_EQ(*bulk.get(bulk.end_index() - 1), -1);
    EXPECT_EQ(bulk.dropped(), single.dropped());
    const auto runs = bulk.region(bulk.dropped(), bulk.end_index());
    EXPECT_EQ(runs.size(), bulk.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryBulk,
                         ::testing::Values(BulkCase{8, 0, 5}, BulkCase{8, 3, 5}, BulkCase{8, 3, 6},
                                           BulkCase{8, 8, 3}, BulkCase{8, 5, 8}, BulkCase{8, 2, 20},
                                           BulkCase{8, 0, 8}, BulkCase{1, 4, 3}, BulkCase{8, 6, 0}));

TEST(FrameWindow, ShowsOnlyTheNewestFramesItKeeps) {
    FrameHistory history(10);
    const FrameWindow short_window(history, 4), long_window(history, 10);
    for (int i = 0; i < 7; ++i) history.push(static_cast<float>(i), static_cast<float>(-i));
    EXPECT_EQ(short_window.first_index(), 3u);
    EXPECT_EQ(short_window.size(), 4u);
    EXPECT_EQ(long_window.first_index(), 0u);
    EXPECT_EQ(short_window.get(2), nullptr);
    ASSERT_NE(short_window.get(3), nullptr);
    EXPECT_EQ(short_window.get(3)->right, -3.0f);
    const auto runs = short_window.region(0, 100);
    EXPECT_EQ(runs.first_index, 3u);
    EXPECT_EQ(runs.size(), 4u);
    for (int i = 7; i < 15; ++i) history.push(static_cast<float>(i), 0.0f);
    EXPECT_EQ(long_window.first_index(), 5u);  // the history itself holds no more
    EXPECT_EQ(short_window.first_index(), 11u);
}

}  // namespace
}  // namespace kv

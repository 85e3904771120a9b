// The byte-bounded first-in first-out column cache.
#include <gtest/gtest.h>

#include "engine/engines/traktor/column_cache.h"

namespace kv::traktor {
namespace {

ColumnPtr column_of(std::uint32_t rows, float mark) {
    auto c = std::make_shared<Column>();
    c->cells.assign(rows, dsp::Cell{mark, 0, 0, 0});
    c->first_lit = 0;
    c->last_lit = rows - 1;
    return c;
}

TEST(TraktorColumnCache, EvictsOldestFirstToStayWithinBudget) {
    ColumnCache cache(3 * 10 * 16);  // three columns of ten rows
    for (std::uint64_t b = 0; b < 3; ++b) cache.insert(b, 10, column_of(10, float(b)));
    EXPECT_EQ(cache.entries(), 3u);
    EXPECT_EQ(cache.bytes(), 480u);
    const ColumnPtr held = cache.find(0, 10);
    ASSERT_TRUE(held);

    cache.insert(3, 10, column_of(10, 3));  // pushes bucket 0 out
    EXPECT_FALSE(cache.find(0, 10));
    EXPECT_TRUE(cache.find(1, 10));
    EXPECT_EQ(cache.entries(), 3u);
    EXPECT_EQ(held->cells[9].coverage, 0.0f);  // a handed-out column outlives eviction

    cache.insert(4, 20, column_of(20, 4));  // 320 bytes: buckets 1 and 2 must go
    EXPECT_FALSE(cache.find(1, 10));
    EXPECT_FALSE(cache.find(2, 10));
    EXPECT_TRUE(cache.find(3, 10));
    EXPECT_TRUE(cache.find(4, 20));
    EXPECT_FALSE(cache.find(4, 10));  // the key includes the height
    EXPECT_EQ(cache.bytes(), 160u + 320u);

    cache.insert(3, 10, column_of(10, 99));  // present: not replaced, not counted twice
    EXPECT_EQ(cache.find(3, 10)->cells[0].coverage, 3.0f);
    EXPECT_EQ(cache.bytes(), 480u);

    cache.clear();
    EXPECT_EQ(cache.entries(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_FALSE(cache.find(3, 10));
}

TEST(TraktorColumnCache, BucketsThatLeftTheAudioAreDropped) {
    ColumnCache cache(1 << 20);
    for (std::uint64_t bucket = 5; bucket < 12; ++bucket) cache.insert(bucket, 10, column_of(10, 1.0f));
    cache.drop_before(8);
    EXPECT_EQ(cache.entries(), 4u);
    EXPECT_EQ(cache.bytes(), 4u * 160);
    EXPECT_FALSE(cache.find(7, 10));
    EXPECT_TRUE(cache.find(8, 10));
    cache.drop_before(3);  // nothing older left
    EXPECT_EQ(cache.entries(), 4u);
}

TEST(TraktorColumnCache, DefaultBudgetIs72MiB) {
    EXPECT_EQ(ColumnCache().budget(), 72u * 1024 * 1024);
    EXPECT_EQ(ColumnCache::column_bytes(252), 252u * 16);
}

TEST(TraktorColumnCache, ALowerBudgetEvictsOldestFirst) {
    ColumnCache cache(1 << 20);
    for (std::uint64_t bucket = 0; bucket < 6; ++bucket) cache.insert(bucket, 10, column_of(10, 1.0f));
    cache.set_budget(2 * 160 + 100);
    EXPECT_EQ(cache.budget(), 420u);
    EXPECT_EQ(cache.entries(), 2u);
    EXPECT_FALSE(cache.find(3, 10));
    EXPECT_TRUE(cache.find(4, 10));
    EXPECT_TRUE(cache.find(5, 10));
    cache.insert(6, 10, column_of(10, 1.0f));  // the new budget holds
    EXPECT_EQ(cache.bytes(), 320u);
    EXPECT_FALSE(cache.find(4, 10));
    cache.set_budget(1 << 20);  // a higher one keeps everything
    EXPECT_EQ(cache.entries(), 2u);
}

}  // namespace
}  // namespace kv::traktor

// The byte-bounded first-in first-out column cache.
#include <gtest/gtest.h>

#include "engine/engines/traktor/column_cache.h"

#include <deque>
#include <map>
#include <random>

namespace kv::traktor {
namespace {

// Builds a column whose every cell has coverage `mark` and zero bands, so a later lookup can tell
// which insertion supplied it. The lit range spans all rows.
ColumnPtr column_of(std::uint32_t rows, float mark) {
    auto c = std::make_shared<Column>();
    c->cells.assign(rows, dsp::Cell{mark, 0, 0, 0});
    c->first_lit = 0;
    c->last_lit = rows - 1;
    return c;
}

TEST(TraktorColumnCache, EvictsOldestFirstToStayWithinBudget) {
    // The cache charges 16 bytes per row, so 3 × 10 × 16 = 480 bytes holds exactly three ten-row
    // columns.
    ColumnCache cache(3 * 10 * 16);  // three columns of ten rows
    for (std::uint64_t b = 0; b < 3; ++b) cache.insert(b, 10, column_of(10, float(b)));
    EXPECT_EQ(cache.entries(), 3u);
    EXPECT_EQ(cache.bytes(), 480u);
    // Keeps a shared reference to bucket 0's column so the check below can show that removal from
    // the cache does not free storage still in use.
    const ColumnPtr held = cache.find(0, 10);
    ASSERT_TRUE(held);

    // 480 + 160 exceeds the 480-byte budget, so the oldest entry goes before the new one is added.
    cache.insert(3, 10, column_of(10, 3));  // pushes bucket 0 out
    EXPECT_FALSE(cache.find(0, 10));
    EXPECT_TRUE(cache.find(1, 10));
    EXPECT_EQ(cache.entries(), 3u);
    EXPECT_EQ(held->cells[9].coverage, 0.0f);  // a handed-out column outlives eviction

    cache.insert(4, 20, column_of(20, 4));  // 320 bytes: buckets 1 and 2 must go
    // 480 + 320 is over budget. Dropping bucket 1 leaves 320 + 320 = 640, still over, and dropping
    // bucket 2 leaves 160 + 320 = 480, which fits.
    EXPECT_FALSE(cache.find(1, 10));
    EXPECT_FALSE(cache.find(2, 10));
    EXPECT_TRUE(cache.find(3, 10));
    EXPECT_TRUE(cache.find(4, 20));
    EXPECT_FALSE(cache.find(4, 10));  // the key includes the height
    // The total equals the budget exactly, which the cache accepts.
    EXPECT_EQ(cache.bytes(), 160u + 320u);

    cache.insert(3, 10, column_of(10, 99));  // present: not replaced, not counted twice
    // The stored mark is still 3, so inserting an existing key keeps the old column and discards
    // the argument.
    EXPECT_EQ(cache.find(3, 10)->cells[0].coverage, 3.0f);
    EXPECT_EQ(cache.bytes(), 480u);

    cache.clear();
    EXPECT_EQ(cache.entries(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_FALSE(cache.find(3, 10));
}

TEST(TraktorColumnCache, BucketsThatLeftTheAudioAreDropped) {
    // A 1 MiB budget never evicts here, so only drop_before removes entries.
    ColumnCache cache(1 << 20);
    for (std::uint64_t bucket = 5; bucket < 12; ++bucket) cache.insert(bucket, 10, column_of(10, 1.0f));
    // Buckets 5, 6 and 7 lie below the threshold and leave, which keeps 8 to 11.
    cache.drop_before(8);
    EXPECT_EQ(cache.entries(), 4u);
    EXPECT_EQ(cache.bytes(), 4u * 160);
    EXPECT_FALSE(cache.find(7, 10));
    EXPECT_TRUE(cache.find(8, 10));
    cache.drop_before(3);  // nothing older left
    EXPECT_EQ(cache.entries(), 4u);
}

TEST(TraktorColumnCache, DefaultBudgetIs72MiB) {
    // 72 MiB is 75497472 bytes, and column_bytes is rows × 16.
    EXPECT_EQ(ColumnCache().budget(), 72u * 1024 * 1024);
    EXPECT_EQ(ColumnCache::column_bytes(252), 252u * 16);
}

TEST(TraktorColumnCache, ALowerBudgetEvictsOldestFirst) {
    ColumnCache cache(1 << 20);
    for (std::uint64_t bucket = 0; bucket < 6; ++bucket) cache.insert(bucket, 10, column_of(10, 1.0f));
    // 420 bytes holds two 160-byte columns but not three. Lowering the budget evicts at once,
    // oldest first, which leaves buckets 4 and 5.
    cache.set_budget(2 * 160 + 100);
    EXPECT_EQ(cache.budget(), 420u);
    EXPECT_EQ(cache.entries(), 2u);
    EXPECT_FALSE(cache.find(3, 10));
    EXPECT_TRUE(cache.find(4, 10));
    EXPECT_TRUE(cache.find(5, 10));
    // 320 + 160 = 480 is over 420, so bucket 4 leaves and the total returns to 320.
    cache.insert(6, 10, column_of(10, 1.0f));  // the new budget holds
    EXPECT_EQ(cache.bytes(), 320u);
    EXPECT_FALSE(cache.find(4, 10));
    cache.set_budget(1 << 20);  // a higher one keeps everything
    EXPECT_EQ(cache.entries(), 2u);
}

// Two heights of one bucket are separate entries, each leaving in its turn.
TEST(TraktorColumnCache, HeightsOfOneBucketLeaveInTheirOwnOrder) {
    // The budget is 480 bytes.
    ColumnCache cache(30 * 16);  // thirty rows
    cache.insert(7, 10, column_of(10, 1.0f));
    cache.insert(8, 10, column_of(10, 2.0f));
    cache.insert(7, 5, column_of(5, 3.0f));
    // Four entries now hold 10 + 10 + 5 + 4 = 29 rows, under the thirty allowed.
    cache.insert(7, 4, column_of(4, 4.0f));
    cache.insert(7, 5, column_of(5, 9.0f));  // present
    EXPECT_EQ(cache.entries(), 4u);
    EXPECT_EQ(cache.find(7, 10)->cells[0].coverage, 1.0f);
    EXPECT_EQ(cache.find(7, 5)->cells[0].coverage, 3.0f);
    // Height 6 was never inserted, and lookups need the exact (bucket, height) pair.
    EXPECT_FALSE(cache.find(7, 6));

    // 29 + 2 = 31 rows is over thirty. Only the oldest entry must go, leaving 21 rows.
    cache.insert(9, 2, column_of(2, 5.0f));  // (7, 10) goes, the newer heights stay
    EXPECT_FALSE(cache.find(7, 10));
    EXPECT_EQ(cache.find(7, 5)->cells[0].coverage, 3.0f);
    EXPECT_EQ(cache.find(7, 4)->cells[0].coverage, 4.0f);
    cache.insert(10, 10, column_of(10, 6.0f));  // (8, 10) goes
    // Each ten-row insert takes 21 to 31 rows. Dropping (8, 10) leaves 11, plus 10 gives 21. Then
    // dropping (7, 5) leaves 16, plus 10 gives 26, which matches the byte check below.
    cache.insert(11, 10, column_of(10, 7.0f));  // (7, 5) goes
    EXPECT_FALSE(cache.find(8, 10));
    EXPECT_FALSE(cache.find(7, 5));
    EXPECT_EQ(cache.find(7, 4)->cells[0].coverage, 4.0f);
    EXPECT_EQ(cache.bytes(), (4u + 2 + 10 + 10) * 16);
    cache.drop_before(8);  // (7, 4)
    EXPECT_FALSE(cache.find(7, 4));
    EXPECT_EQ(cache.find(9, 2)->cells[0].coverage, 5.0f);
    EXPECT_EQ(cache.entries(), 3u);
}

// A column nobody holds is handed out again for the next insertion; a held
// one is not.
TEST(TraktorColumnCache, EvictedColumnsAreReusedOnlyWhenNobodyHoldsThem) {
    // The budget holds two ten-row columns.
    ColumnCache cache(2 * 160);
    cache.insert(0, 10, column_of(10, 1.0f));
    cache.insert(1, 10, column_of(10, 2.0f));
    const ColumnPtr held = cache.find(0, 10);
    // Only the address is kept. The temporary pointer is released at the end of the statement, so
    // nothing outside the cache holds bucket 1's column.
    const Column* free_one = cache.find(1, 10).get();
    cache.insert(2, 10, column_of(10, 3.0f));
    cache.insert(3, 10, column_of(10, 4.0f));  // buckets 0 and 1 left
    // spare hands back the evicted column that has no outside owner, with its ten-cell capacity
    // intact, so its allocation can serve a new insertion.
    const std::shared_ptr<Column> spare = cache.spare();
    EXPECT_EQ(spare.get(), free_one);
    EXPECT_EQ(spare->cells.capacity(), 10u);
    // Bucket 0's column is still referenced by `held`, so it is never offered as spare and its
    // contents stay as they were.
    EXPECT_NE(cache.spare().get(), held.get());
    EXPECT_EQ(held->cells[0].coverage, 1.0f);
}

// Against a plain map and queue: scrolls, jumps back and forth over a wide
// span of buckets, two heights, budget changes, drops and clears.
TEST(TraktorColumnCache, BehavesLikeAMapWithAQueueUnderRandomUse) {
    // The reference model keys marks by (bucket, height), keeps keys in insertion order and
    // charges the same per-row bytes as the cache.
    struct Model {
        std::uint64_t budget;
        std::map<std::pair<std::uint64_t, std::uint32_t>, float> map;
        std::deque<std::pair<std::uint64_t, std::uint32_t>> order;
        std::uint64_t bytes = 0;
        void pop() {
            bytes -= ColumnCache::column_bytes(order.front().second);
            map.erase(order.front());
            order.pop_front();
        }
        // Evicts the oldest entries until `incoming` more bytes fit. room(0) applies a lowered
        // budget on its own.
        void room(std::uint64_t incoming) {
            while (!order.empty() && incoming + bytes > budget) pop();
        }
    };
    // A fixed seed makes the operation sequence, and any failing step it reports, reproducible.
    std::mt19937_64 random(22);
    ColumnCache cache(40 * 160);
    Model model{40 * 160, {}, {}};
    std::uint64_t position = 1000;
    float mark = 0.0f;
    for (int step = 0; step < 20000; ++step) {
        // Of every 100 draws, 70 insert, 10 jump, 8 change the budget, 8 drop, 1 clears, and 3
        // only rerun the checks.
        const auto op = random() % 100;
        if (op < 70) {
            position += random() % 3;
            // One insertion in eight uses twelve rows, so both heights of a bucket coexist and
            // leave separately.
            const std::uint32_t rows = random() % 8 == 0 ? 12 : 10;
            const std::uint64_t bucket = position - random() % 30;
            mark += 1.0f;
            // The model mirrors insert-if-absent: a present key keeps its old mark. The cache
            // receives every insert and must ignore duplicates the same way.
            if (!model.map.contains({bucket, rows})) {
                model.room(ColumnCache::column_bytes(rows));
                model.map[{bucket, rows}] = mark;
                model.order.push_back({bucket, rows});
                model.bytes += ColumnCache::column_bytes(rows);
            }
            cache.insert(bucket, rows, column_of(rows, mark));
        } else if (op < 80) {
            // Jumps up to 4999 buckets forward, or back by no more than the current position.
            position = random() % 2 ? position + random() % 5000 : position - random() % std::min<std::uint64_t>(position, 5000);
        } else if (op < 88) {
            // The budget ranges over 10 to 69 ten-row columns, from 1600 to 11040 bytes.
            const std::uint64_t budget = (10 + random() % 60) * 160;
            model.budget = budget;
            model.room(0);
            cache.set_budget(budget);
        } else if (op < 96) {
            const std::uint64_t below = position - std::min<std::uint64_t>(position, random() % 100);
            while (!model.order.empty() && model.order.front().first < below) model.pop();
            cache.drop_before(below);
        } else if (op < 97) {
            model.map.clear();
            model.order.clear();
            model.bytes = 0;
            cache.clear();
        }
        ASSERT_EQ(cache.entries(), model.map.size()) << "step " << step;
        ASSERT_EQ(cache.bytes(), model.bytes) << "step " << step;
        // Probes 40 buckets below to 2 above the position, for both heights. Presence and mark
        // must agree with the model everywhere in that window.
        for (std::uint64_t b = position - std::min<std::uint64_t>(position, 40); b <= position + 2; ++b) {
            for (const std::uint32_t rows : {10u, 12u}) {
                const auto it = model.map.find({b, rows});
                const ColumnPtr found = cache.find(b, rows);
                ASSERT_EQ(found != nullptr, it != model.map.end()) << "step " << step << " bucket " << b;
                if (found) {
                    ASSERT_EQ(found->cells[0].coverage, it->second) << "step " << step;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kv::traktor

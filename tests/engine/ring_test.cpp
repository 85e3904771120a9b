#include "engine/ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

std::vector<int> values(std::span<const int> s) { return {s.begin(), s.end()}; }

TEST(Ring, KeepsNewestElementsByAbsoluteIndex) {
    Ring<int> ring(3);
    for (int i = 0; i < 5; ++i) ring.push(i);
    EXPECT_EQ(ring.dropped(), 2u);
    EXPECT_EQ(ring.size(), 3u);
    EXPECT_EQ(values(ring.elements()), (std::vector<int>{2, 3, 4}));
    EXPECT_TRUE(ring.slice_from(1).empty());
    EXPECT_EQ(values(ring.slice_from(2)), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(values(ring.slice_from(4)), (std::vector<int>{4}));
    EXPECT_TRUE(ring.slice_from(5).empty());
    EXPECT_TRUE(ring.slice_from(6).empty());
    EXPECT_EQ(ring.end_index(), 5u);
}

TEST(Ring, SlicesStayContiguousAcrossManyWraps) {
    Ring<int> ring(7);
    for (int i = 0; i < 1000; ++i) {
        ring.push(i);
        const auto all = ring.slice_from(ring.dropped());
        ASSERT_EQ(all.size(), ring.size());
        for (std::size_t j = 0; j < all.size(); ++j) ASSERT_EQ(all[j], static_cast<int>(ring.dropped() + j));
    }
}

TEST(Ring, GetAndRegionAnswerOnlyRetainedIndices) {
    Ring<int> ring(4);
    for (int i = 0; i < 10; ++i) ring.push(i * 10);
    EXPECT_EQ(ring.get(5), nullptr);
    ASSERT_NE(ring.get(6), nullptr);
    EXPECT_EQ(*ring.get(9), 90);
    EXPECT_EQ(ring.get(10), nullptr);

    const auto region = ring.region(4, 8);
    EXPECT_EQ(region.first_index, 6u);
    EXPECT_EQ(values(region.elements), (std::vector<int>{60, 70}));
    EXPECT_TRUE(ring.region(10, 20).elements.empty());
    EXPECT_TRUE(ring.region(2, 5).elements.empty());
}

TEST(Ring, LimitBelowOneKeepsOneElement) {
    Ring<int> ring(0);
    ring.push(1);
    ring.push(2);
    EXPECT_EQ(values(ring.elements()), (std::vector<int>{2}));
    EXPECT_EQ(ring.dropped(), 1u);
}

}  // namespace
}  // namespace kv

/*
 * Tests for Ring, a bounded buffer addressed by absolute push index. Once more than the limit have
 * been pushed, the oldest elements are dropped and counted, and get, slice_from and region answer
 * only for indices from dropped() up to end_index(), which is one past the newest. Slices come
 * back as contiguous spans however often the storage has wrapped. An optional second constructor
 * argument, the window, bounds how long a contiguous run that starts at an arbitrary retained
 * index can be.
 */
#include "engine/ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

// Copies a span into a vector so that EXPECT_EQ can compare its contents.
std::vector<int> values(std::span<const int> s) { return {s.begin(), s.end()}; }

TEST(Ring, KeepsNewestElementsByAbsoluteIndex) {
    // Limit 3 with five pushes: indices 0 and 1 are dropped, 2 to 4 remain, and end_index becomes
    // 5.
    Ring<int> ring(3);
    for (int i = 0; i < 5; ++i) ring.push(i);
    EXPECT_EQ(ring.dropped(), 2u);
    EXPECT_EQ(ring.size(), 3u);
    EXPECT_EQ(values(ring.elements()), (std::vector<int>{2, 3, 4}));
    // A start below dropped() gives an empty span rather than one clamped to the oldest element; a
    // start at or past end_index is empty too.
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
        // After every push, a slice from dropped() must hold the whole retained range in order as
        // one span, checked over many wraps of a limit-7 buffer.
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

    // region(4, 8) is clipped to the retained indices 6 and 7 (the end is exclusive), so
    // first_index reports 6 and the values are 60 and 70.
    const auto region = ring.region(4, 8);
    EXPECT_EQ(region.first_index, 6u);
    EXPECT_EQ(values(region.elements), (std::vector<int>{60, 70}));
    EXPECT_TRUE(ring.region(10, 20).elements.empty());
    // Ranges wholly past end_index or wholly before dropped() give no elements.
    EXPECT_TRUE(ring.region(2, 5).elements.empty());
}

TEST(Ring, LimitBelowOneKeepsOneElement) {
    // A limit of 0 behaves as 1: only the newest element is kept and each earlier push counts as
    // dropped.
    Ring<int> ring(0);
    ring.push(1);
    ring.push(2);
    EXPECT_EQ(values(ring.elements()), (std::vector<int>{2}));
    EXPECT_EQ(ring.dropped(), 1u);
}

TEST(Ring, AShortWindowKeepsShortRunsContiguousAcrossWraps) {
    // Limit 7, window 3: runs of up to four elements from any index are views.
    Ring<int> ring(7, 3);
    EXPECT_EQ(ring.window(), 3u);
    for (int i = 0; i < 200; ++i) {
        ring.push(i);
        EXPECT_EQ(ring.newest(), i);
        for (std::uint64_t index = ring.dropped(); index < ring.end_index(); ++index) {
            ASSERT_EQ(*ring.get(index), static_cast<int>(index));
            const auto run = ring.slice_from(index);
            ASSERT_EQ(run.size(), std::min<std::uint64_t>(ring.end_index() - index, 4)) << i << " " << index;
            for (std::size_t j = 0; j < run.size(); ++j) ASSERT_EQ(run[j], static_cast<int>(index + j));
            // A region three indices long gives min(remaining, 3) elements, starting at the
            // requested index, with no gap or reordering.
            const auto region = ring.region(index, index + 3);
            ASSERT_EQ(region.elements.size(), std::min<std::uint64_t>(ring.end_index() - index, 3));
            if (!region.elements.empty()) {
                ASSERT_EQ(region.elements.front(), static_cast<int>(index));
                ASSERT_EQ(region.elements.back(), static_cast<int>(index + region.elements.size() - 1));
            }
        }
    }
    // With kElementsOnly, a slice from index 9 holds only element 9 although 10 and 11 are
    // retained, while get still answers for any retained index.
    Ring<int> single(5, kElementsOnly);
    for (int i = 0; i < 12; ++i) single.push(i);
    EXPECT_EQ(*single.get(7), 7);
    EXPECT_EQ(values(single.slice_from(9)), (std::vector<int>{9}));
}

}  // namespace
}  // namespace kv

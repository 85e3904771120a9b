// The single-producer single-consumer ring behind the capture ring, the
// marker queue and the track feeds, on one thread: counts, slot order across
// the end of the storage, free-running counters that wrap, discard and reset.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "PluginProcessor/SpscRing.h"

namespace kelvane {
namespace {

// Writes `values` as one bulk write through writeRuns and publishes them.
template <typename Ring>
void put(Ring& ring, const std::vector<int>& values) {
    const auto runs = ring.writeRuns(static_cast<decltype(ring.writable())>(values.size()));
    std::size_t i = 0;
    for (const auto run : {runs.first, runs.second}) {
        for (int& slot : run) slot = values[i++];
    }
    ASSERT_EQ(i, values.size());
    ring.publish(static_cast<decltype(ring.writable())>(values.size()));
}

// Reads and releases `count` elements through readRuns, in queue order.
template <typename Ring>
std::vector<int> take(Ring& ring, std::size_t count) {
    std::vector<int> out;
    const auto runs = ring.readRuns(static_cast<decltype(ring.readable())>(count));
    for (const auto run : {runs.first, runs.second}) out.insert(out.end(), run.begin(), run.end());
    ring.release(static_cast<decltype(ring.readable())>(count));
    return out;
}

std::vector<int> sequence(int from, int count) {
    std::vector<int> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = from + i;
    return v;
}

struct Step {
    int write;              // elements written in one bulk write
    int read;               // then read in one bulk read
    std::size_t firstRun;   // the read's first run: up to the end of the storage
};

TEST(SpscRing, BulkRunsSplitAtTheEndOfTheStorage) {
    SpscRing<int, 8> ring;
    EXPECT_EQ(ring.writable(), 8u);
    EXPECT_EQ(ring.readable(), 0u);
    const Step steps[] = {{5, 3, 3}, {6, 6, 5}, {6, 7, 7}, {0, 1, 1}, {3, 3, 3}};
    int next = 0, expected = 0;
    for (const Step& s : steps) {
        const std::uint32_t waiting = ring.readable();
        ASSERT_LE(static_cast<std::uint32_t>(s.write), ring.writable());
        put(ring, sequence(next, s.write));
        next += s.write;
        EXPECT_EQ(ring.readable(), waiting + static_cast<std::uint32_t>(s.write));
        EXPECT_EQ(ring.writable(), 8u - ring.readable());
        EXPECT_EQ(ring.readRuns(static_cast<std::uint32_t>(s.read)).first.size(), s.firstRun);
        EXPECT_EQ(take(ring, static_cast<std::size_t>(s.read)), sequence(expected, s.read));
        expected += s.read;
    }
    EXPECT_EQ(ring.size(), 0u);
}

TEST(SpscRing, SlotsOneAtATimeFollowTheCounters) {
    SpscRing<int, 4> ring;
    for (int i = 0; i < 3; ++i) ring.writeSlot(static_cast<std::uint32_t>(i)) = 10 + i;
    EXPECT_EQ(ring.readable(), 0u);  // nothing is visible before publish
    ring.publish(3);
    EXPECT_EQ(ring.readSlot(0), 10);
    EXPECT_EQ(ring.readSlot(2), 12);
    ring.release(1);
    EXPECT_EQ(ring.readSlot(0), 11);
    EXPECT_EQ(ring.writable(), 2u);
}

TEST(SpscRing, CountersWrapAroundTheirType) {
    // An 8-bit counter wraps every 256 elements; 1000 elements pass through
    // 16 slots with the counts and the order intact.
    SpscRing<int, 16, std::uint8_t> ring;
    int next = 0, expected = 0;
    while (expected < 1000) {
        const int n = 1 + next % 13;
        if (ring.writable() >= n) {
            put(ring, sequence(next, n));
            next += n;
        }
        const int m = std::min<int>(ring.readable(), 1 + expected % 11);
        ASSERT_EQ(take(ring, static_cast<std::size_t>(m)), sequence(expected, m));
        expected += m;
        ASSERT_EQ(ring.readable() + ring.writable(), 16);
    }
}

TEST(SpscRing, DiscardAllAndReset) {
    SpscRing<int, 8> ring;
    put(ring, sequence(0, 6));
    EXPECT_EQ(ring.discardAll(), 6u);
    EXPECT_EQ(ring.readable(), 0u);
    EXPECT_EQ(ring.writable(), 8u);
    put(ring, sequence(6, 5));  // across the end of the storage
    EXPECT_EQ(take(ring, 5), sequence(6, 5));
    put(ring, sequence(11, 2));
    ring.reset();
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.writable(), 8u);
    EXPECT_EQ(ring.writeRuns(8).first.size(), 8u);  // back at slot 0
}

} // namespace
} // namespace kelvane

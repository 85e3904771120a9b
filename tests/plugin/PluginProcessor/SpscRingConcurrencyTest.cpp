// The single-producer single-consumer ring with its two threads running at
// once: every element arrives whole and in order, through bulk and single
// slot use on either side. Run under ThreadSanitizer as well.
#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "PluginProcessor/SpscRing.h"

namespace kelvane {
namespace {

// Two words that must always match: a torn or stale read shows.
struct Item {
    std::uint64_t value = 0;
    std::uint64_t check = ~std::uint64_t{0};
};

TEST(SpscRingConcurrency, EveryElementArrivesWholeAndInOrder) {
    constexpr std::uint64_t kItems = 300000;
    SpscRing<Item, 64, std::uint32_t> ring;
    std::atomic<bool> failed{false};

    std::thread producer([&] {
        std::uint64_t next = 0;
        for (int round = 0; next < kItems; ++round) {
            const std::uint32_t free = ring.writable();
            const std::uint32_t n = std::min<std::uint64_t>({free, 1u + round % 40, kItems - next});
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            if (round % 2 == 0) {
                const auto runs = ring.writeRuns(n);
                for (const auto run : {runs.first, runs.second}) {
                    for (Item& item : run) item = {next, ~next}, ++next;
                }
            } else {
                for (std::uint32_t i = 0; i < n; ++i, ++next) ring.writeSlot(i) = {next, ~next};
            }
            ring.publish(n);
        }
    });

    std::uint64_t expected = 0;
    for (int round = 0; expected < kItems && !failed.load(); ++round) {
        const std::uint32_t waiting = ring.readable();
        const std::uint32_t n = std::min<std::uint32_t>(waiting, 1u + round % 50);
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        if (round % 3 == 0) {
            const auto runs = ring.readRuns(n);
            for (const auto run : {runs.first, runs.second}) {
                for (const Item& item : run) {
                    if (item.value != expected || item.check != ~expected) failed.store(true);
                    ++expected;
                }
            }
        } else {
            for (std::uint32_t i = 0; i < n; ++i, ++expected) {
                const Item& item = ring.readSlot(i);
                if (item.value != expected || item.check != ~expected) failed.store(true);
            }
        }
        ring.release(n);
    }
    producer.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(expected, kItems);
    EXPECT_EQ(ring.size(), 0u);
}

} // namespace
} // namespace kelvane

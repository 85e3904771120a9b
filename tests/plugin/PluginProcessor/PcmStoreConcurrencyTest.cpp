// One render thread appends to a store while other instances' render threads
// read from it: every read that succeeds returns exactly the frames it
// asked for, also while the writer overwrites the oldest ones.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginProcessor/PcmStore.h"
#include "support/Blocks.h"

namespace kelvane {
namespace {

TEST(PcmStoreThreads, ReadsNeverReturnFramesTheWriterOverwrote) {
    PcmStore store;
    constexpr std::uint64_t kTotal = 3 * PcmStore::kCapacity; // wraps around three times
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t at = 0; at < kTotal; at += 1500) {
            const auto frames = test::tracedFrames(at, 1500);
            store.append(frames.data(), 1500);
        }
        done.store(true);
    });

    std::atomic<std::uint64_t> good{0}, refused{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&, r] {
            std::mt19937_64 random(static_cast<unsigned>(r));
            std::vector<float> out(2 * 8192);
            while (!done.load()) {
                const std::uint64_t end = store.written();
                // Mostly the oldest frames, where the writer overwrites.
                const std::uint64_t back = random() % 4 == 0 ? random() % PcmStore::kCapacity
                                                              : PcmStore::kCapacity - random() % 20000;
                if (back > end) continue;
                const std::uint64_t first = end - back;
                const std::uint64_t n = 1 + random() % 8192;
                if (!store.read(first, n, out.data())) {
                    refused.fetch_add(1);
                    continue;
                }
                const auto expected = test::tracedFrames(first, n);
                if (!std::equal(expected.begin(), expected.end(), out.begin())) wrong.fetch_add(1);
                good.fetch_add(1);
            }
        });
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GT(good.load(), 100u);
    EXPECT_GT(refused.load(), 0u); // the race was really run
}

} // namespace
} // namespace kelvane

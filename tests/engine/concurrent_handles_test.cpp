// Handles are independent: created, fed and drawn on several threads at
// once (FFT planning and the shared tables included).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/kv.h"
#include "support/signals.h"

namespace {

// Renders each of the 13 modes from one handle on its own as a reference. Six threads then each
// create a handle, feed it and render every mode. Any failure or byte difference counts against
// that thread.
TEST(EngineThreads, HandlesCreatedFedAndDrawnOnSeveralThreadsAtOnce) {
    const std::uint32_t rate = 44100;
    const auto audio = kvtest::music_like(rate, rate / 2);
    // One reference picture per mode, drawn alone.
    std::vector<std::vector<std::uint8_t>> expected(13);
    {
        KvProcessor* p = kv_create(rate);
        ASSERT_EQ(kvtest::push_blocks(p, audio), 0);
        for (std::uint32_t mode = 0; mode < 13; ++mode) {
            const KvRenderRequest r = kvtest::request(mode, 160, 64);
            // 160 by 64 pixels at 4 bytes each.
            expected[mode].resize(160 * 64 * 4);
            KvRenderInfo info{};
            ASSERT_EQ(kv_render(p, &r, expected[mode].data(), expected[mode].size(), &info), 0) << mode;
        }
        kv_destroy(p);
    }

    constexpr int kThreads = 6;
    // The ready counter is a start barrier, so that all six threads create their handles at about
    // the same time.
    std::atomic<int> ready{0};
    // Each thread writes only its own counter, and the counters are read only after every join.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();  // create all at once
            KvProcessor* p = kv_create(rate);
            // Each thread passes a different third argument to push_blocks, yet its pictures must
            // still equal the references.
            if (p == nullptr || kvtest::push_blocks(p, audio, 1000 + 37 * t) != 0) {
                ++mismatches[t];
                kv_destroy(p);
                return;
            }
            std::vector<std::uint8_t> pixels(160 * 64 * 4);
            for (std::uint32_t mode = 0; mode < 13; ++mode) {
                const KvRenderRequest r = kvtest::request(mode, 160, 64);
                KvRenderInfo info{};
                // The comparison is byte for byte against the single-thread picture.
                if (kv_render(p, &r, pixels.data(), pixels.size(), &info) != 0 || pixels != expected[mode]) {
                    ++mismatches[t];
                }
            }
            kv_destroy(p);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace

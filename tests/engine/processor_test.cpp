// Record grouping, history limits and counters of the engine processor.
#include "engine/processor.h"
#include "engine/og.h"

#include <gtest/gtest.h>

#include "support/signals.h"

namespace kv {
namespace {

TEST(Processor, RowLimitCoversFortySecondsPlusTwoRecords) {
    // Forty seconds is about 341.9 records at every rate shown (1764000 / 5159, 1920000 / 5616);
    // rounding up to 342 and adding two gives 344 records of 28 rows, 9632.
    EXPECT_EQ(row_limit(44100), 9632u);
    EXPECT_EQ(row_limit(48000), 9632u);
    EXPECT_EQ(record_frames(44100), 5159u);
    EXPECT_EQ(record_frames(48000), 5616u);
    EXPECT_EQ(record_frames(8000), 936u);
}

TEST(Processor, RowsAppearOneRecordAtATime) {
    auto p = Processor::create(44100);
    const auto audio = kvtest::music_like(44100, 5159);
    // 5158 frames are one short of a record, so nothing is analysed yet.
    ASSERT_EQ(p->push(audio.data(), 5158, 2), kOk);
    EXPECT_EQ(p->family<Og>()->features.size(), 0u);
    EXPECT_EQ(p->stats().analysed_frames, 0u);
    ASSERT_EQ(p->push(audio.data() + 5158 * 2, 1, 2), kOk);
    // The 5159th frame completes the record: 28 feature rows and twice as many density rows.
    EXPECT_EQ(p->family<Og>()->features.size(), 28u);
    EXPECT_EQ(p->family<Og>()->density.size(), 56u);
    EXPECT_EQ(p->stats().analysed_frames, 5159u);
    EXPECT_EQ(p->stats().total_frames, 5159u);
}

TEST(Processor, HistoriesStayAtTheirLimits) {
    const std::uint32_t rate = 8000;  // small records keep the test quick
    auto p = Processor::create(rate);
    const std::size_t n = row_limit(rate);
    const std::uint64_t spr = record_frames(rate);
    // 344 records fill the feature history exactly, so nothing is dropped until the next one.
    const std::size_t records = n / 28;
    const auto audio = kvtest::music_like(rate, spr * (records + 2));
    for (std::size_t r = 0; r < records; ++r) ASSERT_EQ(p->push(audio.data() + r * spr * 2, spr, 2), kOk);
    EXPECT_EQ(p->family<Og>()->features.size(), n);
    EXPECT_EQ(p->family<Og>()->density.size(), 2 * n);
    EXPECT_EQ(p->family<Og>()->features.dropped(), 0u);

    // One more record drops exactly one record's rows from each history: 28 features and 56
    // density rows.
    ASSERT_EQ(p->push(audio.data() + records * spr * 2, spr, 2), kOk);
    EXPECT_EQ(p->family<Og>()->features.size(), n);
    EXPECT_EQ(p->family<Og>()->features.dropped(), 28u);
    EXPECT_EQ(p->family<Og>()->density.dropped(), 56u);

    const KvStats s = p->stats();
    // oldest_frame is reported as 40 s before the latest frame.
    EXPECT_EQ(s.oldest_frame, s.total_frames - rate * 40);
    EXPECT_GT(s.memory_bytes, 2 * n * sizeof(DensityRow));
}

TEST(Processor, ModeZeroRendersAtEveryRate) {
    for (std::uint32_t rate : {8000u, 16000u, 22050u, 44100u, 96000u}) {
        KvProcessor* h = kv_create(rate);
        ASSERT_EQ(kvtest::push_blocks(h, kvtest::music_like(rate, rate * 2)), 0);
        const KvRenderRequest r = kvtest::request(0, 120, 80);
        std::vector<std::uint8_t> pixels(120 * 80 * 4);
        KvRenderInfo info{};
        // Two seconds at each rate must render without error and light more than 100 of the 9600
        // pixels.
        EXPECT_EQ(kv_render(h, &r, pixels.data(), pixels.size(), &info), 0) << rate;
        std::size_t lit = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4) lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 0;
        EXPECT_GT(lit, 100u) << rate;
        kv_destroy(h);
    }
}

}  // namespace
}  // namespace kv

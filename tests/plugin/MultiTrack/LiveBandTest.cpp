// A live band moved along as audio arrives must show exactly what a full
// live render shows, in every mode, while the engine's window fills and
// after audio starts leaving it.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/signals.h"
#include "MultiTrack/LiveBand.h"
#include "engine/mode_set.h"

namespace kelvane {
namespace {

struct BandCase {
    int mode;
    int rowsPerColumn;
    int width;
    bool everyMode = false; // an engine analysing every mode, as an instance's own lane has
};

void PrintTo(const BandCase& c, std::ostream* os) {
    *os << "mode " << c.mode << ", " << c.rowsPerColumn << " rows per column, " << c.width << " wide"
        << (c.everyMode ? ", every mode analysed" : "");
}

class LiveBandRenders : public ::testing::TestWithParam<BandCase> {};

TEST_P(LiveBandRenders, EqualFullLiveRendersFrameAfterFrame) {
    const BandCase c = GetParam();
    constexpr std::uint32_t kRate = 44100;
    constexpr int kHeight = 63;
    KvProcessor* engine = c.everyMode ? kv_create(kRate) : kv::create_for_modes(kRate, kv::mode_bit(c.mode));
    ASSERT_NE(engine, nullptr);
    const auto music = kvtest::music_like(kRate, kRate * 46);
    LiveBand band;
    std::vector<std::uint8_t> moved(static_cast<std::size_t>(c.width) * kHeight * 4), full(moved.size());
    const KvRenderRequest request = kvtest::request(static_cast<std::uint32_t>(c.mode), static_cast<std::uint32_t>(c.width),
                                                    kHeight, static_cast<std::uint32_t>(c.rowsPerColumn));
    std::mt19937 random(static_cast<unsigned>(c.mode * 31 + c.rowsPerColumn));
    int frames = 0;
    for (std::size_t at = 0; at < music.size() / 2;) {
        // Blocks of a host, a few of them between two frames of the view.
        const std::size_t n = std::min<std::size_t>(512 * (1 + random() % 24), music.size() / 2 - at);
        ASSERT_EQ(kv_push_interleaved(engine, music.data() + 2 * at, static_cast<std::uint32_t>(n), 2), 0);
        at += n;
        KvRenderInfo movedInfo{}, fullInfo{};
        ASSERT_EQ(band.render(engine, kRate, c.mode, c.rowsPerColumn, c.width, kHeight, moved.data(), movedInfo), 0);
        ASSERT_EQ(kv_render(engine, &request, full.data(), full.size(), &fullInfo), 0);
        ASSERT_EQ(moved, full) << "after " << at << " frames";
        ASSERT_EQ(movedInfo.first_column, fullInfo.first_column);
        ASSERT_EQ(movedInfo.position, fullInfo.position);
        ++frames;
    }
    kv_destroy(engine);
    // The band was really moved along where the mode allows it.
    if (LiveBand::settlesColumns(c.mode))
        EXPECT_GT(band.movedRenders(), static_cast<std::uint64_t>(frames / 2));
    else
        EXPECT_EQ(band.movedRenders(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    LiveBand, LiveBandRenders,
    ::testing::Values(BandCase{0, 1, 300}, BandCase{1, 2, 300}, BandCase{2, 1, 300}, BandCase{3, 1, 300},
                      BandCase{6, 4, 300}, BandCase{7, 1, 300}, BandCase{9, 1, 300}, BandCase{10, 1, 300},
                      BandCase{11, 2, 300}, BandCase{12, 1, 300},
                      // The own lane's engine analyses every mode; the modes not covered above.
                      BandCase{4, 1, 300, true}, BandCase{5, 2, 300, true}, BandCase{8, 1, 300, true},
                      BandCase{0, 1, 898, true}, BandCase{3, 1, 898, true},
                      // Wide enough to reach the oldest audio the engine keeps.
                      BandCase{0, 16, 700}, BandCase{12, 8, 1300}));

} // namespace
} // namespace kelvane

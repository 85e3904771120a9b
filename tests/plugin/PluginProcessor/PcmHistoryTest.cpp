// PcmHistory: frames across block borders and the 2^21-frame wrap, segments,
// and snapshots for frozen views.
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PluginProcessor/PcmHistory.h"
#include "support/Blocks.h"

namespace kelvane {
namespace {

using Segment = PcmHistory::Segment;
using test::tracedFrames;
using ::testing::ElementsAre;

constexpr std::uint64_t kOpen = PcmHistory::kOpen;
constexpr std::uint64_t kCapacity = PcmHistory::kCapacity;

// Appends `count` frames numbered by their history frame, in pieces of
// `piece` frames as the drain does.
void appendTraced(PcmHistory& h, std::uint64_t count, std::uint64_t piece = 2048) {
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t n = std::min(piece, count - done);
        const auto frames = tracedFrames(h.end(), n);
        h.append(frames.data(), static_cast<unsigned>(n));
        done += n;
    }
}

std::vector<float> readBack(const PcmHistory& h, std::uint64_t first, std::uint64_t count) {
    std::vector<float> out(static_cast<std::size_t>(count) * 2, 99.0f);
    EXPECT_TRUE(h.read(first, count, out.data())) << first << " + " << count;
    return out;
}

TEST(PcmHistory, FramesCrossBlockBordersIntact) {
    PcmHistory h;
    for (const std::uint64_t piece : {3000u, 4096u, 1u, 5000u, 100u}) appendTraced(h, piece, piece);
    EXPECT_EQ(h.end(), 12197u);
    EXPECT_EQ(readBack(h, 0, h.end()), tracedFrames(0, h.end()));
    EXPECT_EQ(readBack(h, 4095, 2), tracedFrames(4095, 2));
    EXPECT_EQ(readBack(h, 12197, 0), std::vector<float>{});

    float out[4] = {};
    EXPECT_FALSE(h.read(12196, 2, out)); // past the end
    EXPECT_FALSE(h.read(20000, 0, out));
}

TEST(PcmHistory, FirstAudioOpensAStreamSegment) {
    PcmHistory h;
    EXPECT_TRUE(h.segments().empty());
    appendTraced(h, 10);
    EXPECT_THAT(h.segments(), ElementsAre(Segment{0, 0, false, kOpen}));
}

TEST(PcmHistory, ASegmentWithoutAudioTakesTheLaterValues) {
    PcmHistory h;
    h.beginSegment(100, true);
    h.beginSegment(200, false);
    EXPECT_THAT(h.segments(), ElementsAre(Segment{0, 200, false, kOpen}));

    appendTraced(h, 50);
    h.beginSegment(300, true);
    h.closeNewestSegment();
    EXPECT_EQ(h.segments().back().endFrame, 50u);
    h.beginSegment(400, true); // reopened with the new values
    EXPECT_THAT(h.segments(), ElementsAre(Segment{0, 200, false, kOpen}, Segment{50, 400, true, kOpen}));
}

TEST(PcmHistory, ClosingTheNewestSegmentEndsOnlyAnOpenAnchoredOne) {
    PcmHistory h;
    h.beginSegment(0, false);
    appendTraced(h, 10);
    h.closeNewestSegment(); // a stream segment stays open
    EXPECT_EQ(h.segments().back().endFrame, kOpen);

    h.beginSegment(5000, true);
    appendTraced(h, 10);
    h.closeNewestSegment();
    appendTraced(h, 10);
    h.closeNewestSegment(); // already closed: stays where it was
    EXPECT_EQ(h.segments().back().endFrame, 20u);
    EXPECT_EQ(h.segmentEnd(0), 10u);
    EXPECT_EQ(h.segmentEnd(1), 20u);
    EXPECT_EQ(h.end(), 30u);
}

TEST(PcmHistory, AfterTheWrapOnlyTheNewest2To21FramesAndTheSegmentsReachingThemStay) {
    PcmHistory h;
    h.beginSegment(1000, true);
    appendTraced(h, 1000000);
    h.beginSegment(5000000, true);
    appendTraced(h, 600000);
    h.beginSegment(-7, false);
    appendTraced(h, 1000000);

    EXPECT_EQ(h.end(), 2600000u);
    EXPECT_EQ(h.oldestFrame(), 2600000u - kCapacity);
    // The oldest segment starts before the oldest frame but still covers some.
    EXPECT_THAT(h.segments(), ElementsAre(Segment{0, 1000, true, kOpen}, Segment{1000000, 5000000, true, kOpen},
                                          Segment{1600000, -7, false, kOpen}));

    appendTraced(h, 500000, 1777);
    EXPECT_EQ(h.oldestFrame(), 3100000u - kCapacity);
    EXPECT_THAT(h.segments(), ElementsAre(Segment{1000000, 5000000, true, kOpen}, Segment{1600000, -7, false, kOpen}));

    // Readable across the ring's wrap, from the oldest kept frame on.
    EXPECT_EQ(readBack(h, kCapacity - 10, 20), tracedFrames(kCapacity - 10, 20));
    EXPECT_EQ(readBack(h, h.oldestFrame(), 3), tracedFrames(h.oldestFrame(), 3));
    EXPECT_EQ(readBack(h, h.end() - 5000, 5000), tracedFrames(h.end() - 5000, 5000));
    float out[2];
    EXPECT_FALSE(h.read(h.oldestFrame() - 1, 1, out));
}

TEST(PcmHistory, SnapshotIsADeepCopyCutAtAFrame) {
    PcmHistory h;
    h.beginSegment(10, true);
    appendTraced(h, 1000);
    h.beginSegment(20, true);
    appendTraced(h, 1000);
    h.beginSegment(30, false); // no audio yet

    const PcmHistory whole = h.snapshot(1u << 30); // beyond the end: everything
    EXPECT_EQ(whole.end(), 2000u);
    EXPECT_THAT(whole.segments(), ElementsAre(Segment{0, 10, true, kOpen}, Segment{1000, 20, true, kOpen}));

    const PcmHistory cut = h.snapshot(1000); // the second segment starts at the cut
    EXPECT_EQ(cut.end(), 1000u);
    EXPECT_THAT(cut.segments(), ElementsAre(Segment{0, 10, true, kOpen}));
    EXPECT_EQ(readBack(cut, 0, 1000), tracedFrames(0, 1000));

    appendTraced(h, 3000); // the original moves on; the copies do not
    EXPECT_EQ(whole.end(), 2000u);
    EXPECT_EQ(readBack(whole, 1990, 10), tracedFrames(1990, 10));
}

TEST(PcmHistory, SnapshotBeforeTheOldestFrameIsAnEmptyRangeThere) {
    PcmHistory h;
    h.beginSegment(0, true);
    appendTraced(h, kCapacity + 5000);
    const std::uint64_t oldest = h.oldestFrame();
    ASSERT_EQ(oldest, 5000u);

    const PcmHistory early = h.snapshot(100);
    EXPECT_EQ(early.end(), oldest);
    EXPECT_EQ(early.validStart(), oldest);
    EXPECT_EQ(early.oldestFrame(), oldest);
    EXPECT_THAT(early.segments(), ElementsAre(Segment{0, 0, true, kOpen})); // starts before the cut
    float out[2];
    EXPECT_FALSE(early.read(oldest, 1, out));

    const PcmHistory later = h.snapshot(oldest + 10);
    EXPECT_EQ(later.end(), oldest + 10);
    EXPECT_THAT(later.segments(), ElementsAre(Segment{0, 0, true, kOpen}));
    EXPECT_EQ(readBack(later, oldest, 10), tracedFrames(oldest, 10));

    // A snapshot of a snapshot keeps the lower bound.
    const PcmHistory again = later.snapshot(0);
    EXPECT_EQ(again.end(), oldest);
    EXPECT_EQ(again.validStart(), oldest);
}

TEST(PcmHistory, ExtremesSpanBothChannelsAndBlockBordersAndSkipNaNAndFramesNotKept) {
    PcmHistory h;
    std::vector<float> frames(2 * 3 * PcmHistory::kBlockFrames, 0.25f);
    frames[2 * 4095 + 1] = -0.5f;                                   // right channel, last frame of block 0
    frames[2 * 4096] = 0.75f;                                       // left channel, first frame of block 1
    frames[2 * 5000] = std::numeric_limits<float>::quiet_NaN();
    frames[2 * 9000] = 0.9f;
    h.append(frames.data(), static_cast<unsigned>(frames.size() / 2));

    struct Case {
        std::uint64_t first, end;
        bool found;
        float low, high;
    };
    for (const Case c : {Case{4000, 5001, true, -0.5f, 0.75f}, Case{4097, 6000, true, 0.25f, 0.25f},
                         Case{8000, 20000, true, 0.25f, 0.9f}, Case{20000, 30000, false, 1.0f, -1.0f},
                         Case{7, 7, false, 1.0f, -1.0f}}) {
        SCOPED_TRACE(testing::Message() << c.first << " to " << c.end);
        float low = 1.0f, high = -1.0f;
        EXPECT_EQ(h.extremes(c.first, c.end, low, high), c.found);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }

    // Frames before the oldest kept one are not read.
    const PcmHistory cut = h.snapshot(h.end());
    appendTraced(h, kCapacity);
    float low = 1.0f, high = -1.0f;
    EXPECT_FALSE(h.extremes(0, 9001, low, high));
    EXPECT_TRUE(cut.extremes(0, 9001, low, high));
    EXPECT_EQ(high, 0.9f);
}

TEST(PcmHistory, ClearForgetsFramesAndSegments) {
    PcmHistory h;
    h.beginSegment(5, true);
    appendTraced(h, 9000);
    h.clear();
    EXPECT_EQ(h.end(), 0u);
    EXPECT_EQ(h.oldestFrame(), 0u);
    EXPECT_TRUE(h.segments().empty());
    appendTraced(h, 100);
    EXPECT_EQ(readBack(h, 0, 100), tracedFrames(0, 100));
}

// Another instance's lane follows the history's frames in the store they
// share, under the store's numbers: it reads what the writer appended,
// skips what it was not sent, and a frozen copy keeps its frames after the
// writer overwrote them.
TEST(PcmHistory, AFollowingHistoryReadsTheWritersFramesWithoutCopyingThem) {
    auto store = std::make_shared<PcmStore>();
    PcmHistory writer(store);
    appendTraced(writer, 5000); // before the lane joined
    PcmHistory lane = PcmHistory::following(store);

    lane.skipTo(5000);
    lane.beginSegment(777, true);
    appendTraced(writer, 3000);
    lane.follow(3000);
    EXPECT_EQ(lane.end(), 8000u);
    EXPECT_EQ(lane.oldestFrame(), 5000u);
    EXPECT_EQ(readBack(lane, 5000, 3000), tracedFrames(5000, 3000));
    float out[2] = {};
    EXPECT_FALSE(lane.read(4999, 1, out)); // before the lane's first frame

    // Frames 8000 to 8999 never reached the lane: its stretch ends there.
    appendTraced(writer, 2000);
    lane.skipTo(9000);
    lane.beginSegment(999000, true);
    lane.follow(1000);
    EXPECT_THAT(lane.segments(), ElementsAre(Segment{5000, 777, true, 8000}, Segment{9000, 999000, true, kOpen}));
    EXPECT_EQ(lane.segmentEnd(0), 8000u);
    EXPECT_EQ(readBack(lane, 9000, 1000), tracedFrames(9000, 1000));

    // Frozen, the lane keeps its frames while the writer wraps around.
    const PcmHistory frozen = lane.snapshot(9500);
    appendTraced(writer, kCapacity);
    EXPECT_FALSE(lane.read(9000, 1, out));
    EXPECT_EQ(frozen.end(), 9500u);
    EXPECT_EQ(readBack(frozen, 5000, 4500), tracedFrames(5000, 4500));
}

TEST(PcmHistory, AClearedHistoryNumbersItsFramesFromZeroInTheSameStore) {
    auto store = std::make_shared<PcmStore>();
    PcmHistory h(store);
    appendTraced(h, 3000);
    h.clear();
    EXPECT_EQ(h.storeFrame(), 3000u);
    const auto frames = tracedFrames(77, 100);
    h.append(frames.data(), 100);
    EXPECT_EQ(readBack(h, 0, 100), frames);
    // The store keeps counting: what a lane read before stays where it was.
    EXPECT_EQ(store->written(), 3100u);
    std::vector<float> old(200);
    ASSERT_TRUE(store->read(1000, 100, old.data()));
    EXPECT_EQ(old, tracedFrames(1000, 100));
}

} // namespace
} // namespace kelvane

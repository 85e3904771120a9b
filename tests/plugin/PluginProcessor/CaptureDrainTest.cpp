// The render thread's drain step against a real processor, engine and bus:
// chunks, transport anchors, bus anchors and epochs, the transport-sync
// setting, and the engine following the shown mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/signals.h"
#include "MultiTrack/TrackFeed.h"
#include "PluginProcessor/EngineFeed.h"
#include "support/CaptureFixture.h"
#include "support/DrainHarness.h"

namespace kelvane {
namespace {

using test::leftOf;
using test::rightOf;
using test::TimelineEvent;
using test::tracedFrames;
using ::testing::ElementsAre;

struct Packet {
    std::uint32_t epoch;
    std::uint32_t frames;
    std::int64_t position;
    bool anchored;
    bool gapBefore;
    bool tracedAtPosition; // every sample is the traced frame its position names
};

std::vector<Packet> takeAll(TrackFeed& feed) {
    std::vector<Packet> out;
    while (const TrackPacket* p = feed.front()) {
        bool traced = true;
        for (std::uint32_t i = 0; i < p->frames; ++i) {
            const auto k = static_cast<std::uint64_t>(p->position) + i;
            traced = traced && p->samples[2 * i] == leftOf(k) && p->samples[2 * i + 1] == rightOf(k);
        }
        out.push_back({p->epoch, p->frames, p->position, p->anchored, p->gapBefore, traced});
        feed.pop();
    }
    return out;
}

class Drain : public test::CaptureFixture {
protected:
    void subscribe() { processor->trackSource()->subscribe(feed); }
    void TearDown() override { processor->trackSource()->unsubscribe(feed); }

    std::shared_ptr<TrackFeed> feed = std::make_shared<TrackFeed>();
};

TEST_F(Drain, ChunksStayWithin2048FramesAndNeverCrossAMarker) {
    subscribe(); // markers on, without transport sync
    test::DrainHarness render(*processor);
    // 1,500-frame blocks; the host jumps before the 3rd and the 5th.
    const std::int64_t hosts[] = {10000, 11500, 50000, 51500, 20000, 21500};
    for (const auto host : hosts) playAt(host, 1500);
    EXPECT_EQ(render.pass(), 9000u);

    const auto packets = takeAll(*feed);
    std::vector<std::pair<std::int64_t, std::uint32_t>> spans;
    for (const auto& p : packets) {
        EXPECT_TRUE(p.anchored);
        EXPECT_TRUE(p.tracedAtPosition) << p.position;
        EXPECT_FALSE(p.gapBefore);
        spans.emplace_back(p.position, p.frames);
    }
    EXPECT_THAT(spans, ElementsAre(std::pair<std::int64_t, std::uint32_t>{10000, 2048}, std::pair{12048, 952},
                                   std::pair{50000, 2048}, std::pair{52048, 952}, std::pair{20000, 2048},
                                   std::pair{22048, 952}));
    // Each marker started a new bus stream.
    EXPECT_LT(packets[0].epoch, packets[2].epoch);
    EXPECT_LT(packets[2].epoch, packets[4].epoch);
    EXPECT_EQ(packets[4].epoch, packets[5].epoch);

    // Without transport sync, nothing is discarded and the history is one stream.
    EXPECT_EQ(render.history().end(), 9000u);
    EXPECT_EQ(render.engineFrames(), 9000u);
    EXPECT_EQ(render.history().segments().size(), 1u);
    EXPECT_FALSE(render.history().segments().front().anchored);
}

TEST_F(Drain, ATransportAnchorResetsTheEngineAndStartsAnAnchoredSegment) {
    setTransportSync(true);
    test::DrainHarness render(*processor);
    for (int i = 0; i < 4; ++i) playAt(96000 + i * kBlock);
    EXPECT_EQ(render.pass(), 4u * kBlock);

    EXPECT_THAT(render.timelines.events, ElementsAre(TimelineEvent{TimelineEvent::kSyncChanged, 1},
                                                     TimelineEvent{TimelineEvent::kAnchored, 96000}));
    EXPECT_THAT(render.history().segments(), ElementsAre(PcmHistory::Segment{0, 96000, true, PcmHistory::kOpen}));
    EXPECT_EQ(render.historyFrames(), tracedFrames(96000, 4 * kBlock));
    EXPECT_EQ(render.engineFrames(), 4u * kBlock);

    // Later audio continues the same stretch.
    playAt(96000 + 4 * kBlock);
    render.pass();
    EXPECT_EQ(render.timelines.events.size(), 2u);
    EXPECT_EQ(render.engineFrames(), 5u * kBlock);
}

TEST_F(Drain, AudioBeforeAPendingTransportAnchorIsDiscarded) {
    setTransportSync(true);
    test::DrainHarness render(*processor);
    for (int i = 0; i < 3; ++i) playAt(i * kBlock);
    playAt(500000);
    playAt(500000 + kBlock);
    EXPECT_EQ(render.pass(), 5u * kBlock); // all taken from the ring

    EXPECT_EQ(render.timelines.events.back(), (TimelineEvent{TimelineEvent::kAnchored, 500000}));
    EXPECT_EQ(render.historyFrames(), tracedFrames(500000, 2 * kBlock));
    EXPECT_EQ(render.engineFrames(), 2u * kBlock);
}

TEST_F(Drain, AnAnchorWithNoAudioAfterItIsAppliedAtTheEndOfThePass) {
    setTransportSync(true);
    test::DrainHarness render(*processor);
    playAt(0);
    render.pass();
    // The audio thread has queued a block's marker but not yet its frames.
    capture().markers.push({static_cast<std::uint64_t>(kBlock), 777777, 0, false});
    render.pass();
    EXPECT_EQ(render.timelines.events.back(), (TimelineEvent{TimelineEvent::kAnchored, 777777}));
    EXPECT_EQ(render.history().segments().back(),
              (PcmHistory::Segment{static_cast<std::uint64_t>(kBlock), 777777, true, PcmHistory::kOpen}));
    EXPECT_EQ(render.engineFrames(), 0u);
}

TEST_F(Drain, AFirstSubscriberGetsARefreshMarkerAndHostPositionsWithoutDiscarding) {
    setTransportSync(true);
    test::DrainHarness render(*processor);
    for (int i = 0; i < 3; ++i) playAt(48000 + i * kBlock);
    render.pass();
    ASSERT_EQ(render.timelines.events.size(), 2u);

    subscribe();
    render.pass();
    EXPECT_TRUE(capture().refreshRequested.load());
    const std::int64_t next = 48000 + 3 * kBlock;
    playAt(next);
    ASSERT_EQ(capture().markers.queued(), 1u);
    EXPECT_TRUE(capture().markers.front()->refresh);
    playAt(next + kBlock);
    EXPECT_EQ(render.pass(), 2u * kBlock);
    EXPECT_TRUE(render.drain.busAnchored());

    // The refresh re-anchors the bus only: no transport anchor, nothing discarded.
    EXPECT_EQ(render.timelines.events.size(), 2u);
    EXPECT_EQ(render.engineFrames(), 5u * kBlock);
    const auto packets = takeAll(*feed);
    ASSERT_EQ(packets.size(), 1u); // one chunk
    EXPECT_EQ(packets[0].position, next);
    EXPECT_EQ(packets[0].frames, 2u * kBlock);
    EXPECT_TRUE(packets[0].anchored);
    EXPECT_TRUE(packets[0].tracedAtPosition);

    // The last subscriber leaving drops the bus anchor.
    processor->trackSource()->unsubscribe(feed);
    render.pass();
    EXPECT_FALSE(render.drain.busAnchored());
}

TEST_F(Drain, NothingIsPublishedWithoutSubscribersOrWhileTheHostIsStopped) {
    test::DrainHarness render(*processor);
    playAt(0);
    render.pass();
    EXPECT_EQ(feed->queued(), 0u);

    subscribe();
    head.at(kBlock, false); // stopped, loud input: captured but not sent
    process(test::tracedBlock<float>(2, kBlock, kBlock));
    render.pass();
    EXPECT_EQ(feed->queued(), 0u);
    EXPECT_EQ(render.history().end(), 2u * kBlock);

    playAt(kBlock);
    render.pass();
    EXPECT_EQ(feed->queued(), 1u);
}

TEST_F(Drain, TurningTransportSyncOffClosesTheAnchoredSegment) {
    setTransportSync(true);
    test::DrainHarness render(*processor);
    playAt(96000);
    playAt(96000 + kBlock);
    render.pass();
    ASSERT_TRUE(render.history().segments().back().anchored);

    setTransportSync(false);
    playAt(96000 + 2 * kBlock);
    render.pass();
    EXPECT_EQ(render.timelines.events.back(), (TimelineEvent{TimelineEvent::kSyncChanged, 0}));
    ASSERT_EQ(render.history().segments().size(), 1u);
    EXPECT_EQ(render.history().segments().back().endFrame, 2u * kBlock);
    EXPECT_EQ(render.history().segmentEnd(0), 2u * kBlock); // the later block is not part of it
    EXPECT_EQ(render.history().end(), 3u * kBlock);
}

TEST_F(Drain, AudioAfterADropNoticedLateStaysPlacedByTheMarkerThatFollowedTheDrop) {
    // The audio thread overflows the ring between the render loop's check for
    // drops and its drain, and the block after the drop brings its marker in
    // time for that drain. The next pass resynchronises: no later marker will
    // come, yet the new audio is still placed on the host's timeline.
    setTransportSync(true);
    subscribe();
    test::DrainHarness render(*processor);
    render.drain.resynchroniseAfterDrops(); // the top of a pass: nothing dropped yet
    render.drain.followSubscribers();
    render.drain.followTransportSync();

    std::int64_t host = 0;
    for (int i = 0; i <= 512; ++i, host += kBlock) playAt(host); // the last one does not fit
    ASSERT_EQ(visual().droppedFrames.load(), static_cast<std::uint64_t>(kBlock));
    render.drain.drain();
    playAt(host); // the marker after the drop
    host += kBlock;
    render.drain.drain();
    while (feed->front()) feed->pop();

    render.pass(); // notices the drop
    EXPECT_EQ(render.drain.resetCount(), 1u);
    playAt(host);
    render.pass();
    EXPECT_EQ(render.timelines.events.back(), (TimelineEvent{TimelineEvent::kAnchored, host}));
    EXPECT_EQ(render.history().segments().back().position, host);
    EXPECT_TRUE(render.history().segments().back().anchored);
    const auto packets = takeAll(*feed);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].position, host);
    EXPECT_TRUE(packets[0].anchored);
    EXPECT_TRUE(packets[0].tracedAtPosition);
}

// The newest columns `engine` draws of `mode`, against those of a full
// engine fed history frames [first, end) in one go.
::testing::AssertionResult drawsHistory(KvProcessor* engine, int mode, const PcmHistory& history,
                                        std::uint64_t first) {
    std::vector<float> audio(static_cast<std::size_t>(history.end() - first) * 2);
    if (!history.read(first, history.end() - first, audio.data())) return ::testing::AssertionFailure() << "not kept";
    KvProcessor* reference = kv_create(48000);
    kvtest::push_blocks(reference, audio, 2048);
    const KvRenderRequest request = kvtest::request(static_cast<std::uint32_t>(mode), 300, 63);
    std::vector<std::uint8_t> expected(300 * 63 * 4), actual(expected.size());
    KvRenderInfo info{};
    const int want = kv_render(reference, &request, expected.data(), expected.size(), &info);
    const int got = kv_render(engine, &request, actual.data(), actual.size(), &info);
    kv_destroy(reference);
    if (want != 0 || got != 0) return ::testing::AssertionFailure() << "render failed: " << want << ", " << got;
    if (expected != actual) return ::testing::AssertionFailure() << "pictures differ";
    return ::testing::AssertionSuccess();
}

TEST_F(Drain, ANewModesEngineCatchesUpFromTheHistoryWhileTheOldOneGoesOnThenTakesOver) {
    struct Case {
        int from, to;
        bool transportSync;
    };
    const Case cases[] = {{0, 3, false}, {3, 7, true}, {12, 0, false}, {5, 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << (c.transportSync ? ", synced" : ""));
        SetUp(); // a fresh processor: a drain starts with its capture
        setTransportSync(c.transportSync);
        test::DrainHarness render(*processor, c.from);
        std::int64_t host = 48000;
        for (int i = 0; i < 40; ++i, host += kBlock) playAt(host);
        render.pass();
        const auto events = render.timelines.events;
        KvProcessor* const old = render.drain.engine();

        render.drain.useMode(c.to);
        EXPECT_TRUE(render.drain.catchingUp());
        EXPECT_FALSE(render.drain.catchUp(8192));
        // Audio keeps coming: the old engine analyses it, the new one chases it.
        for (int i = 0; i < 24; ++i, host += kBlock) playAt(host);
        render.pass();
        EXPECT_EQ(render.drain.engine(), old);
        EXPECT_EQ(render.drain.engineMode(), c.from);
        EXPECT_EQ(render.engineFrames(), 64u * kBlock);
        EXPECT_FALSE(render.drain.catchUp(8192));
        EXPECT_FALSE(render.drain.catchUp(8192));
        EXPECT_TRUE(render.drain.catchUp(8192)); // 32768 frames in all

        EXPECT_FALSE(render.drain.catchingUp());
        EXPECT_EQ(render.drain.engineMode(), c.to);
        EXPECT_EQ(render.drain.engineOrigin(), 0u);
        EXPECT_EQ(render.engineFrames(), 64u * kBlock);
        EXPECT_EQ(render.timelines.events, events); // same frames, same places
        EXPECT_TRUE(drawsHistory(render.drain.engine(), c.to, render.history(), 0));
        // From now on the new engine gets the audio as it comes.
        for (int i = 0; i < 8; ++i, host += kBlock) playAt(host);
        render.pass();
        EXPECT_EQ(render.engineFrames(), 72u * kBlock);
        EXPECT_TRUE(drawsHistory(render.drain.engine(), c.to, render.history(), 0));
    }
}

TEST_F(Drain, ANewModeTakesOverAtOnceWhenTheEngineStartsAgainOrNothingIsAnalysed) {
    setTransportSync(true);
    test::DrainHarness render(*processor, 0);
    for (int i = 0; i < 40; ++i) playAt(48000 + i * kBlock);
    render.pass();

    // Back to the shown mode before the new one caught up: the engine stays.
    KvProcessor* const shown = render.drain.engine();
    render.drain.useMode(4);
    EXPECT_FALSE(render.drain.catchUp(4096));
    render.drain.useMode(0);
    EXPECT_FALSE(render.drain.catchingUp());
    EXPECT_FALSE(render.drain.catchUp(65536));
    EXPECT_EQ(render.drain.engine(), shown);
    EXPECT_EQ(render.engineFrames(), 40u * kBlock);

    // The host jumps while mode 4 catches up: both engines start again at
    // the anchor, and mode 4's is drawn from then on.
    render.drain.useMode(4);
    EXPECT_FALSE(render.drain.catchUp(4096));
    playAt(900000);
    render.pass();
    EXPECT_FALSE(render.drain.catchingUp());
    EXPECT_EQ(render.drain.engineMode(), 4);
    EXPECT_EQ(render.drain.engineOrigin(), 40u * kBlock);
    EXPECT_EQ(render.engineFrames(), static_cast<std::uint64_t>(kBlock));
    EXPECT_EQ(render.timelines.events.back(), (TimelineEvent{TimelineEvent::kAnchored, 900000}));

    // Nobody views the frames: another mode takes over at once, and catches
    // up with everything since the anchor when a view appears.
    render.drain.setAnalysing(false);
    playAt(900000 + kBlock);
    render.pass();
    render.drain.useMode(9);
    EXPECT_FALSE(render.drain.catchingUp());
    EXPECT_EQ(render.drain.engineMode(), 9);
    EXPECT_EQ(render.engineFrames(), 0u);
    EXPECT_TRUE(render.drain.setAnalysing(true));
    EXPECT_EQ(render.engineFrames(), 2u * kBlock);
    EXPECT_TRUE(drawsHistory(render.drain.engine(), 9, render.history(), 40u * kBlock));
}

TEST_F(Drain, ANewModesEngineStartsOnTheRecordGridWhenTheHistoryNoLongerHoldsTheOldOnesStart) {
    // Transport-synced: the new start is placed on the host's timeline.
    setTransportSync(true);
    test::DrainHarness render(*processor, 0);
    constexpr std::int64_t kHost = 48000;
    constexpr std::uint64_t kExtra = 100000;
    const std::uint64_t total = PcmHistory::kCapacity + kExtra;
    std::uint64_t played = 0;
    while (played < total) {
        for (int i = 0; i < 256 && played < total; ++i) {
            const auto n = static_cast<int>(std::min<std::uint64_t>(kBlock, total - played));
            playAt(kHost + static_cast<std::int64_t>(played), n);
            played += static_cast<std::uint64_t>(n);
        }
        render.pass();
    }
    ASSERT_EQ(render.history().oldestFrame(), kExtra);
    const auto events = render.timelines.events.size();

    render.drain.useMode(3);
    while (!render.drain.catchUp(65536)) ASSERT_TRUE(render.drain.catchingUp());
    const std::uint64_t restart = restartFrame(0, kExtra, kRate);
    EXPECT_EQ(restart, 5u * 4 * 5616);
    EXPECT_EQ(render.drain.engineOrigin(), restart);
    EXPECT_EQ(render.engineFrames(), total - restart);
    ASSERT_EQ(render.timelines.events.size(), events + 1);
    EXPECT_EQ(render.timelines.events.back(),
              (TimelineEvent{TimelineEvent::kAnchored, kHost + static_cast<std::int64_t>(restart)}));
    EXPECT_TRUE(drawsHistory(render.drain.engine(), 3, render.history(), restart));
}

TEST_F(Drain, StopsWhenItsThreadIsAskedToExit) {
    struct RenderThread : juce::Thread {
        explicit RenderThread(test::DrainHarness& r) : juce::Thread("Kelvane analysis"), render(r) {}
        void run() override {
            signalThreadShouldExit();
            taken = render.pass();
        }
        test::DrainHarness& render;
        std::uint64_t taken = 99;
    };
    test::DrainHarness render(*processor);
    for (int i = 0; i < 4; ++i) playAt(i * kBlock);
    RenderThread thread(render);
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.waitForThreadToExit(10000));
    EXPECT_EQ(thread.taken, 0u);
    EXPECT_EQ(waiting(), 4u * kBlock);
    EXPECT_EQ(render.pass(), 4u * kBlock); // on a thread that may go on
}

} // namespace
} // namespace kelvane

// The audio thread's capture through the real processor: channels, the
// silence gate, timeline positions and jumps, markers, the ring's overflow
// and the processor's preparation. What was captured is traced through the
// render thread's drain into the processor's PcmHistory.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MultiTrack/TrackFeed.h"
#include "support/CaptureFixture.h"
#include "support/DrainHarness.h"

namespace kelvane {
namespace {

using test::TimelineEvent;
using test::tracedBlock;
using test::tracedFrames;

class Capture : public test::CaptureFixture {};

TEST_F(Capture, MonoInputFeedsBothChannelsStereoStaysApart) {
    struct Case {
        const char* name;
        juce::AudioChannelSet set;
        bool isDouble;
    };
    const Case cases[] = {{"mono float", juce::AudioChannelSet::mono(), false},
                          {"mono double", juce::AudioChannelSet::mono(), true},
                          {"stereo float", juce::AudioChannelSet::stereo(), false},
                          {"stereo double", juce::AudioChannelSet::stereo(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.set);
        layout.outputBuses.add(c.set);
        ASSERT_TRUE(processor->setBusesLayout(layout));
        prepare();
        test::DrainHarness render(*processor);

        const int channels = c.set.size();
        for (std::uint64_t first = 0; first < 3000; first += 1000) {
            if (c.isDouble)
                process(tracedBlock<double>(channels, 1000, first));
            else
                process(tracedBlock<float>(channels, 1000, first));
        }
        EXPECT_EQ(render.pass(), 3000u);
        EXPECT_EQ(render.historyFrames(), tracedFrames(0, 3000, channels == 1));
        EXPECT_EQ(render.engineFrames(), 3000u);
    }
}

TEST_F(Capture, SilenceGateClosesAfterAThirdOfASecondStoppedAndOpensOnTheFirstLouderBlock) {
    // At 48 kHz the gate closes once 14,400 silent frames have passed: the
    // 29th block of 512 is the first one left out.
    constexpr int kOpenBlocks = 28;
    head.at(96000, false);

    for (int i = 0; i < kOpenBlocks + 10; ++i) process(test::constantBlock<float>(2, kBlock, 0.0001f));
    EXPECT_EQ(waiting(), kOpenBlocks * kBlock);

    // Doubles are judged as the floats they become: this one rounds to 0.0001f.
    process(test::constantBlock<double>(2, kBlock, 1.000000001e-4));
    const float quietNaN = std::numeric_limits<float>::quiet_NaN();
    process(test::constantBlock<float>(2, kBlock, quietNaN));
    EXPECT_EQ(waiting(), kOpenBlocks * kBlock);

    process(test::constantBlock<float>(2, kBlock, -0.00011f)); // louder: captured, and the count starts again
    for (int i = 0; i < kOpenBlocks + 10; ++i) process(test::constantBlock<float>(2, kBlock, 0.0f));
    EXPECT_EQ(waiting(), (2 * kOpenBlocks + 1) * kBlock);

    // A host with no transport at all counts as stopped here too.
    prepare();
    processor->setPlayHead(nullptr);
    for (int i = 0; i < kOpenBlocks + 10; ++i) process(test::constantBlock<float>(1, kBlock, 0.0f));
    EXPECT_EQ(waiting(), kOpenBlocks * kBlock);
}

TEST_F(Capture, SilenceWhilePlayingIsAlwaysCaptured) {
    for (int i = 0; i < 200; ++i) {
        head.at(i * kBlock, true);
        process(test::constantBlock<float>(2, kBlock, 0.0f));
    }
    EXPECT_EQ(waiting(), 200u * kBlock);
}

TEST_F(Capture, BlocksWithoutChannelsOrSamplesCaptureNothing) {
    head.at(0, true);
    process(juce::AudioBuffer<float>(0, kBlock));
    process(juce::AudioBuffer<float>(2, 0));
    process(juce::AudioBuffer<double>(0, 0));
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(visual().transport.sequence(), 0u); // nothing captured, nothing published
}

TEST_F(Capture, AHostPositionOffBy65SamplesStartsANewStretchOffBy64DoesNot) {
    struct Case {
        std::int64_t offset;
        bool jump;
    };
    const Case cases[] = {{0, false}, {64, false}, {-64, false}, {65, true}, {-65, true}, {100000, true}};
    setTransportSync(true); // markers on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        prepare();
        playAt(48000);
        ASSERT_EQ(capture().markers.queued(), 1u); // the start
        const std::int64_t host = 48000 + kBlock + c.offset;
        playAt(host);
        EXPECT_EQ(capture().markers.queued(), c.jump ? 2u : 1u);
        EXPECT_EQ(visual().transport.read().position, c.jump ? host : 48000 + kBlock);

        test::DrainHarness render(*processor);
        render.pass();
        EXPECT_EQ(render.timelines.events.back(),
                  (TimelineEvent{TimelineEvent::kAnchored, c.jump ? host : 48000}));
    }
}

TEST_F(Capture, AStalledHostPositionContinuesTheTimelineWithoutBeats) {
    setTransportSync(true);
    playAt(48000);
    EXPECT_TRUE(visual().transport.read().beatsValid);

    playAt(48000); // the host did not advance while playing
    const TransportSnapshot stalled = visual().transport.read();
    EXPECT_EQ(stalled.position, 48000 + kBlock);
    EXPECT_FALSE(stalled.beatsValid);
    EXPECT_TRUE(stalled.hasTimeInSamples);
    EXPECT_EQ(capture().markers.queued(), 1u); // not a jump

    playAt(48000 + 2 * kBlock); // where the timeline expects it
    EXPECT_TRUE(visual().transport.read().beatsValid);
    EXPECT_EQ(visual().transport.read().position, 48000 + 2 * kBlock);
    EXPECT_EQ(capture().markers.queued(), 1u);
}

TEST_F(Capture, PlayingFromWhereTheHostStoppedIsNotAStall) {
    // Markers on through a listener, so stopped blocks are captured.
    auto feed = std::make_shared<TrackFeed>();
    processor->trackSource()->subscribe(feed);
    for (int i = 0; i < 3; ++i) {
        head.at(96000, false);
        process(tracedBlock<float>(2, kBlock, 96000));
    }
    playAt(96000);
    const TransportSnapshot first = visual().transport.read();
    EXPECT_EQ(first.position, 96000);
    EXPECT_TRUE(first.beatsValid);
    playAt(96000 + kBlock);
    EXPECT_EQ(visual().transport.read().position, 96000 + kBlock);
    processor->trackSource()->unsubscribe(feed);
}

TEST_F(Capture, WithoutAHostPositionTheTimelineCountsCapturedFrames) {
    head.playingWithoutPosition();
    process(tracedBlock<float>(2, 700, 0));
    process(tracedBlock<float>(2, 300, 700));
    const TransportSnapshot s = visual().transport.read();
    EXPECT_EQ(s.position, 700);
    EXPECT_FALSE(s.hasTimeInSamples);
    EXPECT_FALSE(s.beatsValid);
    EXPECT_TRUE(s.isPlaying);
}

TEST_F(Capture, RingOverflowIsCountedAndTheRenderThreadResynchronises) {
    setTransportSync(true);
    constexpr int kLarge = 1000;
    std::int64_t host = 0;
    for (int i = 0; i < 262; ++i, host += kLarge) playAt(host, kLarge); // 262,000 of 262,144 frames
    EXPECT_EQ(visual().droppedFrames.load(), 0u);

    playAt(host, kLarge); // 144 fit
    host += kLarge;
    EXPECT_EQ(visual().droppedFrames.load(), 856u);
    playAt(host, kLarge); // none fit; its marker still goes out
    host += kLarge;
    EXPECT_EQ(visual().droppedFrames.load(), 1856u);
    EXPECT_EQ(waiting(), CaptureRing::kFrames);

    test::DrainHarness render(*processor);
    const auto generation = visual().generation.load();
    EXPECT_EQ(render.pass(), 0u); // the backlog is skipped, not drained
    EXPECT_EQ(render.drain.resetCount(), 1u);
    EXPECT_EQ(render.drain.lastDropped(), 1856u);
    EXPECT_EQ(render.drain.consumedFrames(), CaptureRing::kFrames);
    EXPECT_GT(visual().generation.load(), generation);
    EXPECT_EQ(waiting(), 0u);

    // The markers made before the resynchronisation are stale; the next block
    // brings a fresh one and the new audio is placed at its host position.
    playAt(host, kLarge);
    EXPECT_EQ(render.pass(), static_cast<std::uint64_t>(kLarge));
    EXPECT_THAT(render.timelines.events,
                ::testing::ElementsAre(TimelineEvent{TimelineEvent::kRestarted, 0},
                                       TimelineEvent{TimelineEvent::kSyncChanged, 1},
                                       TimelineEvent{TimelineEvent::kAnchored, host}));
    EXPECT_EQ(render.history().segments().back(), (PcmHistory::Segment{0, host, true, PcmHistory::kOpen}));
    EXPECT_EQ(render.historyFrames(), tracedFrames(static_cast<std::uint64_t>(host), kLarge));
    EXPECT_EQ(render.engineFrames(), static_cast<std::uint64_t>(kLarge));
    EXPECT_EQ(render.pass(), 0u); // no further resynchronisation without new drops
    EXPECT_EQ(render.drain.resetCount(), 1u);
}

TEST_F(Capture, AFullMarkerQueueKeepsTheLossPendingUntilAMarkerFits) {
    setTransportSync(true);
    std::int64_t host = 0;
    for (int i = 0; i < 70; ++i, host += 10000) playAt(host); // every block a jump
    EXPECT_EQ(capture().markers.queued(), MarkerQueue::kCapacity);

    test::DrainHarness render(*processor);
    render.pass();
    EXPECT_EQ(capture().markers.queued(), 0u);
    const std::int64_t anchoredBefore = render.timelines.events.back().value;
    EXPECT_EQ(anchoredBefore, 63 * 10000); // the last marker that fitted

    // No jump now, yet the lost markers are made up for.
    playAt(host - 10000 + kBlock);
    EXPECT_EQ(capture().markers.queued(), 1u);
    render.pass();
    EXPECT_EQ(render.timelines.events.back(), (TimelineEvent{TimelineEvent::kAnchored, host - 10000 + kBlock}));
    playAt(host - 10000 + 2 * kBlock);
    EXPECT_EQ(capture().markers.queued(), 0u);
}

TEST_F(Capture, ARefreshAskedForWhileTheQueueIsFullWaitsForRoom) {
    setTransportSync(true);
    std::int64_t host = 0;
    for (int i = 0; i < 64; ++i, host += 10000) playAt(host);
    capture().refreshRequested.store(true);
    playAt(host - 10000 + kBlock); // no room: the request stays
    EXPECT_TRUE(capture().refreshRequested.load());

    test::DrainHarness render(*processor);
    render.pass();
    playAt(host - 10000 + 2 * kBlock);
    EXPECT_FALSE(capture().refreshRequested.load());
    ASSERT_EQ(capture().markers.queued(), 1u);
    EXPECT_TRUE(capture().markers.front()->refresh);
}

TEST_F(Capture, TransportSyncPausesCaptureWhileTheHostIsStopped) {
    setTransportSync(true);
    const auto generation = visual().generation.load();
    head.at(0, false);
    process(tracedBlock<float>(2, kBlock, 0));
    EXPECT_TRUE(visual().transportPaused.load());
    EXPECT_EQ(visual().transportState.load(), 1);
    EXPECT_EQ(visual().generation.load(), generation + 1);
    process(tracedBlock<float>(2, kBlock, 0));
    EXPECT_EQ(visual().generation.load(), generation + 1); // only changes count
    EXPECT_EQ(waiting(), 0u);

    setTransportSync(false); // turning sync off resumes at once
    EXPECT_FALSE(visual().transportPaused.load());
    process(tracedBlock<float>(2, kBlock, 0));
    EXPECT_EQ(waiting(), static_cast<std::uint32_t>(kBlock));

    setTransportSync(true);
    EXPECT_TRUE(visual().transportPaused.load());
    playAt(0);
    EXPECT_FALSE(visual().transportPaused.load());
    EXPECT_EQ(visual().transportState.load(), 2);

    // A host without a play head never pauses the capture.
    processor->setPlayHead(nullptr);
    process(tracedBlock<float>(2, kBlock, 0));
    EXPECT_EQ(visual().transportState.load(), 0);
    EXPECT_FALSE(visual().transportPaused.load());
    EXPECT_EQ(waiting(), 3u * kBlock);
}

TEST_F(Capture, PrepareToPlayStartsOver) {
    setTransportSync(true);
    for (int i = 0; i < 600; ++i) playAt(i * kBlock); // past the ring's size
    visual().status.store(-2);
    capture().refreshRequested.store(true);
    ASSERT_GT(visual().droppedFrames.load(), 0u);
    const auto generation = visual().generation.load();

    prepare(44100.0, 256);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(capture().markers.queued(), 0u);
    EXPECT_EQ(visual().droppedFrames.load(), 0u);
    EXPECT_EQ(visual().status.load(), 0);
    EXPECT_EQ(visual().transportState.load(), 0);
    EXPECT_FALSE(visual().transportPaused.load());
    EXPECT_FALSE(capture().refreshRequested.load());
    EXPECT_GT(visual().generation.load(), generation);
    EXPECT_EQ(capture().sampleRate(), 44100.0);
    EXPECT_EQ(processor->trackSource()->sampleRate(), 44100.0);

    // The first block after preparation starts a new timeline at the host's position.
    playAt(5000);
    EXPECT_EQ(capture().markers.queued(), 1u);
    EXPECT_EQ(capture().markers.front()->position, 5000);
    EXPECT_EQ(capture().markers.front()->capturedFrame, 0u);

    processor->releaseResources();
    EXPECT_EQ(processor->trackSource()->sampleRate(), 0.0);
    playAt(5000 + kBlock); // the audio thread may go on meanwhile
    EXPECT_EQ(waiting(), 2u * kBlock);
}

TEST_F(Capture, ProcessorIsAllocatedOnACacheLine) {
    for (int i = 0; i < 4; ++i) {
        std::unique_ptr<juce::AudioProcessor> p(createPluginFilter());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.get()) % 64, 0u);
    }
    EXPECT_GE(alignof(KelvaneProcessor), 64u);
}

TEST_F(Capture, TrackNameFromTheHostReachesTheBus) {
    const auto& source = processor->trackSource();
    EXPECT_EQ(source->name(), "Track " + juce::String(source->id + 1));
    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Drums";
    processor->updateTrackProperties(properties);
    EXPECT_EQ(source->name(), "Drums");
}

} // namespace
} // namespace kelvane

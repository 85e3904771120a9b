// The multi-track bus: join numbers and names, feeds and their packets, and
// two real processors in one process finding and hearing each other.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MultiTrack/TrackBus.h"
#include "support/CaptureFixture.h"
#include "support/DrainHarness.h"

namespace kelvane {
namespace {

using test::leftOf;
using test::rightOf;
using test::tracedFrames;

// Looks the source up in a fresh snapshot of the bus, comparing shared_ptr identity rather than
// ids or names.
bool registered(const std::shared_ptr<TrackSource>& s) {
    const auto all = TrackBus::sources();
    return std::find(all.begin(), all.end(), s) != all.end();
}

TEST(TrackBus, SourcesAreNumberedInJoinOrderAndNamedUntilTheHostNamesThem) {
    // Each declarator is initialised in order, so the three joins happen a, then b, then c, and
    // their ids are consecutive.
    const auto a = TrackBus::join(), b = TrackBus::join(), c = TrackBus::join();
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_EQ(c->id, a->id + 2);
    // The default name is one-based: id 0 shows as "Track 1".
    for (const auto& s : {a, b, c}) EXPECT_EQ(s->name(), "Track " + juce::String(s->id + 1));
    EXPECT_EQ(a->sampleRate(), 0.0);
    EXPECT_EQ(a->subscriberCount(), 0);

    b->setName("Bass");
    EXPECT_EQ(b->name(), "Bass");
    // An empty name does not stick; the source falls back to its default "Track N" name.
    b->setName({});
    EXPECT_EQ(b->name(), "Track " + juce::String(b->id + 1));

    // Join order is kept around a source that leaves; numbers are never reused.
    TrackBus::leave(b);
    auto all = TrackBus::sources();
    const auto ia = std::find(all.begin(), all.end(), a), ic = std::find(all.begin(), all.end(), c);
    ASSERT_NE(ia, all.end());
    ASSERT_NE(ic, all.end());
    EXPECT_LT(ia, ic);
    EXPECT_FALSE(registered(b));
    const auto d = TrackBus::join();
    EXPECT_EQ(d->id, c->id + 1);

    // Leaving twice, or a source that never joined, changes nothing.
    const auto before = TrackBus::sources();
    TrackBus::leave(b);
    // A source built directly with id -5 was never joined, so leaving with it must find nothing to
    // remove.
    TrackBus::leave(std::make_shared<TrackSource>(-5));
    EXPECT_EQ(TrackBus::sources(), before);
    // Leaves the remaining sources so later tests in this process do not find them on the bus.
    for (const auto& s : {a, c, d}) TrackBus::leave(s);
}

TEST(TrackFeed, PublishingSplitsIntoPacketsOf2048WithAdvancingPositions) {
    TrackSource source(0);
    auto feed = std::make_shared<TrackFeed>();
    // The feed's address is read as an integer to check that make_shared placed it on a 64-byte
    // boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(feed.get()) % 64, 0u);
    source.subscribe(feed);
    EXPECT_EQ(source.subscriberCount(), 1);

    // The traced frames start at 7000, so each sample encodes its own stream position and matches
    // leftOf/rightOf at the packet's position.
    const auto frames = tracedFrames(7000, 5000);
    source.publish(9, 7000, true, frames.data(), 5000);
    source.publish(9, 0, true, frames.data(), 0); // nothing
    ASSERT_EQ(feed->queued(), 3u);
    // 5000 frames split into 2048 + 2048 + 904: positions 7000, 7000 + 2048 = 9048, and 9048 +
    // 2048 = 11096.
    const std::pair<std::int64_t, std::uint32_t> expected[] = {{7000, 2048}, {9048, 2048}, {11096, 904}};
    for (const auto& [position, count] : expected) {
        const TrackPacket* p = feed->front();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->epoch, 9u);
        EXPECT_EQ(p->position, position);
        EXPECT_EQ(p->frames, count);
        EXPECT_TRUE(p->anchored);
        EXPECT_FALSE(p->gapBefore);
        const auto k = static_cast<std::uint64_t>(position);
        EXPECT_EQ(p->samples[0], leftOf(k));
        // Samples are interleaved stereo, so index 2 * count - 1 is the right channel of the
        // packet's last frame.
        EXPECT_EQ(p->samples[2 * count - 1], rightOf(k + count - 1));
        feed->pop();
    }
    EXPECT_EQ(feed->front(), nullptr);
    feed->pop(); // nothing to hand back: harmless
    EXPECT_EQ(feed->queued(), 0u);

    source.unsubscribe(feed);
    // A second unsubscribe must not push the count below zero.
    source.unsubscribe(feed);
    EXPECT_EQ(source.subscriberCount(), 0);
    // With no subscriber left, a publish reaches no feed.
    source.publish(1, 0, false, frames.data(), 100);
    EXPECT_EQ(feed->queued(), 0u);
}

TEST(TrackFeed, AFullFeedDropsAndTheNextPacketThatFitsSaysSo) {
    TrackSource source(0);
    auto slow = std::make_shared<TrackFeed>(), fast = std::make_shared<TrackFeed>();
    source.subscribe(slow);
    source.subscribe(fast);
    const auto frames = tracedFrames(0, 100);
    // Slow is never drained, so it holds its maximum of 64 packets after this loop.
    for (int i = 0; i < 64; ++i) source.publish(1, i * 100, false, frames.data(), 100);
    EXPECT_EQ(slow->queued(), 64u);

    while (fast->front()) fast->pop();
    source.publish(1, 6400, false, frames.data(), 100); // the 65th: dropped for the slow reader only
    EXPECT_EQ(slow->queued(), 64u);
    EXPECT_EQ(fast->queued(), 1u);
    // Fast never overflowed, so its packet is not flagged as following a gap.
    EXPECT_FALSE(fast->front()->gapBefore);

    // One pop frees one slot: 6500 fits, and 6600 finds the feed full again.
    slow->pop();
    source.publish(1, 6500, false, frames.data(), 100);
    source.publish(1, 6600, false, frames.data(), 100); // full again
    for (int i = 0; i < 62; ++i) slow->pop();
    // Sixty-four packets were queued, 0 to 6300; after 1 + 62 pops the packet at 6300 is at the
    // front.
    EXPECT_EQ(slow->front()->position, 6300);
    EXPECT_FALSE(slow->front()->gapBefore);
    slow->pop();
    EXPECT_EQ(slow->front()->position, 6500);
    // 6400 was dropped just before 6500, so 6500 carries the gap flag.
    EXPECT_TRUE(slow->front()->gapBefore);
    slow->pop();
    source.publish(1, 6700, false, frames.data(), 100);
    EXPECT_TRUE(slow->front()->gapBefore); // 6600 was lost too
    slow->pop();
    source.publish(1, 6800, false, frames.data(), 100);
    // Only the first packet after a drop is flagged; 6800 follows 6700 with nothing lost.
    EXPECT_FALSE(slow->front()->gapBefore);
}

TEST(TrackFeed, APushThatOverflowsKeepsWhatFitted) {
    auto feed = std::make_shared<TrackFeed>();
    const auto frames = tracedFrames(0, 2048);
    // Sixty-three small packets leave exactly one free slot.
    for (int i = 0; i < 63; ++i) feed->push(0, 0, false, frames.data(), 10);
    std::vector<float> big(2 * 5000, 0.5f);
    feed->push(3, 1000, true, big.data(), 5000); // one packet fits, the rest is dropped
    EXPECT_EQ(feed->queued(), 64u);
    for (int i = 0; i < 63; ++i) feed->pop();
    // Only the first 2048 of the 5000 frames fitted.
    EXPECT_EQ(feed->front()->frames, 2048u);
    EXPECT_EQ(feed->front()->position, 1000);
    feed->pop();
    feed->push(3, 9000, true, big.data(), 1);
    // The other 2952 frames were lost, so the next packet reports a gap.
    EXPECT_TRUE(feed->front()->gapBefore);
}

// The fixture supplies the processor, makeProcessor, playAt, kRate and kBlock used below.
class TwoInstances : public test::CaptureFixture {};

TEST_F(TwoInstances, FindEachOtherPublishAndReceiveInOrderAndOneLeavesWhileTheOtherListens) {
    auto other = makeProcessor();
    other->prepareToPlay(kRate, kBlock);
    const auto sources = TrackBus::sources();
    const auto first = std::find(sources.begin(), sources.end(), processor->trackSource());
    const auto second = std::find(sources.begin(), sources.end(), other->trackSource());
    ASSERT_NE(first, sources.end());
    ASSERT_NE(second, sources.end());
    // The fixture's processor was made first, so its source joined earlier and is listed first.
    EXPECT_LT(first, second);
    EXPECT_EQ(processor->trackSource()->sampleRate(), kRate);

    // The other instance's lane listens to this one.
    std::shared_ptr<TrackSource> heard = *first;
    auto feed = std::make_shared<TrackFeed>();
    heard->subscribe(feed);

    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Lead vocal";
    // This name is checked again once the processor is gone.
    processor->updateTrackProperties(properties);

    std::vector<TrackPacket> received;
    {
        test::DrainHarness render(*processor);
        std::int64_t host = 480000;
        for (int pass = 0; pass < 20; ++pass) {
            // Twenty passes of five blocks, the host position advancing by kBlock per block from
            // 480000.
            for (int b = 0; b < 5; ++b, host += kBlock) playAt(host);
            render.pass();
            // Copies each packet before pop, since pop hands its slot back to the feed.
            while (const TrackPacket* p = feed->front()) {
                received.push_back(*p);
                feed->pop();
            }
        }
        // The listener hears every frame in order, at the host's positions.
        std::int64_t expected = 480000;
        std::uint32_t epoch = 0;
        for (const auto& p : received) {
            EXPECT_EQ(p.position, expected);
            EXPECT_TRUE(p.anchored);
            EXPECT_FALSE(p.gapBefore);
            EXPECT_GE(p.epoch, epoch);
            epoch = p.epoch;
            // Checking every 97th frame keeps the loop short while still spanning each packet.
            for (std::uint32_t i = 0; i < p.frames; i += 97)
                ASSERT_EQ(p.samples[2 * i], leftOf(static_cast<std::uint64_t>(p.position) + i));
            expected += p.frames;
        }
        // The received frames add up to the whole 100 blocks played.
        EXPECT_EQ(expected, host);
    }

    // This instance goes away while the other still holds its source and feed.
    processor.reset();
    EXPECT_FALSE(registered(heard));
    EXPECT_TRUE(registered(other->trackSource()));
    EXPECT_EQ(heard->name(), "Lead vocal");
    // The source's subscribers survive its leaving the bus, but its sample rate reads 0.0 again.
    EXPECT_EQ(heard->sampleRate(), 0.0);
    EXPECT_EQ(heard->subscriberCount(), 1);
    // Everything was drained above and nothing was published since.
    EXPECT_EQ(feed->queued(), 0u);
    heard->unsubscribe(feed);
    EXPECT_EQ(heard->subscriberCount(), 0);
}

} // namespace
} // namespace kelvane

// The bus with its threads running at once: a publisher, a listener that
// falls behind on purpose, lanes coming and going, and an instance leaving
// while another listens. Each test runs until what it checks has happened.
// Run under ThreadSanitizer as well.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "MultiTrack/TrackBus.h"
#include "support/CaptureFixture.h"
#include "support/DrainHarness.h"
#include "support/WaitFor.h"

namespace kelvane {
namespace {

using test::leftOf;
using test::rightOf;

// A hang guard only, not a speed requirement.
constexpr auto kHangGuard = std::chrono::minutes(3);

template <typename Condition>
bool waitFor(Condition done) {
    return test::waitFor(done, kHangGuard);
}

// Checks packets as a lane takes them: samples traced at their positions,
// and within an epoch each packet follows the last one unless it says that
// packets were lost before it.
class PacketChecker {
public:
    void take(const TrackPacket& p) {
        for (std::uint32_t i = 0; i < p.frames; ++i) {
            const auto k = static_cast<std::uint64_t>(p.position) + i;
            if (p.samples[2 * i] != leftOf(k) || p.samples[2 * i + 1] != rightOf(k)) wrong = true;
        }
        if (started && p.epoch == epoch && !p.gapBefore && p.position != next) wrong = true;
        if (started && p.epoch == epoch && p.gapBefore && p.position == next) wrong = true; // a gap that is none
        started = true;
        epoch = p.epoch;
        next = p.position + p.frames;
        ++packets;
        gaps += p.gapBefore ? 1 : 0;
    }

    bool wrong = false;
    std::uint64_t packets = 0, gaps = 0;

private:
    bool started = false;
    std::uint32_t epoch = 0;
    std::int64_t next = 0;
};

TEST(TrackBusConcurrency, PublishingNeverWaitsAndALaggingListenerLearnsOfEveryLoss) {
    const auto source = TrackBus::join();
    auto feed = std::make_shared<TrackFeed>();
    source->subscribe(feed);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> publishCalls{0}, churns{0}, taken{0}, gapsSeen{0};
    std::atomic<bool> wrong{false};

    // The publishing instance's render thread.
    std::thread publisher([&] {
        std::int64_t position = 0;
        for (std::uint32_t n = 1; !stop.load(); n = n % 4000 + 1) {
            const auto frames = test::tracedFrames(static_cast<std::uint64_t>(position), n);
            source->publish(7, position, true, frames.data(), n);
            position += n;
            publishCalls.fetch_add(1);
        }
    });

    // The listening lane; every 500 packets it stops reading until the
    // publisher had to drop something.
    std::thread listener([&] {
        PacketChecker checker;
        while (!stop.load()) {
            if (checker.packets > 0 && checker.packets % 500 == 0 && feed->queued() < TrackFeed::kCapacity) {
                while (feed->queued() < TrackFeed::kCapacity && !stop.load()) std::this_thread::yield();
                const auto calls = publishCalls.load();
                while (publishCalls.load() < calls + 2 && !stop.load()) std::this_thread::yield();
            }
            if (const TrackPacket* p = feed->front()) {
                checker.take(*p);
                feed->pop();
                taken.store(checker.packets);
                gapsSeen.store(checker.gaps);
            } else {
                std::this_thread::yield();
            }
        }
        wrong.store(checker.wrong);
    });

    // Other instances' lane refreshes: lanes come and go, names change,
    // instances join and leave.
    std::thread lanes([&] {
        for (int i = 0; !stop.load(); ++i) {
            auto passing = std::make_shared<TrackFeed>();
            source->subscribe(passing);
            source->setName(i % 2 == 0 ? "Keys" : juce::String());
            if (source->name().isEmpty()) wrong.store(true);
            const auto other = TrackBus::join();
            if (TrackBus::sources().empty()) wrong.store(true);
            TrackBus::leave(other);
            source->unsubscribe(passing);
            churns.fetch_add(1);
        }
    });

    const bool reached = waitFor([&] { return taken.load() >= 2500 && gapsSeen.load() >= 4 && churns.load() >= 100; });
    stop.store(true);
    publisher.join();
    listener.join();
    lanes.join();
    source->unsubscribe(feed);
    TrackBus::leave(source);
    ASSERT_TRUE(reached) << taken.load() << " packets, " << gapsSeen.load() << " gaps, " << churns.load()
                         << " lane changes";
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(source->subscriberCount(), 0);
}

class InstanceLeaves : public test::CaptureFixture {};

TEST_F(InstanceLeaves, WhileAnotherInstanceListensItsSourceStaysUsable) {
    auto other = makeProcessor();
    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Pads";
    processor->updateTrackProperties(properties);

    // The other instance's render thread finds this one and listens to it.
    std::shared_ptr<TrackSource> heard;
    for (const auto& s : TrackBus::sources())
        if (s == processor->trackSource()) heard = s;
    ASSERT_NE(heard, nullptr);
    auto feed = std::make_shared<TrackFeed>();
    heard->subscribe(feed);

    std::atomic<bool> stopPlaying{false}, stopListening{false}, goneSeen{false}, wrong{false};
    std::atomic<std::uint64_t> taken{0}, afterLeaving{0};

    auto render = std::make_unique<test::DrainHarness>(*processor);
    std::thread audio([&] {
        std::int64_t host = 0;
        while (!stopPlaying.load()) {
            while (capture().ring.freeFrames() < CaptureRing::kFrames - 8 * kBlock && !stopPlaying.load())
                std::this_thread::yield();
            playAt(host);
            host += kBlock;
        }
    });
    std::thread renderThread([&] {
        while (!stopPlaying.load())
            if (render->pass() == 0) std::this_thread::yield();
    });
    std::thread listener([&] {
        PacketChecker checker;
        while (!stopListening.load()) {
            if (const TrackPacket* p = feed->front()) {
                checker.take(*p);
                feed->pop();
                taken.store(checker.packets);
            }
            // What a lane refresh asks of the bus and the source.
            const auto all = TrackBus::sources();
            const bool registered = std::find(all.begin(), all.end(), heard) != all.end();
            if (heard->name() != "Pads") wrong.store(true);
            if (!registered) {
                goneSeen.store(true);
                if (heard->sampleRate() != 0.0) wrong.store(true);
                afterLeaving.fetch_add(1);
            }
        }
        heard->unsubscribe(feed); // the lane goes
        if (checker.wrong) wrong.store(true);
    });

    const bool heardEnough = waitFor([&] { return taken.load() >= 200; });
    stopPlaying.store(true);
    audio.join();
    renderThread.join();
    render.reset();
    processor.reset(); // leaves the bus while the listener keeps asking
    const bool sawItGo = waitFor([&] { return afterLeaving.load() >= 100; });
    stopListening.store(true);
    listener.join();

    ASSERT_TRUE(heardEnough) << taken.load() << " packets";
    ASSERT_TRUE(sawItGo);
    EXPECT_TRUE(goneSeen.load());
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(heard->subscriberCount(), 0);
    const auto remaining = TrackBus::sources();
    EXPECT_NE(std::find(remaining.begin(), remaining.end(), other->trackSource()), remaining.end());
}

} // namespace
} // namespace kelvane

// The audio thread's capture and the render thread's drain running at once
// on a real processor, engine and bus: every frame handed over in order, the
// markers and the transport snapshot, and the placement of audio through
// overflows and jumps. Each test runs until what it checks has happened, not
// for a fixed time. Run under ThreadSanitizer as well.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "MultiTrack/TrackFeed.h"
#include "support/CaptureFixture.h"
#include "support/DrainHarness.h"
#include "support/WaitFor.h"

namespace kelvane {
namespace {

using test::leftOf;
using test::rightOf;

// A hang guard only: the conditions below are reached in well under a
// second on any machine; this is not a speed requirement.
constexpr auto kHangGuard = std::chrono::minutes(3);

template <typename Condition>
bool waitFor(Condition done) {
    return test::waitFor(done, kHangGuard);
}

struct Block {
    std::int64_t host;
    int samples;
};

class CaptureConcurrency : public test::CaptureFixture {
protected:
    std::shared_ptr<TrackFeed> feed = std::make_shared<TrackFeed>();
};

TEST_F(CaptureConcurrency, EveryFrameReachesHistoryEngineAndListenerInOrder) {
    processor->trackSource()->subscribe(feed); // markers on, without transport sync
    test::DrainHarness render(*processor);

    std::atomic<bool> stop{false}, audioDone{false};
    std::atomic<std::uint64_t> heardFrames{0}, heardEpochs{0}, snapshotsSeen{0};
    std::atomic<bool> mismatch{false};
    std::vector<Block> blocks; // audio thread only, read after it ended

    std::thread audio([&] {
        const int sizes[] = {512, 1, 333, 1024, 4096, 64, 777};
        std::int64_t host = 100000;
        for (int i = 0; !stop.load(); ++i) {
            const int n = sizes[i % 7];
            if (i % 16 == 15) host += 1000000; // a jump: a new marker
            // A real audio thread does not wait; this one does, so that no
            // frame is dropped and every one can be accounted for.
            while (capture().ring.freeFrames() < static_cast<std::uint32_t>(n) && !stop.load())
                std::this_thread::yield();
            if (stop.load()) break;
            head.at(host, true, 120.0, kRate);
            process(test::tracedBlock<float>(2, n, static_cast<std::uint64_t>(host)));
            blocks.push_back({host, n});
            host += n;
        }
        audioDone.store(true);
    });

    std::thread renderThread([&] {
        while (!audioDone.load() || capture().ring.readableFrames() > 0)
            if (render.pass() == 0) std::this_thread::yield();
    });

    // Another instance's render thread: it listens on the bus, and reads the
    // transport snapshot as often as it can.
    std::thread listener([&] {
        std::uint32_t epoch = ~0u;
        std::int64_t next = -1, lastPosition = -1;
        while (!audioDone.load() || feed->queued() > 0 || capture().ring.readableFrames() > 0) {
            const TransportSnapshot s = visual().transport.read();
            if (s.position != lastPosition && s.position != 0) {
                // Written as one: the beats belong to the position.
                if (s.ppqPosition != static_cast<double>(s.position) / kRate * 120.0 / 60.0 || s.bpm != 120.0 ||
                    !s.isPlaying || !s.beatsValid || s.numerator != 4)
                    mismatch.store(true);
                lastPosition = s.position;
                snapshotsSeen.fetch_add(1);
            }
            const TrackPacket* p = feed->front();
            if (p == nullptr) {
                std::this_thread::yield();
                continue;
            }
            for (std::uint32_t i = 0; i < p->frames; ++i) {
                const auto k = static_cast<std::uint64_t>(p->position) + i;
                if (p->samples[2 * i] != leftOf(k) || p->samples[2 * i + 1] != rightOf(k)) mismatch.store(true);
            }
            // Within an epoch and without a gap, packets follow each other exactly.
            if (p->epoch == epoch && !p->gapBefore && p->position != next) mismatch.store(true);
            if (p->epoch != epoch) heardEpochs.fetch_add(1);
            epoch = p->epoch;
            next = p->position + p->frames;
            heardFrames.fetch_add(p->frames);
            feed->pop();
        }
    });

    const bool reached = waitFor([&] {
        return heardFrames.load() >= (1u << 18) && heardEpochs.load() >= 10 && snapshotsSeen.load() >= 200;
    });
    stop.store(true);
    audio.join();
    renderThread.join();
    listener.join();
    processor->trackSource()->unsubscribe(feed);
    ASSERT_TRUE(reached) << heardFrames.load() << " frames, " << heardEpochs.load() << " epochs";
    EXPECT_FALSE(mismatch.load());

    // Nothing was dropped, so the history is the whole capture, newest last.
    EXPECT_EQ(visual().droppedFrames.load(), 0u);
    std::uint64_t total = 0;
    for (const auto& b : blocks) total += static_cast<std::uint64_t>(b.samples);
    EXPECT_EQ(render.history().end(), total);
    EXPECT_EQ(render.engineFrames(), total);
    // The newest frames the history keeps, block by block from the end.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> kept; // first traced frame, count
    std::uint64_t want = std::min<std::uint64_t>(total, PcmHistory::kCapacity);
    for (auto b = blocks.rbegin(); b != blocks.rend() && want > 0; ++b) {
        const std::uint64_t take = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(b->samples));
        kept.emplace_back(static_cast<std::uint64_t>(b->host) + static_cast<std::uint64_t>(b->samples) - take, take);
        want -= take;
    }
    std::vector<float> expected;
    for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
        const auto frames = test::tracedFrames(k->first, k->second);
        expected.insert(expected.end(), frames.begin(), frames.end());
    }
    EXPECT_TRUE(render.historyFrames() == expected);
}

TEST_F(CaptureConcurrency, AnchoredAudioStaysWhereTheHostPlayedItThroughOverflowsAndJumps) {
    setTransportSync(true);
    test::DrainHarness render(*processor);
    std::atomic<bool> stop{false}, renderStalled{false};
    std::atomic<bool> misplaced{false};
    std::atomic<std::uint64_t> resyncs{0}, anchors{0}, checkedFrames{0};

    // Unlike a real audio thread this one runs far faster than real time, so
    // it keeps only a few blocks ahead of the render thread, as real time
    // would, except while the render thread stalls: then it overflows the
    // ring as a real one would.
    std::thread audio([&] {
        auto buffer = test::tracedBlock<float>(2, kBlock, 0);
        std::int64_t host = 0;
        for (int i = 0; !stop.load(); ++i) {
            while (!renderStalled.load() && capture().ring.freeFrames() < CaptureRing::kFrames - 4 * kBlock &&
                   !stop.load())
                std::this_thread::yield();
            host += i % 50 == 49 ? 7777777 : kBlock;
            for (int s = 0; s < kBlock; ++s) {
                buffer.setSample(0, s, leftOf(static_cast<std::uint64_t>(host + s)));
                buffer.setSample(1, s, rightOf(static_cast<std::uint64_t>(host + s)));
            }
            head.at(host, true, 120.0, kRate);
            process(buffer);
        }
    });

    // Every frame the history gets in an anchored segment is the frame the
    // host played at that segment's position.
    std::thread renderThread([&] {
        PcmHistory& h = render.history();
        std::uint64_t checked = 0;
        std::vector<float> frames;
        std::uint64_t nextStall = 1u << 16;
        while (!stop.load()) {
            if (checkedFrames.load() >= nextStall) {
                nextStall += 1u << 16;
                // Fall behind until the ring overflows.
                const auto dropped = visual().droppedFrames.load();
                renderStalled.store(true);
                while (visual().droppedFrames.load() == dropped && !stop.load()) std::this_thread::yield();
                renderStalled.store(false);
            }
            render.pass();
            const auto& segments = h.segments();
            for (std::size_t i = 0; i < segments.size(); ++i) {
                const auto& seg = segments[i];
                const std::uint64_t from = std::max({checked, seg.firstFrame, h.oldestFrame()});
                const std::uint64_t to = h.segmentEnd(i);
                if (!seg.anchored || from >= to) continue;
                frames.resize(static_cast<std::size_t>(to - from) * 2);
                if (!h.read(from, to - from, frames.data())) misplaced.store(true);
                for (std::uint64_t f = from; f < to; ++f) {
                    const auto k = static_cast<std::uint64_t>(seg.position) + (f - seg.firstFrame);
                    if (frames[2 * (f - from)] != leftOf(k) || frames[2 * (f - from) + 1] != rightOf(k))
                        misplaced.store(true);
                }
                checkedFrames.fetch_add(to - from);
            }
            checked = h.end();
            resyncs.store(render.drain.resetCount());
            for (const auto& e : render.timelines.events)
                if (e.kind == test::TimelineEvent::kAnchored) anchors.fetch_add(1);
            render.timelines.events.clear();
        }
    });

    const bool reached = waitFor([&] {
        return resyncs.load() >= 3 && anchors.load() >= 10 && checkedFrames.load() >= (1u << 18);
    });
    stop.store(true);
    audio.join();
    renderThread.join();
    ASSERT_TRUE(reached) << resyncs.load() << " resyncs, " << anchors.load() << " anchors, " << checkedFrames.load()
                         << " frames checked";
    EXPECT_FALSE(misplaced.load());
    EXPECT_GT(visual().droppedFrames.load(), 0u);
}

TEST(TransportSeqLockConcurrency, AReaderNeverSeesATornSnapshot) {
    TransportSeqLock lock;
    std::atomic<bool> stop{false}, torn{false};
    std::atomic<int> distinct{0};

    const auto snapshotFor = [](std::int64_t k) {
        return TransportSnapshot{k, k * 0.5, static_cast<double>(k) + 0.25, static_cast<int>(k % 7) + 1,
                                 static_cast<int>(k % 5) + 1, k % 2 == 0, k % 3 == 0, k % 5 == 0};
    };
    std::thread writer([&] {
        for (std::int64_t k = 1; !stop.load(); ++k) lock.publish(snapshotFor(k));
    });
    std::thread reader([&] {
        std::int64_t last = 0;
        while (distinct.load() < 5000) {
            const TransportSnapshot s = lock.read();
            if (s.position == 0) continue; // the defaults, before the first
            if (!(s == snapshotFor(s.position)) || s.position < last) torn.store(true);
            if (s.position != last) distinct.fetch_add(1);
            last = s.position;
        }
        stop.store(true);
    });
    reader.join();
    writer.join();
    EXPECT_FALSE(torn.load());
}

} // namespace
} // namespace kelvane

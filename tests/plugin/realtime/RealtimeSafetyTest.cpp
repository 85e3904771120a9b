// processBlock on a thread where every allocation, lock and system call made
// during the call is counted: it must make none, in float and double, mono
// and stereo, playing, jumping, stalling, stopped, silent, with markers on, a
// listener on the bus, a full marker queue and a full ring.
#include <mutex>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "MultiTrack/TrackFeed.h"
#include "RealtimeProbe.h"
#include "support/CaptureFixture.h"

namespace kelvane {
namespace {

using test::ArmedScope;
using test::RealtimeCounts;

::testing::AssertionResult clean(const RealtimeCounts& c) {
    if (c.clean()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << c.allocations << " allocations, " << c.releases << " releases, "
                                         << c.locks << " locks, " << c.systemCalls
                                         << " system calls (the first: number " << c.firstSystemCall << ")";
}

// Keeps the compiler from pairing up and removing an allocation and its release.
void* volatile sink = nullptr;

void allocateAndRelease() {
    sink = new int(2);
    delete static_cast<int*>(sink);
    if (test::countsMalloc()) {
        sink = std::malloc(16);
        std::free(sink);
    }
}

TEST(RealtimeProbe, CountsAllocationsLocksAndSystemCallsOnlyWhileArmed) {
    RealtimeCounts before, during;
    std::string error;
    const bool trapped = test::runWithSystemCallTrap(
        [&] {
            test::resetCountsOnThisThread();
            std::mutex m;
            allocateAndRelease();
            m.lock();
            m.unlock();
            (void)::getppid();
            before = test::countsOnThisThread();
            {
                ArmedScope armed;
                allocateAndRelease();
                m.lock();
                m.unlock();
                (void)::getppid();
            }
            during = test::countsOnThisThread();
        },
        error);
    EXPECT_TRUE(before.clean());
    EXPECT_GE(during.allocations, test::countsMalloc() ? 3u : 1u);
    EXPECT_GE(during.releases, test::countsMalloc() ? 3u : 1u);
    EXPECT_EQ(during.locks, 1u);
    if (!trapped) GTEST_SKIP() << "system calls not counted here: " << error;
    EXPECT_EQ(during.systemCalls, 1u);
    EXPECT_EQ(during.firstSystemCall, SYS_getppid);
}

class RealtimeSafety : public test::CaptureFixture {
protected:
    // Runs `blocks` through processBlock on a trapped thread, each block
    // after `beforeBlock(i)` (not counted) has set the host's transport.
    template <typename Sample>
    RealtimeCounts run(juce::AudioBuffer<Sample>& buffer, int blocks, const std::function<void(int)>& beforeBlock) {
        RealtimeCounts counts;
        std::string error;
        juce::MidiBuffer midi;
        const bool trapped = test::runWithSystemCallTrap(
            [&] {
                // A sanitizer's runtime warms its own caches on a first call;
                // without one, even the first call is held to the rule.
                if (test::sanitizerRuntime()) processor->processBlock(buffer, midi);
                test::resetCountsOnThisThread();
                for (int i = 0; i < blocks; ++i) {
                    beforeBlock(i);
                    ArmedScope armed;
                    processor->processBlock(buffer, midi);
                }
                counts = test::countsOnThisThread();
            },
            error);
        if (!trapped) untrappedBecause = error;
        return counts;
    }

    template <typename Sample>
    void everyPath(int channels) {
        juce::AudioProcessor::BusesLayout layout;
        const auto set = juce::AudioChannelSet::canonicalChannelSet(channels);
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        ASSERT_TRUE(processor->setBusesLayout(layout));
        prepare();
        auto loud = test::tracedBlock<Sample>(channels, kBlock, 0);
        auto silent = test::constantBlock<Sample>(channels, kBlock, Sample(0));

        // Playing with transport sync: markers on, a jump every 7th block
        // (the marker queue fills), a stall every 11th, and more blocks than
        // the ring holds (it overflows, nothing drains it).
        setTransportSync(true);
        std::int64_t host = 0;
        EXPECT_TRUE(clean(run(loud, 700, [&](int i) {
            if (i == 350) capture().refreshRequested.store(true);
            host += i % 7 == 0 ? 100000 : (i % 11 == 0 ? 0 : kBlock);
            head.at(host, true, 120.0, kRate);
        })));
        EXPECT_GT(visual().droppedFrames.load(), 0u);
        EXPECT_EQ(capture().markers.queued(), MarkerQueue::kCapacity);

        // Stopped with transport sync: paused.
        EXPECT_TRUE(clean(run(loud, 20, [&](int) { head.at(host, false, 120.0, kRate); })));
        EXPECT_TRUE(visual().transportPaused.load());

        // Stopped and silent without transport sync, then without any play
        // head: the silence gate closes; a listener keeps markers on.
        setTransportSync(false);
        prepare();
        EXPECT_TRUE(clean(run(silent, 40, [&](int) { head.at(host, false, 120.0, kRate); })));
        processor->setPlayHead(nullptr);
        EXPECT_TRUE(clean(run(loud, 10, [](int) {})));
        EXPECT_TRUE(clean(run(silent, 40, [](int) {})));
        processor->setPlayHead(&head);
        EXPECT_GT(capture().markers.queued(), 0u);
        // Allocations and locks were checked in any case; say so when system calls could not be.
        if (!untrappedBecause.empty()) GTEST_SKIP() << "system calls not counted here: " << untrappedBecause;
    }

    std::string untrappedBecause;

    void SetUp() override {
        CaptureFixture::SetUp();
        processor->trackSource()->subscribe(feed);
    }
    void TearDown() override { processor->trackSource()->unsubscribe(feed); }

    std::shared_ptr<TrackFeed> feed = std::make_shared<TrackFeed>();
};

TEST_F(RealtimeSafety, StereoFloat) { everyPath<float>(2); }
TEST_F(RealtimeSafety, StereoDouble) { everyPath<double>(2); }
TEST_F(RealtimeSafety, MonoFloat) { everyPath<float>(1); }
TEST_F(RealtimeSafety, MonoDouble) { everyPath<double>(1); }

} // namespace
} // namespace kelvane

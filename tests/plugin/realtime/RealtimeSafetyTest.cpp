// processBlock on a thread where every allocation, lock and system call made
// during the call is counted: it must make none, in float and double, mono
// and stereo, playing, jumping, stalling, stopped, silent, with markers on, a
// listener on the bus, a full marker queue and a full ring. Nor may it take a
// page fault after the first block.
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MultiTrack/TrackFeed.h"
#include "PluginProcessor/CaptureRing.h"
#include "PluginProcessor/MarkerQueue.h"
#include "PluginProcessor/ParameterIds.h"
#include "RealtimeProbe.h"
#include "support/CaptureFixture.h"
#include "support/WarmStack.h"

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

// What a fork does to the process's memory (JUCE's desktop forks to ask
// gsettings, and hosts fork too): every private page becomes copy-on-write.
void forkAChild() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
}

// While it lives, mlock fails on the calling thread, as it does for a user
// whose locked-memory limit is used up: the limit is 0 and the thread's
// privilege to exceed it is switched off.
class MemoryLockRefused {
public:
    MemoryLockRefused() {
        ::getrlimit(RLIMIT_MEMLOCK, &saved);
        const rlimit none{0, saved.rlim_max};
        ::setrlimit(RLIMIT_MEMLOCK, &none);
        setLockPrivilege(false);
    }
    ~MemoryLockRefused() {
        setLockPrivilege(true);
        ::setrlimit(RLIMIT_MEMLOCK, &saved);
    }

    // mlock really fails here.
    static bool holds() {
        std::vector<char> page(8192, 1);
        if (::mlock(page.data(), page.size()) == 0) {
            ::munlock(page.data(), page.size());
            return false;
        }
        return true;
    }

private:
    // CAP_IPC_LOCK in the thread's effective set; it stays permitted, so it
    // can come back.
    static void setLockPrivilege(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        auto& effective = data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective;
        const auto bit = CAP_TO_MASK(CAP_IPC_LOCK);
        effective = on ? (effective | (data[CAP_TO_INDEX(CAP_IPC_LOCK)].permitted & bit)) : (effective & ~bit);
        ::syscall(SYS_capset, &header, data);
    }

    rlimit saved{};
};

// Page faults taken inside each processBlock call: playing with transport
// sync on, a jump every 7th block (the marker queue fills), for more blocks
// than the ring holds (it overflows).
std::vector<std::uint64_t> faultsPerBlock(KelvaneProcessor& p, test::ScriptedPlayHead& head, int blocks) {
    std::vector<std::uint64_t> faults(static_cast<std::size_t>(blocks));
    auto buffer = test::tracedBlock<float>(2, 512, 0);
    juce::MidiBuffer midi;
    std::thread([&] {
        test::warmStack();
        std::int64_t host = 0;
        for (int i = 0; i < blocks; ++i) {
            host += i % 7 == 0 ? 100000 : 512;
            head.at(host, true, 120.0, 48000.0);
            const std::uint64_t before = test::pageFaultsOnThisThread();
            p.processBlock(buffer, midi);
            faults[static_cast<std::size_t>(i)] = test::pageFaultsOnThisThread() - before;
        }
    }).join();
    return faults;
}

// Every buffer the audio thread writes is in memory before the first block,
// also when the process forked before or after prepareToPlay, and when the
// system refuses to lock memory.
TEST_F(RealtimeSafety, NoPageFaultInProcessBlockAfterTheFirstBlock) {
    const int blocks = static_cast<int>(CaptureRing::kFrames) / kBlock + 64;
    auto prepared = [&](KelvaneProcessor& p, test::ScriptedPlayHead& h, bool lockRefused = false) {
        p.setPlayHead(&h);
        setFromHost(p, ids::transportSync, 1.0f);
        std::optional<MemoryLockRefused> refusal;
        if (lockRefused) refusal.emplace();
        p.prepareToPlay(kRate, kBlock);
        p.stopAnalysis();
    };
    // Another instance runs the same paths first, so that the code's own
    // pages are mapped; it stays alive, so each ring measured is a fresh one.
    auto warm = makeProcessor();
    test::ScriptedPlayHead warmHead;
    prepared(*warm, warmHead);
    faultsPerBlock(*warm, warmHead, blocks);

    enum class Fork { never, beforePrepare, afterPrepare };
    struct Case {
        const char* name;
        Fork fork;
        bool lockRefused;
    };
    const Case cases[] = {
        {"no fork", Fork::never, false},
        {"fork between construction and prepareToPlay", Fork::beforePrepare, false},
        {"fork after prepareToPlay", Fork::afterPrepare, false},
        {"memory locking refused", Fork::never, true},
        {"memory locking refused, fork after prepareToPlay", Fork::afterPrepare, true},
    };
    // A sanitizer's mlock does nothing and says it worked (so there the
    // pages are in memory only because prepareToPlay writes them).
    const bool refusable = [] {
        MemoryLockRefused refusal;
        return MemoryLockRefused::holds();
    }();
    for (const auto& [name, fork, lockRefused] : cases) {
        SCOPED_TRACE(name);
        if (lockRefused && !refusable) continue;
        auto measured = makeProcessor();
        test::ScriptedPlayHead measuredHead;
        if (fork == Fork::beforePrepare) forkAChild();
        prepared(*measured, measuredHead, lockRefused);
        if (fork == Fork::afterPrepare) forkAChild();
        const auto faults = faultsPerBlock(*measured, measuredHead, blocks);

        std::uint64_t total = 0;
        std::vector<int> faulting;
        for (int i = 1; i < blocks; ++i) {
            total += faults[static_cast<std::size_t>(i)];
            if (faults[static_cast<std::size_t>(i)] > 0 && faulting.size() < 8) faulting.push_back(i);
        }
        EXPECT_EQ(total, 0u) << "after the first block, first in blocks " << ::testing::PrintToString(faulting)
                             << "; in the first block: " << faults[0];
        EXPECT_GT(measured->visualState()->droppedFrames.load(), 0u); // the ring overflowed
        EXPECT_EQ(measured->audioCapture().markers.queued(), MarkerQueue::kCapacity);
        measured->setPlayHead(nullptr);
    }
    warm->setPlayHead(nullptr);
}

// Markers are written now and then, not every block: the first write to any
// slot, made long after a fork, must find its page in memory and unshared.
TEST_F(RealtimeSafety, EveryMarkerSlotIsWrittenWithoutAPageFaultAfterAFork) {
    // The queue's own counters sit beside state the audio thread writes in
    // every block; here they get a page that no child shares, so that only
    // the slots are measured.
    const std::size_t homeBytes = 2 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* home = ::mmap(nullptr, homeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(home, MAP_FAILED);
    ASSERT_EQ(::madvise(home, homeBytes, MADV_DONTFORK), 0);
    static_assert(sizeof(MarkerQueue) <= 4096);
    auto* queue = new (home) MarkerQueue;
    auto fill = [&] {
        std::uint64_t faults = 0;
        std::thread([&] {
            test::warmStack();
            const std::uint64_t before = test::pageFaultsOnThisThread();
            for (std::uint32_t i = 0; i < MarkerQueue::kCapacity; ++i) queue->push(CaptureMarker{i, 7, 0, false});
            faults = test::pageFaultsOnThisThread() - before;
        }).join();
        return faults;
    };
    queue->reset();
    fill(); // the code's own pages
    queue->reset();
    forkAChild();
    EXPECT_EQ(fill(), 0u);
    EXPECT_EQ(queue->queued(), MarkerQueue::kCapacity);
    EXPECT_EQ(queue->front()->capturedFrame, 0u);
    queue->~MarkerQueue();
    ::munmap(home, homeBytes);
}

TEST_F(RealtimeSafety, StereoFloat) { everyPath<float>(2); }
TEST_F(RealtimeSafety, StereoDouble) { everyPath<double>(2); }
TEST_F(RealtimeSafety, MonoFloat) { everyPath<float>(1); }
TEST_F(RealtimeSafety, MonoDouble) { everyPath<double>(1); }

} // namespace
} // namespace kelvane

#pragma once
// Plays the built-in demo beat (or one of its parts) through a block
// processor in real time, on a thread of its own, as a host's audio callback
// does: one block every block-length of wall-clock time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "tools/demo/demo_signal.h"

namespace kelvane::testhost {

class RealtimePlayer {
public:
    // Processes `channels` (1 or 2) buffers of `frames` samples in place.
    // Called on the player's thread only.
    using Process = std::function<void(float* const* channels, int channelCount, int frames)>;

    // Starts playing `part` at once. Message thread.
    RealtimePlayer(double sampleRate, int blockSize, int channelCount, Process process,
                   demo::DemoPart part = demo::DemoPart::mix);

    // Stops after the block under way and joins the thread.
    ~RealtimePlayer();

    RealtimePlayer(const RealtimePlayer&) = delete;
    RealtimePlayer& operator=(const RealtimePlayer&) = delete;

    // Any thread: frames handed to the processor so far.
    std::uint64_t framesPlayed() const noexcept { return played.load(); }

    // Any thread: blocks that started more than one block late (the
    // processor or the machine could not keep up).
    std::uint64_t lateBlocks() const noexcept { return late.load(); }

private:
    void run();

    const double rate;
    const int block;
    const int channelCount;
    const Process process;
    const demo::DemoPart part;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> played{0};
    std::atomic<std::uint64_t> late{0};
    std::thread thread;
};

} // namespace kelvane::testhost

/*
 * Runs its own thread that renders the demo beat one block at a time, hands it to the processor in
 * place, and then sleeps until the next block is due on the steady clock. The destructor ends the
 * loop through stop. The played and late counters are atomics, so any thread can read them while
 * the player runs.
 */
#include "test_host/RealtimePlayer.h"

#include <chrono>
#include <span>


namespace kelvane::testhost {

// thread is the last member, so it is initialised last and run() starts only after every other
// member is set.
RealtimePlayer::RealtimePlayer(double sampleRate, int blockSize, int channels, Process processBlock,
                               demo::DemoPart demoPart)
    : rate(sampleRate), block(blockSize), channelCount(channels), process(std::move(processBlock)), part(demoPart),
      thread([this] { run(); }) {}

RealtimePlayer::~RealtimePlayer() {
    // The loop tests stop once per block, so join waits at most for the block under way and its
    // sleep.
    stop.exchange(true);
    thread.join();
}

void RealtimePlayer::run() {
    using Clock = std::chrono::steady_clock;
    // Everything is allocated before the first block.
    std::vector<float> interleaved(static_cast<std::size_t>(block) * 2);
    // All buffers are allocated here, before the loop, so no block allocates memory.
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channelCount),
                                            std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<float*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());

    // The wall-clock length of one block, for example 480 frames at 48000 Hz give 10 ms.
    const auto blockDuration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(block / rate));
    auto due = Clock::now();
    std::uint64_t frame = 0;
    while (!stop.load()) {
        // frame carries the song position, so the beat continues seamlessly from one block to the
        // next.
        demo::demo_part_block(part, static_cast<std::uint32_t>(rate), frame, std::span<float>(interleaved));
        for (int i = 0; i < block; ++i) {
            const float left = interleaved[static_cast<std::size_t>(i) * 2];
            const float right = interleaved[static_cast<std::size_t>(i) * 2 + 1];
            if (channelCount == 1) {
                // Mono takes the average of left and right: 0.4 and 0.2 give 0.3.
                pointers[0][i] = 0.5f * (left + right);
            } else {
                pointers[0][i] = left;
                pointers[1][i] = right;
            }
        }
        process(pointers.data(), channelCount, block);
        frame += static_cast<std::uint64_t>(block);
        played.fetch_add(static_cast<std::uint64_t>(block));

        due += blockDuration;
        const auto now = Clock::now();
        // With 10 ms blocks and the previous due time D, due becomes D+10. Waking at D+15 is not
        // late: sleep_until returns at once and the block is caught up. Waking at D+25 exceeds
        // D+20, so the block counts as late and timing restarts from now.
        if (now > due + blockDuration) {
            // Behind by more than a block: count it and carry on from now
            // rather than catching up in a burst.
            late.fetch_add(1);
            due = now;
        }
        std::this_thread::sleep_until(due);
    }
}

} // namespace kelvane::testhost

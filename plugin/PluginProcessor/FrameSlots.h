#pragma once
// Three frame slots handed from one writer (render thread) to one reader
// (message thread) without locks. A slot goes free -> writing -> ready ->
// reading -> free, or ready -> free when a newer frame supersedes it unread.
// Ownership passes only through the compare-and-exchange on each slot's state
// and the exchange of `latest`; every ordering is in FrameSlots.cpp.
#include <array>
#include <atomic>

#include "PluginProcessor/Frame.h"

namespace kelvane {

class FrameSlots {
public:
    static constexpr int kSlotCount = 3;

    // Render thread: claims a free slot (0, then 1, then 2); -1 when none is free.
    int acquireForWriting() noexcept;

    // Render thread: makes a slot it wrote the latest; an unread older frame is
    // freed, one being read stays with its reader.
    void publish(int slot) noexcept;

    // Message thread: takes the latest ready frame for reading; -1 when there is none.
    int acquireLatestForReading() noexcept;

    // Either thread: returns a slot it holds (writing or reading) to the free pool.
    void release(int slot) noexcept;

    // The slot's contents; only its holder may touch them.
    Frame& operator[](int slot) noexcept { return frames[static_cast<std::size_t>(slot)]; }

    std::array<Frame, kSlotCount> frames;
    std::atomic<int> latest{-1}; // slot of the newest ready frame, -1 none
};

} // namespace kelvane

#pragma once
// A bounded single-producer single-consumer ring of T: exactly one thread
// writes and exactly one thread reads, neither ever waits or locks. Both
// sides keep a free-running counter on a cache line of its own; slot =
// counter & (Capacity - 1). Every memory ordering of the plug-in's hand-offs
// through a ring (capture, markers, track feeds) is in this file. `Storage`
// holds the slots: built from the capacity, its data() is the first slot.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace kelvane {

template <typename T, std::size_t Capacity, typename Counter = std::uint32_t, typename Storage = std::vector<T>>
class SpscRing {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity is a power of two");
    static_assert(std::is_unsigned_v<Counter> && Capacity <= (Counter(-1) >> 1) + Counter(1),
                  "counters wrap around a multiple of the capacity");

public:
    static constexpr Counter kCapacity = static_cast<Counter>(Capacity);
    static constexpr Counter kMask = kCapacity - 1;

    // Two contiguous runs of slots, in queue order (the second may be empty).
    template <typename Element>
    struct Runs {
        std::span<Element> first;
        std::span<Element> second;
    };

    // Allocates the slots once (a vector writes every one, so that neither
    // thread takes a page fault on first use).
    SpscRing() : slots(Capacity) {}

    // The slots' storage, for what its owner does to it outside the hand-off.
    Storage& storage() noexcept { return slots; }

    // Producer: slots free now.
    Counter writable() const noexcept {
        // Acquire: the consumer is done with the slots it handed back.
        return readCount.load(std::memory_order_acquire) + kCapacity - writeCount.load(std::memory_order_relaxed);
    }

    // Producer: the slot `offset` places past the last published one
    // (offset < writable()).
    T& writeSlot(Counter offset) noexcept {
        return slots.data()[(writeCount.load(std::memory_order_relaxed) + offset) & kMask];
    }

    // Producer: the next `count` slots (count <= writable()) for bulk writes.
    Runs<T> writeRuns(Counter count) noexcept {
        return runs<T>(slots.data(), writeCount.load(std::memory_order_relaxed), count);
    }

    // Producer: makes the next `count` written slots visible to the consumer.
    void publish(Counter count) noexcept {
        // Release: the slots' contents are visible to whoever sees the new counter.
        writeCount.store(writeCount.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

    // Consumer: elements waiting.
    Counter readable() const noexcept {
        // Acquire: pairs with the producer's release in publish().
        return writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_relaxed);
    }

    // Consumer: the element `offset` places past the oldest (offset < readable()).
    const T& readSlot(Counter offset) const noexcept {
        return slots.data()[(readCount.load(std::memory_order_relaxed) + offset) & kMask];
    }

    // Consumer: the oldest `count` elements (count <= readable()) for bulk reads.
    Runs<const T> readRuns(Counter count) const noexcept {
        return runs<const T>(slots.data(), readCount.load(std::memory_order_relaxed), count);
    }

    // Consumer: hands the oldest `count` slots back to the producer.
    void release(Counter count) noexcept {
        // Release: our reads of the slots happen before the producer reuses them.
        readCount.store(readCount.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

    // Consumer: hands back everything waiting; returns how many.
    Counter discardAll() noexcept {
        const Counter read = readCount.load(std::memory_order_relaxed);
        const Counter write = writeCount.load(std::memory_order_acquire);
        readCount.store(write, std::memory_order_release);
        return write - read;
    }

    // Either side: elements published and not yet released (a snapshot).
    Counter size() const noexcept {
        const Counter read = readCount.load(std::memory_order_acquire);
        return writeCount.load(std::memory_order_acquire) - read;
    }

    // Neither thread running: empties the ring.
    void reset() noexcept {
        writeCount.store(0);
        readCount.store(0);
    }

private:
    template <typename Element, typename Pointer>
    static Runs<Element> runs(Pointer data, Counter start, Counter count) noexcept {
        const std::size_t slot = static_cast<std::size_t>(start & kMask);
        const std::size_t n = static_cast<std::size_t>(count);
        const std::size_t untilEnd = Capacity - slot;
        if (n <= untilEnd) return {{data + slot, n}, {}};
        return {{data + slot, untilEnd}, {data, n - untilEnd}};
    }

    Storage slots;

    alignas(64) std::atomic<Counter> writeCount{0}; // published ever; producer stores
    alignas(64) std::atomic<Counter> readCount{0};  // released ever; consumer stores
};

} // namespace kelvane

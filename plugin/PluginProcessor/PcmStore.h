#pragma once
// The frames of one stream of interleaved stereo audio as a ring of 2^21
// frames addressed by absolute frame number, kept in blocks allocated on
// first use. One thread writes (appends); any thread reads, and a read
// fails rather than return frames the writer overwrote meanwhile. An
// instance's PcmHistory keeps its audio here, and the lanes of other
// instances read the same frames instead of keeping copies. Every ordering
// is in PcmStore.cpp.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kelvane {

class PcmStore {
public:
    static constexpr std::uint64_t kBlockFrames = 4096;
    static constexpr std::uint64_t kBlockCount = 512;
    static constexpr std::uint64_t kCapacity = kBlockFrames * kBlockCount; // 2^21 frames

    PcmStore() = default;
    ~PcmStore();
    PcmStore(const PcmStore&) = delete;
    PcmStore& operator=(const PcmStore&) = delete;

    // Writer: appends frames at written().
    void append(const float* interleavedStereo, std::uint64_t frames);

    // Writer, before anything is appended: the first frame appended is
    // number `frame`.
    void startAt(std::uint64_t frame) noexcept;

    // Any thread: the number of the next frame the writer appends.
    std::uint64_t written() const noexcept { return end.load(std::memory_order_acquire); }

    // Any thread: the oldest frame still held.
    std::uint64_t oldest() const noexcept;

    // Any thread: copies frames [first, first + frames); false when any of
    // them is not held (not yet written, or overwritten before or while it
    // was read).
    bool read(std::uint64_t first, std::uint64_t frames, float* interleavedStereo) const;

    // Any thread: lowers `low` and raises `high` to the lowest and highest
    // sample of both channels over frames [first, end) (NaN skipped); false,
    // and both left as they were, when any of them is not held.
    bool extremes(std::uint64_t first, std::uint64_t end, float& low, float& high) const;

    // Any thread: a store of its own holding frames [first, until) of this
    // one, as far as they are held, under the same numbers.
    std::unique_ptr<PcmStore> copy(std::uint64_t first, std::uint64_t until) const;

private:
    float* block(std::uint64_t frame); // writer: the frame's block, allocated on first use

    std::array<std::atomic<float*>, kBlockCount> blocks{}; // slot (frame >> 12) & 511; owned
    std::atomic<std::uint64_t> begin{0};    // first frame ever appended
    std::atomic<std::uint64_t> reserved{0}; // frames the writer may be writing now end below this
    std::atomic<std::uint64_t> end{0};      // frames below this are written
};

} // namespace kelvane

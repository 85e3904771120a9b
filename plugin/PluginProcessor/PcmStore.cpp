#include "PluginProcessor/PcmStore.h"

#include <algorithm>
#include <vector>

namespace kelvane {
namespace {

constexpr std::size_t slotOf(std::uint64_t frame) noexcept {
    return static_cast<std::size_t>((frame / PcmStore::kBlockFrames) % PcmStore::kBlockCount);
}

} // namespace

PcmStore::~PcmStore() {
    for (auto& b : blocks) delete[] b.load(std::memory_order_relaxed);
}

void PcmStore::startAt(std::uint64_t frame) noexcept {
    begin.store(frame, std::memory_order_relaxed);
    reserved.store(frame, std::memory_order_relaxed);
    end.store(frame, std::memory_order_release);
}

float* PcmStore::block(std::uint64_t frame) {
    std::atomic<float*>& slot = blocks[slotOf(frame)];
    float* b = slot.load(std::memory_order_relaxed); // only the writer stores it
    if (b == nullptr) {
        // Not zeroed: no frame is read before it is written.
        b = new float[kBlockFrames * 2];
        slot.store(b, std::memory_order_release);
    }
    return b;
}

void PcmStore::append(const float* samples, std::uint64_t frames) {
    std::uint64_t at = end.load(std::memory_order_relaxed);
    // First say which frames are about to be overwritten (those kCapacity
    // below the new ones); the release fence orders that before the samples,
    // so a reader that sees any new sample also sees the reservation.
    reserved.store(at + frames, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    while (frames > 0) {
        float* b = block(at);
        const std::uint64_t offset = at % kBlockFrames;
        const std::uint64_t n = std::min(frames, kBlockFrames - offset);
        float* out = b + offset * 2;
        for (std::uint64_t i = 0; i < 2 * n; ++i) std::atomic_ref<float>(out[i]).store(samples[i], std::memory_order_relaxed);
        samples += 2 * n;
        at += n;
        frames -= n;
    }
    // Release: readers that see the new end see the samples below it.
    end.store(at, std::memory_order_release);
}

std::uint64_t PcmStore::oldest() const noexcept {
    const std::uint64_t e = written();
    return std::max(begin.load(std::memory_order_relaxed), e > kCapacity ? e - kCapacity : 0);
}

bool PcmStore::read(std::uint64_t first, std::uint64_t frames, float* out) const {
    const std::uint64_t e = end.load(std::memory_order_acquire);
    if (first < begin.load(std::memory_order_relaxed) || first > e || frames > e - first || e - first > kCapacity)
        return false;
    for (std::uint64_t at = first, left = frames; left > 0;) {
        const float* b = blocks[slotOf(at)].load(std::memory_order_acquire);
        if (b == nullptr) return false;
        const std::uint64_t offset = at % kBlockFrames;
        const std::uint64_t n = std::min(left, kBlockFrames - offset);
        const float* in = b + offset * 2;
        for (std::uint64_t i = 0; i < 2 * n; ++i)
            out[i] = std::atomic_ref<float>(const_cast<float&>(in[i])).load(std::memory_order_relaxed);
        out += 2 * n;
        at += n;
        left -= n;
    }
    // Pairs with the writer's release fence: had any frame read been
    // overwritten meanwhile, its reservation would show here.
    std::atomic_thread_fence(std::memory_order_acquire);
    return reserved.load(std::memory_order_relaxed) <= first + kCapacity;
}

bool PcmStore::extremes(std::uint64_t first, std::uint64_t last, float& low, float& high) const {
    const std::uint64_t e = end.load(std::memory_order_acquire);
    if (first < begin.load(std::memory_order_relaxed) || last > e || first >= last || e - first > kCapacity)
        return false;
    float lo = low, hi = high;
    for (std::uint64_t at = first; at < last;) {
        const float* b = blocks[slotOf(at)].load(std::memory_order_acquire);
        if (b == nullptr) return false;
        const std::uint64_t offset = at % kBlockFrames;
        const std::uint64_t n = std::min(last - at, kBlockFrames - offset);
        const float* in = b + offset * 2;
        for (std::uint64_t i = 0; i < 2 * n; ++i) {
            const float v = std::atomic_ref<float>(const_cast<float&>(in[i])).load(std::memory_order_relaxed);
            // Written so that a NaN compares false and changes nothing.
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        at += n;
    }
    std::atomic_thread_fence(std::memory_order_acquire); // as in read()
    if (reserved.load(std::memory_order_relaxed) > first + kCapacity) return false;
    low = lo;
    high = hi;
    return true;
}

std::unique_ptr<PcmStore> PcmStore::copy(std::uint64_t first, std::uint64_t until) const {
    constexpr std::uint64_t kChunk = 8192;
    std::vector<float> chunk(kChunk * 2);
    for (;;) {
        auto result = std::make_unique<PcmStore>();
        const std::uint64_t to = std::min(until, written());
        const std::uint64_t from = std::min(std::max(first, oldest()), std::max(first, to));
        result->startAt(from);
        bool whole = true;
        for (std::uint64_t at = from; at < to && whole;) {
            const std::uint64_t n = std::min(kChunk, to - at);
            whole = read(at, n, chunk.data());
            if (whole) result->append(chunk.data(), n);
            at += n;
        }
        // Overwritten while copying: the writer moved on; copy what is held now.
        if (whole) return result;
    }
}

} // namespace kelvane

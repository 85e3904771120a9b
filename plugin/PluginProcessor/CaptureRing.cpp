#include "PluginProcessor/CaptureRing.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

CaptureRing::CaptureRing() : samples(std::size_t{kFrames} * 2) {}

void CaptureRing::prefault() noexcept { samples.makeResident(); }

std::uint32_t CaptureRing::freeFrames() const noexcept {
    // Acquire: the consumer is done with the slots it handed back.
    return ringRead.load(std::memory_order_acquire) + kFrames - ringWrite.load(std::memory_order_relaxed);
}

template <typename Sample>
void CaptureRing::write(const Sample* left, const Sample* right, std::uint32_t frames) noexcept {
    const std::uint32_t start = ringWrite.load(std::memory_order_relaxed); // our own counter
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t slot = (start + done) & kMask;
        const std::uint32_t n = std::min(frames - done, kFrames - slot); // up to the end of the storage
        float* out = samples.data() + std::size_t{slot} * 2;
        for (std::uint32_t i = 0; i < n; ++i) {
            out[2 * i] = static_cast<float>(left[done + i]);
            out[2 * i + 1] = static_cast<float>(right[done + i]);
        }
        done += n;
    }
    // Release: the frames are visible to whoever sees the new counter.
    ringWrite.store(start + frames, std::memory_order_release);
}

std::uint32_t CaptureRing::readableFrames() const noexcept {
    // Acquire: pairs with the producer's release in write().
    return ringWrite.load(std::memory_order_acquire) - ringRead.load(std::memory_order_relaxed);
}

void CaptureRing::read(float* interleaved, std::uint32_t frames) noexcept {
    const std::uint32_t start = ringRead.load(std::memory_order_relaxed); // our own counter
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t slot = (start + done) & kMask;
        const std::uint32_t n = std::min(frames - done, kFrames - slot);
        std::memcpy(interleaved + std::size_t{done} * 2, samples.data() + std::size_t{slot} * 2,
                    sizeof(float) * 2 * n);
        done += n;
    }
    // Release: our copy is finished before the producer may overwrite the slots.
    ringRead.store(start + frames, std::memory_order_release);
}

std::uint32_t CaptureRing::discardAll() noexcept {
    const std::uint32_t read = ringRead.load(std::memory_order_relaxed);
    const std::uint32_t write = ringWrite.load(std::memory_order_acquire);
    ringRead.store(write, std::memory_order_release);
    return write - read;
}

void CaptureRing::reset() noexcept {
    ringWrite.store(0);
    ringRead.store(0);
}

template void CaptureRing::write(const float*, const float*, std::uint32_t) noexcept;
template void CaptureRing::write(const double*, const double*, std::uint32_t) noexcept;

} // namespace kelvane

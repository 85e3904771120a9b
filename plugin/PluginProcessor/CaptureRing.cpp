/*
 * Moves stereo audio through the ring as interleaved float pairs: write() turns two channel
 * pointers of float or double samples into frames, and read() copies frames out in order, each
 * working over the two runs that the ring's wrap-around splits a span into.
 */
#include "PluginProcessor/CaptureRing.h"

#include <cstring>

namespace kelvane {

void CaptureRing::prefault() noexcept { ring.storage().makeResident(); }

template <typename Sample>
void CaptureRing::write(const Sample* left, const Sample* right, std::uint32_t frames) noexcept {
    std::uint32_t done = 0;
    const auto runs = ring.writeRuns(frames);
    // `done` carries on across both runs, so the second run continues in the source where the
    // first stopped.
    for (const auto run : {runs.first, runs.second}) {
        for (Frame& frame : run) {
            frame[0] = static_cast<float>(left[done]);
            frame[1] = static_cast<float>(right[done]);
            ++done;
        }
    }
    ring.publish(frames);
}

void CaptureRing::read(float* interleaved, std::uint32_t frames) noexcept {
    const auto runs = ring.readRuns(frames);
    std::size_t at = 0;
    for (const auto run : {runs.first, runs.second}) {
        if (run.empty()) continue;
        std::memcpy(interleaved + at, run.data(), run.size_bytes());
        // `at` counts floats, two per frame, while the copy above is sized in bytes.
        at += 2 * run.size();
    }
    ring.release(frames);
}

template void CaptureRing::write(const float*, const float*, std::uint32_t) noexcept;
template void CaptureRing::write(const double*, const double*, std::uint32_t) noexcept;

} // namespace kelvane

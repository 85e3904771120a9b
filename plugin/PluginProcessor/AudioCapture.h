#pragma once
// The audio thread's side of an instance: each block is copied, as
// interleaved stereo floats, into the capture ring, with markers that tie the
// captured frames to the host's timeline. Never locks, allocates or waits.
#include <atomic>
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

#include "PluginProcessor/CaptureRing.h"
#include "PluginProcessor/MarkerQueue.h"
#include "PluginProcessor/TransportSnapshot.h"
#include "PluginProcessor/VisualState.h"

namespace kelvane {

class AudioCapture {
public:
    static constexpr float kSilencePeak = 0.0001f;    // at or below: silent
    static constexpr double kSilenceSeconds = 0.3;    // silent, stopped audio captured before the gate closes
    static constexpr std::int64_t kJumpSamples = 65;  // a host position this far off starts a new stretch

    // Message thread, with the audio and render threads stopped: forgets
    // everything captured and puts the ring's pages in memory; `sampleRate`
    // times the silence gate.
    void prepare(double sampleRate) noexcept;

    // Audio thread: captures one block, whose transport updateTransport()
    // just read (the pause flag in `visual` already follows it). Markers are
    // made while transport sync is on or `subscribers` is above 0.
    template <typename Sample>
    void capture(const juce::AudioBuffer<Sample>& buffer, const HostTransport& transport, VisualState& visual,
                 int subscribers) noexcept;

    // Message thread: the rate of the last prepare(); 44100 before the first.
    double sampleRate() const noexcept { return rate; }

    CaptureRing ring;     // audio thread -> render thread
    MarkerQueue markers;  // audio thread -> render thread
    std::atomic<bool> refreshRequested{false}; // render thread sets, audio thread takes: send a refresh marker
    // Render thread only: stamped on bus packets and changed whenever the bus
    // positions restart. Kept across restarts of the render thread so that a
    // subscriber never sees an old epoch come back.
    std::uint32_t busEpoch = 0;

private:
    // Audio thread only (reset by prepare()).
    double rate = 44100.0;
    std::uint64_t capturedFrames = 0;    // frames written into the ring since prepare()
    std::int64_t expectedPosition = 0;   // timeline position of the next captured frame
    std::int64_t lastHostPosition = 0;   // host sample position of the previous block
    std::uint64_t silentFrames = 0;      // length of the current run of silent, stopped blocks
    bool hasCaptured = false;            // a block was captured since prepare()
    bool hadHostPosition = false;        // the previous block was playing with a host sample position
    bool markersActive = false;          // the previous block was captured with markers on
    bool overflowPending = false;        // a marker or frames were lost: the next block starts a new marker
};

} // namespace kelvane

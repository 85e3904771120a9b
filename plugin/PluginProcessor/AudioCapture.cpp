#include "PluginProcessor/AudioCapture.h"

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

// Peak magnitude over the first two channels, the way a float host sees it;
// NaN samples count as silent.
template <typename Sample>
float peakOf(const juce::AudioBuffer<Sample>& buffer, int channels, int samples) noexcept {
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch) {
        const Sample* data = buffer.getReadPointer(ch);
        for (int i = 0; i < samples; ++i) {
            const float magnitude = std::abs(static_cast<float>(data[i]));
            peak = magnitude > peak ? magnitude : peak;
        }
    }
    return peak;
}

std::uint64_t distance(std::int64_t a, std::int64_t b) noexcept {
    return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

std::int64_t advance(std::int64_t position, int samples) noexcept {
    // Wraps instead of overflowing on absurd host positions.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(position) + static_cast<std::uint64_t>(samples));
}

} // namespace

void AudioCapture::prepare(double sampleRate) noexcept {
    silentFrames = 0;
    refreshRequested.store(false);
    rate = sampleRate;
    ring.reset();
    ring.prefault();
    markers.reset();
    capturedFrames = 0;
    expectedPosition = 0;
    lastHostPosition = 0;
    hasCaptured = hadHostPosition = markersActive = overflowPending = false;
}

template <typename Sample>
void AudioCapture::capture(const juce::AudioBuffer<Sample>& buffer, const HostTransport& transport,
                           VisualState& visual, int subscribers) noexcept {
    if (visual.transportPaused.load()) return;

    const int channels = std::min(buffer.getNumChannels(), 2);
    const int samples = std::max(buffer.getNumSamples(), 0);

    // Silence gate: stopped and quiet for long enough, nothing is captured.
    if (transport.isPlaying || channels == 0) {
        silentFrames = 0;
    } else if (peakOf(buffer, channels, samples) > kSilencePeak) {
        silentFrames = 0;
    } else {
        silentFrames += static_cast<std::uint64_t>(samples);
        if (static_cast<double>(silentFrames) >= rate * kSilenceSeconds) return;
    }
    if (samples == 0 || channels == 0) return;

    // Timeline position of the block's first frame.
    std::int64_t position = expectedPosition;
    bool discontinuity = false;
    bool beatsValid = transport.beatsValid;
    if (transport.hasTimeInSamples) {
        const std::int64_t host = transport.timeInSamples;
        if (!hasCaptured) {
            position = host;
        } else if (transport.isPlaying && hadHostPosition && host == lastHostPosition) {
            beatsValid = false; // the host's position stood still: continue from where we are
        } else if (distance(host, expectedPosition) >= static_cast<std::uint64_t>(kJumpSamples)) {
            position = host;
            discontinuity = true;
        }
        lastHostPosition = host;
    }
    hadHostPosition = transport.isPlaying && transport.hasTimeInSamples;
    expectedPosition = advance(position, samples);
    hasCaptured = true;

    visual.transport.publish({position, transport.ppqPosition, transport.bpm, transport.numerator,
                              transport.denominator, transport.isPlaying, transport.hasTimeInSamples, beatsValid});

    // Markers, while someone needs positions: transport sync or a listener on the bus.
    if (visual.transportSync.load() || subscribers > 0) {
        const std::uint32_t queued = markers.queued();
        const bool room = queued < MarkerQueue::kCapacity;
        CaptureMarker marker{capturedFrames, position, visual.droppedFrames.load(), false};
        if (!markersActive || overflowPending || discontinuity) {
            if (room) markers.push(marker);
            overflowPending = !room;
        } else if (room && refreshRequested.load(std::memory_order_relaxed) && refreshRequested.exchange(false)) {
            // Taken only when it can be sent, so a full queue does not lose the request.
            marker.refresh = true;
            markers.push(marker);
        }
        markersActive = true;
    } else {
        markersActive = false;
    }

    // Into the ring; what does not fit is dropped and counted.
    const std::uint32_t wanted = static_cast<std::uint32_t>(samples);
    const std::uint32_t written = std::min(ring.freeFrames(), wanted);
    if (written > 0) ring.write(buffer.getReadPointer(0), buffer.getReadPointer(channels - 1), written);
    capturedFrames += written;
    if (written < wanted) {
        overflowPending = true;
        visual.droppedFrames.fetch_add(wanted - written);
    }
}

template void AudioCapture::capture(const juce::AudioBuffer<float>&, const HostTransport&, VisualState&,
                                    int) noexcept;
template void AudioCapture::capture(const juce::AudioBuffer<double>&, const HostTransport&, VisualState&,
                                    int) noexcept;

} // namespace kelvane

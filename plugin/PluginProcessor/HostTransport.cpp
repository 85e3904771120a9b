/*
 * Converts the host's play-head position into a HostTransport, reading each field only when the
 * host gave it and it is usable.
 */
#include "PluginProcessor/HostTransport.h"

#include <cmath>

namespace kelvane {

HostTransport hostTransportFrom(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept {
    HostTransport t;
    // No position leaves every field at its default.
    if (!position.hasValue()) return t;

    t.isPlaying = position->getIsPlaying();
    t.state = t.isPlaying ? HostTransport::kPlaying : HostTransport::kStopped;
    if (const auto samples = position->getTimeInSamples()) {
        t.hasTimeInSamples = true;
        t.timeInSamples = *samples;
    }
    bool hasPpq = false;
    // A non-finite position is dropped, leaving beats invalid.
    if (const auto ppq = position->getPpqPosition(); ppq && std::isfinite(*ppq)) {
        t.ppqPosition = *ppq;
        hasPpq = true;
    }
    if (const auto bpm = position->getBpm(); bpm && std::isfinite(*bpm)) t.bpm = *bpm;
    if (const auto signature = position->getTimeSignature()) {
        // Numerators and denominators below 2 are stored as 1.
        t.numerator = signature->numerator < 2 ? 1 : signature->numerator;
        t.denominator = signature->denominator < 2 ? 1 : signature->denominator;
    }
    // Beats are usable only with a finite position, a sample time and a positive tempo; a missing
    // tempo keeps the default.
    t.beatsValid = hasPpq && t.hasTimeInSamples && t.bpm > 0.0;
    return t;
}

HostTransport readHostTransport(const juce::AudioPlayHead* playHead) {
    // A null play head gives the default transport.
    if (playHead == nullptr) return {};
    return hostTransportFrom(playHead->getPosition());
}

} // namespace kelvane

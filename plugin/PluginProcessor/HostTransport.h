#pragma once
// Reading the host's play head into a HostTransport, with the fallbacks for
// hosts that give less: missing or non-finite values count as missing, time
// signatures below 2 count as 1.
#include <juce_audio_basics/juce_audio_basics.h>

#include "PluginProcessor/TransportSnapshot.h"

namespace kelvane {

// Audio thread: no allocation beyond what the host's play head does.
HostTransport readHostTransport(const juce::AudioPlayHead* playHead);

// The same from a position the host gave (or none).
HostTransport hostTransportFrom(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept;

} // namespace kelvane

#pragma once
// Port numbering of the LV2 plug-in: stereo audio in and out, then one
// control input per host parameter, in the processor's parameter order, each
// carrying the parameter's plain value (a choice's index, 0 or 1 for a switch),
// then an optional event input for the host's transport.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvane::lv2 {

inline constexpr std::uint32_t audioChannels = 2;
inline constexpr std::uint32_t audioInputPort(std::uint32_t channel) { return channel; }
inline constexpr std::uint32_t audioOutputPort(std::uint32_t channel) { return audioChannels + channel; }
inline constexpr std::uint32_t firstParameterPort = 2 * audioChannels;
inline constexpr std::uint32_t transportPort(std::size_t parameterCount) {
    return firstParameterPort + static_cast<std::uint32_t>(parameterCount);
}

// What the port of one parameter declares.
struct ParameterPort {
    std::uint32_t index = 0;
    juce::String symbol; // the parameter ID
    juce::String name;
    float minimum = 0, maximum = 1, defaultValue = 0;
    bool toggled = false;          // a switch: 0 or 1
    juce::StringArray choiceTexts; // a choice: the text of each index
};

// The parameter ports of `processor`, in port order.
std::vector<ParameterPort> parameterPorts(juce::AudioProcessor& processor);

// A parameter's plain value and back; plain values are what the ports carry.
float plainValue(const juce::AudioProcessorParameter& parameter);
float normalisedValue(const juce::AudioProcessorParameter& parameter, float plain);

} // namespace kelvane::lv2

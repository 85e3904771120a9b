/*
 * Builds the host parameter layout from the IDs and texts in ParameterIds: five toggles and
 * choices in the order of ids::all, each tagged with a version hint.
 */
#include "PluginProcessor/KelvaneProcessor.h"
#include "PluginProcessor/ParameterIds.h"

namespace {

// Copies constexpr choice texts into the string array AudioParameterChoice takes.
template <std::size_t N>
juce::StringArray texts(const std::array<const char*, N>& items) {
    juce::StringArray result;
    for (const char* item : items) result.add(item);
    return result;
}

// The version hint tells hosts in which release a parameter appeared.
std::unique_ptr<juce::AudioParameterChoice> choice(const char* id, int version, const char* name,
                                                   juce::StringArray items) {
    // Default index 0: for the mode choices, "engine" selects mode 0 and both style selectors take
    // their pass-through entry, so modeFromChoices yields mode 0.
    return std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{id, version}, name, std::move(items), 0);
}

std::unique_ptr<juce::AudioParameterBool> toggle(const char* id, int version, const char* name) {
    return std::make_unique<juce::AudioParameterBool>(juce::ParameterID{id, version}, name, false);
}

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout KelvaneProcessor::layout() {
    using namespace kelvane;
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    // Each add's position sets the parameter's place in the host's order, which here matches
    // ids::all.
    result.add(choice(ids::engine, 1, "Waveform engine", texts(choices::engine)));
    result.add(toggle(ids::freeze, 1, "Freeze waveform"));
    result.add(choice(ids::waveformStyle, 2, "Extended waveform style", texts(choices::waveformStyle)));
    result.add(choice(ids::zoom, 3, "Waveform zoom", texts(choices::zoom)));
    result.add(toggle(ids::transportSync, 3, "Sync to host transport"));
    result.add(choice(ids::waveformStyleV2, 4, "Additional waveform style", texts(choices::waveformStyleV2)));
    result.add(toggle(ids::brightnessSync, 5, "Match waveform brightness"));
    result.add(toggle(ids::stemMode, 6, "Multi-track sync"));
    return result;
}

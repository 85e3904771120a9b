#pragma once
// Scanning and loading a VST3 bundle from disk as a DAW does, and reading what
// the host sees of the loaded plug-in.
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvane::testhost {

class PluginHost {
public:
    // Message thread; a MessageManager must exist.
    PluginHost();

    // The bundle's plug-in descriptions, as a host's scanner records them.
    juce::OwnedArray<juce::PluginDescription> scan(const juce::File& bundle);

    // An instance of the bundle's first audio effect, prepared for nothing yet;
    // null with `error` set on failure. Message thread.
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& bundle, double sampleRate, int blockSize,
                                                    juce::String& error);

#if JUCE_PLUGINHOST_LV2
    // The installed LV2 plug-in with this URI (found on the usual LV2 paths,
    // ~/.lv2 first); null with `error` set on failure. Message thread.
    std::unique_ptr<juce::AudioPluginInstance> loadLv2(const juce::String& uri, double sampleRate, int blockSize,
                                                       juce::String& error);
#endif

private:
    juce::AudioPluginFormatManager formats;
};

// One parameter as the host sees it through the VST3 controller.
struct HostedParameter {
    juce::String id;        // the VST3 parameter ID, in decimal
    juce::String name;
    int steps = 0;          // number of discrete values
    float defaultValue = 0; // normalised
    juce::StringArray stepTexts; // text of each step, when discrete
};

std::vector<HostedParameter> hostedParameters(juce::AudioProcessor& plugin);

// The parameter with this name, or null.
juce::AudioProcessorParameter* parameterNamed(juce::AudioProcessor& plugin, const juce::String& name);

// The ID a JUCE plug-in's VST3 wrapper gives a parameter with this string ID.
juce::String vst3ParameterId(const juce::String& juceParameterId);

// The plug-in's own saved state inside a host's state of a hosted VST3
// (its "IComponent" part), parsed as JUCE binary XML; null when absent.
std::unique_ptr<juce::XmlElement> pluginStateXml(const juce::MemoryBlock& hostState);

// A host's state of a hosted VST3 with the plug-in's own part replaced by
// `pluginState` (what the plug-in's getStateInformation wrote), without the
// controller's part (which would bring back the old parameters).
juce::MemoryBlock withPluginState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginState);

} // namespace kelvane::testhost

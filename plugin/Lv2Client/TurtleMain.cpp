// Build step: writes the LV2 bundle's description next to its binary.
//   kelvane-lv2-turtle <bundle folder>
#include <iostream>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include "Lv2Client/Lv2Turtle.h"

// Creates the processor with the LV2 wrapper type inside a JUCE GUI initialiser, then writes the
// description into the folder named by the one argument, taken relative to the working directory
// unless it is absolute. It exits with 2 on a wrong argument count, with 1 and the error text on
// failure, and with 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kelvane-lv2-turtle <bundle folder>\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto processor = juce::createPluginFilterOfType(juce::AudioProcessor::wrapperType_LV2);
    juce::String error;
    if (!kelvane::lv2::writeBundleDescription(*processor, juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]),
                                              error)) {
        std::cerr << error << "\n";
        return 1;
    }
    return 0;
}

#pragma once
// Command line of kelvane-demo-host.
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

namespace kelvane::demohost {

struct DemoOptions {
    juce::File bundle;            // default: the user's VST3 folder
    juce::File outDir;            // default: out/demo in the current folder
    double rate = 44100.0;
    int block = 512;
    double secondsPerMode = 3.0;  // real-time playing before each screenshot
    std::vector<int> modes;       // empty: every mode 0..12
    bool watch = false;           // keep cycling the modes until the window is closed
    bool help = false;
};

// Parses argv[1..]; nullopt with `error` set on a bad command line.
std::optional<DemoOptions> parseOptions(const juce::StringArray& args, juce::String& error);

juce::String usage();

} // namespace kelvane::demohost

#pragma once
// What a host's scanner reads from a VST3 bundle's factory, read directly.
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

namespace kelvane::testhost {

struct FactoryClass {
    juce::String category; // "Audio Module Class", "Component Controller Class", ...
    juce::String name;
    juce::String subCategories; // e.g. "Fx|Analyzer"
    juce::String vendor;
    juce::String version;
    juce::String sdkVersion;
};

struct FactoryInfo {
    juce::String vendor, url, email;
    std::vector<FactoryClass> classes;
};

// The binary inside a bundle: Contents/<arch>-linux/<name>.so.
juce::File bundleBinary(const juce::File& bundle);

// Loads the bundle's binary, enters the module and reads its factory and class
// descriptions; nullopt with `error` set when any step fails. Message thread.
std::optional<FactoryInfo> readFactory(const juce::File& bundle, juce::String& error);

} // namespace kelvane::testhost

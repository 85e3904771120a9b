#pragma once
// A real KelvaneProcessor with its preferences in a temporary folder, and the
// ways a host touches its parameters.
#include <memory>

#include <gtest/gtest.h>

#include "PluginProcessor/KelvaneProcessor.h"
#include "support/PreferencesFolder.h"

namespace kelvane::test {

// Counts what the processor tells its host.
struct HostListener : juce::AudioProcessorListener {
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override {}
    int changes = 0;
    int gestures = 0;
};

class ProcessorFixture : public ::testing::Test {
protected:
    std::unique_ptr<KelvaneProcessor> makeProcessor() { return std::make_unique<KelvaneProcessor>(); }

    static juce::RangedAudioParameter& parameter(KelvaneProcessor& p, const char* id) {
        auto* found = p.parameters().getParameter(id);
        if (found == nullptr) throw std::runtime_error(std::string("no parameter ") + id);
        return *found;
    }

    // The plain value (a choice's index) the parameter holds.
    static float plain(KelvaneProcessor& p, const char* id) {
        auto& param = parameter(p, id);
        return param.convertFrom0to1(param.getValue());
    }

    // A change arriving from the host, as a VST3 controller applies it.
    static void setFromHost(KelvaneProcessor& p, const char* id, float plainValue) {
        auto& param = parameter(p, id);
        param.setValueNotifyingHost(param.convertTo0to1(plainValue));
    }

    // Writes "lastStyle" (or any key) the way another instance would.
    void writePreference(const char* key, int value) {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile properties(preferences.file(), options);
        properties.setValue(key, value);
        ASSERT_TRUE(properties.save());
    }

    PreferencesFolder preferences;
};

} // namespace kelvane::test

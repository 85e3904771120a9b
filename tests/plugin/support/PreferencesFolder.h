/*
 * Points Preferences::directory at a fresh temporary folder for the object's lifetime, then
 * restores the previous directory and deletes the folder; file() names the settings file inside
 * it.
 */
#pragma once
// Points Preferences at a temporary folder for the lifetime of a test.
#include <juce_core/juce_core.h>

#include "PluginProcessor/Preferences.h"

namespace kelvane::test {

class PreferencesFolder {
public:
    PreferencesFolder()
        : folder(juce::File::createTempFile("kelvane-preferences")), previous(Preferences::directory) {
        // The name from createTempFile is only a path until it is made a directory here.
        folder.createDirectory();
        Preferences::directory = folder;
    }
    ~PreferencesFolder() {
        Preferences::directory = previous;
        folder.deleteRecursively();
    }
    // A copy would restore the directory and delete the folder a second time.
    PreferencesFolder(const PreferencesFolder&) = delete;
    PreferencesFolder& operator=(const PreferencesFolder&) = delete;

    const juce::File& path() const { return folder; }
    juce::File file() const { return folder.getChildFile("preferences.settings"); }

private:
    juce::File folder;
    juce::File previous;
};

} // namespace kelvane::test

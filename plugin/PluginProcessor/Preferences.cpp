/*
 * Stores per-user integer preferences in one XML properties file, opened anew on every call.
 * file() picks the location; get() reads a single key; set() writes several keys and saves
 * explicitly, and only on the message thread. The shared atomic counters record refused calls and
 * saves that changed something.
 */
#include "PluginProcessor/Preferences.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

namespace kelvane {

namespace {

// Options used by both get and set. A negative delay turns off timed saving, so the explicit
// saveIfNeeded in set is the only place the file is written.
juce::PropertiesFile::Options fileOptions() {
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1; // never saves by itself
    return options;
}

} // namespace

juce::File Preferences::file() {
    // An unset `directory` compares equal to a default juce::File, which selects the per-user
    // folder.
    const juce::File folder =
        directory == juce::File()
            ? juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Kelvane")
            : directory;
    return folder.getChildFile("preferences.settings");
}

int Preferences::get(const char* key, int defaultValue) {
    const juce::File f = file();
    // A missing file returns the default without creating a PropertiesFile for it.
    if (!f.exists()) return defaultValue;
    // A corrupt or unreadable file loads as empty.
    juce::PropertiesFile properties(f, fileOptions());
    return properties.getIntValue(key, defaultValue);
}

void Preferences::set(std::initializer_list<std::pair<const char*, int>> values) {
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // Having no message manager at all also counts as being off the message thread.
    if (messageManager == nullptr || !messageManager->isThisTheMessageThread()) {
        refused.fetch_add(1);
        return;
    }
    const juce::File f = file();
    // If the folder cannot be created, the call ends without saving and without counting anything.
    if (!f.getParentDirectory().createDirectory()) return;

    juce::PropertiesFile properties(f, fileOptions());
    for (const auto& [key, value] : values) properties.setValue(key, value);
    // Values equal to the stored ones leave nothing to save.
    const bool changed = properties.needsToBeSaved();
    // A write is counted only when the save succeeded and at least one value differed from the
    // stored one.
    if (properties.saveIfNeeded() && changed) writes.fetch_add(1);
}

} // namespace kelvane

// The per-user preferences file.
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include "PluginProcessor/Preferences.h"
#include "support/PreferencesFolder.h"

namespace kelvane {
namespace {

// Each test gets its own PreferencesFolder, and Preferences::file() resolves inside it, as the
// first test checks.
class PreferencesFile : public ::testing::Test {
protected:
    test::PreferencesFolder folder;
};

TEST_F(PreferencesFile, LivesInAKelvaneFolderOfTheUsersApplicationData) {
    EXPECT_EQ(Preferences::file(), folder.path().getChildFile("preferences.settings"));

    // An empty directory makes file() fall back to the standard location. The test folder is put
    // back straight away; EXPECT_EQ does not return early, so the restore always runs.
    const juce::File chosen = Preferences::directory;
    Preferences::directory = juce::File();
    const juce::File standard = Preferences::file();
    Preferences::directory = chosen;
    EXPECT_EQ(standard, juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                            .getChildFile("Kelvane")
                            .getChildFile("preferences.settings"));
}

// Several keys set in one call count as a single write. A key that was never set returns the given
// default, as the 250 for lastEditorHeight shows.
TEST_F(PreferencesFile, StoresIntegersAsJuceXmlProperties) {
    const int writes = Preferences::writes.load();
    Preferences::set({{Preferences::lastStyle, 7}, {Preferences::lastEditorWidth, 1234}});
    EXPECT_EQ(Preferences::writes.load(), writes + 1);
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, 0), 7);
    EXPECT_EQ(Preferences::get(Preferences::lastEditorWidth, 900), 1234);
    EXPECT_EQ(Preferences::get(Preferences::lastEditorHeight, 250), 250);

    // The file is read back as XML: a PROPERTIES root whose children carry the key in "name" and
    // the value as text in "val".
    const auto xml = juce::parseXML(folder.file());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PROPERTIES");
    const auto* value = xml->getChildByAttribute("name", "lastStyle");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getStringAttribute("val"), "7");

    // Later values in one call win, and other keys are kept.
    Preferences::set({{Preferences::lastStyle, 1}, {Preferences::lastStyle, 2}});
    // Of duplicate keys in one call the later one wins, 1 then 2 giving 2. The earlier
    // lastEditorWidth of 1234 survives because set keeps the keys it does not name.
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, 0), 2);
    EXPECT_EQ(Preferences::get(Preferences::lastEditorWidth, 900), 1234);
}

// Reading a missing file returns the defaults and must not create the file.
TEST_F(PreferencesFile, MissingFileGivesDefaultsAndIsNotCreatedByReading) {
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, 0), 0);
    EXPECT_EQ(Preferences::get(Preferences::lastDetachedHeight, 160), 160);
    EXPECT_FALSE(folder.file().exists());
}

// Each corrupt form must read as defaults. A following set must then replace the file so the new
// value reads back.
TEST_F(PreferencesFile, BrokenFilesReadAsDefaultsAndNeverCrash) {
    struct Case {
        const char* name;
        std::function<void(const juce::File&)> make;
    };
    const Case cases[] = {
        {"empty", [](const juce::File& f) { f.create(); }},
        {"not xml", [](const juce::File& f) { f.replaceWithText("lastStyle=7\n\x01\x02"); }},
        {"truncated xml", [](const juce::File& f) { f.replaceWithText("<PROPERTIES><VALUE name=\"lastStyle\" val=\"7\""); }},
        {"other xml", [](const juce::File& f) { f.replaceWithText("<html><VALUE name=\"lastStyle\" val=\"7\"/></html>"); }},
        {"not a number", [](const juce::File& f) { f.replaceWithText("<PROPERTIES><VALUE name=\"lastStyle\" val=\"seven\"/></PROPERTIES>"); }},
        {"binary", [](const juce::File& f) {
             juce::MemoryBlock bytes(4096);
             // The fixed seed makes the random bytes the same on every run.
             juce::Random(3).fillBitsRandomly(bytes.getData(), bytes.getSize());
             f.replaceWithData(bytes.getData(), bytes.getSize());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is deleted first so each case sees only its own content.
        folder.file().deleteFile();
        c.make(folder.file());
        EXPECT_EQ(Preferences::get(Preferences::lastStyle, 0), 0);
        EXPECT_EQ(Preferences::get(Preferences::lastEditorWidth, 900), 900);
        // A write replaces what could not be read.
        Preferences::set({{Preferences::lastStyle, 4}});
        EXPECT_EQ(Preferences::get(Preferences::lastStyle, 0), 4);
    }
}

// Where the file cannot be written, set leaves the write counter unchanged, get keeps returning
// the default, and no regular file appears at the path.
TEST_F(PreferencesFile, UnwritablePlacesWriteNothingAndKeepDefaults) {
    struct Case {
        const char* name;
        std::function<juce::File()> directory;
    };
    const Case cases[] = {
        // The file's path is taken by a folder: unreadable and unwritable.
        {"folder in the way", [this] {
             // A directory occupying the file's own path blocks both reading and writing.
             folder.file().createDirectory();
             return folder.path();
         }},
        // The folder's parent is a file: the folder cannot be created.
        {"file in the way", [this] {
             const auto blocker = folder.path().getChildFile("blocker");
             blocker.replaceWithText("x");
             // A folder cannot be created under a regular file, so the preferences directory never
             // comes into being.
             return blocker.getChildFile("Kelvane");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences::directory = c.directory();
        const int writes = Preferences::writes.load();
        Preferences::set({{Preferences::lastStyle, 9}});
        EXPECT_EQ(Preferences::writes.load(), writes);
        EXPECT_EQ(Preferences::get(Preferences::lastStyle, 0), 0);
        EXPECT_FALSE(Preferences::file().existsAsFile());
    }
}

// A set from a thread other than the test's own thread is refused: it counts one refusal, no write
// and creates no file. The set made from the test's thread afterwards succeeds, and get works from
// another thread.
TEST_F(PreferencesFile, WritesOffTheMessageThreadAreRefusedAndCounted) {
    const int refused = Preferences::refused.load();
    const int writes = Preferences::writes.load();
    std::thread other([] { Preferences::set({{Preferences::lastStyle, 5}}); });
    other.join();
    EXPECT_EQ(Preferences::refused.load(), refused + 1);
    EXPECT_EQ(Preferences::writes.load(), writes);
    EXPECT_FALSE(folder.file().exists());
    // Reading is fine from anywhere.
    Preferences::set({{Preferences::lastStyle, 6}});
    int seen = 0;
    std::thread reader([&seen] { seen = Preferences::get(Preferences::lastStyle, 0); });
    reader.join();
    EXPECT_EQ(seen, 6);
}

// get reads the file each time, so a value saved by another writer is seen. A later set of a
// different key keeps that value rather than restoring a cached 2.
TEST_F(PreferencesFile, NothingIsCachedSoTheLastWriterWins) {
    Preferences::set({{Preferences::lastStyle, 2}});
    {
        // Another instance (or process) writes in between.
        juce::PropertiesFile::Options options;
        // Writing with storeAsXML gives the same format Preferences reads, so get can see this
        // external value.
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile other(folder.file(), options);
        other.setValue(Preferences::lastStyle, 4);
        ASSERT_TRUE(other.save());
    }
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, 0), 4);
    Preferences::set({{Preferences::lastEditorHeight, 300}});
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, 0), 4);
    EXPECT_EQ(Preferences::get(Preferences::lastEditorHeight, 250), 300);
}

} // namespace
} // namespace kelvane

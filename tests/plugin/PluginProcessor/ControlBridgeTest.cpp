// The user interface's way to the parameters, before and after the processor.
#include <gtest/gtest.h>

#include "PluginProcessor/ParameterIds.h"
#include "support/ProcessorFixture.h"

namespace kelvane {
namespace {

using test::HostListener;

class Bridge : public test::ProcessorFixture {};

TEST_F(Bridge, SetsParametersAndModesWhileTheProcessorLives) {
    auto processor = makeProcessor();
    auto bridge = processor->controlBridge();

    bridge->set(ids::zoom, 3);
    EXPECT_EQ(plain(*processor, ids::zoom), 3.0f);
    EXPECT_EQ(processor->visualState()->zoom.load(), 3);
    bridge->set(ids::brightnessSync, 1);
    EXPECT_TRUE(processor->visualState()->brightnessSync.load());

    bridge->selectMode(8);
    EXPECT_EQ(processor->waveformMode(), 8);
    EXPECT_EQ(Preferences::get(Preferences::lastStyle, -1), 8);
}

TEST_F(Bridge, UnknownIdsAndUnchangedValuesReachNoHost) {
    auto processor = makeProcessor();
    auto bridge = processor->controlBridge();
    // Zoom is set to 2 before the listener is attached, so the second set to 2 below is an
    // unchanged value rather than a first write.
    bridge->set(ids::zoom, 2);

    HostListener host;
    processor->addListener(&host);
    bridge->set("noSuchParameter", 1);
    bridge->set(ids::zoom, 2);
    processor->removeListener(&host);
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(host.gestures, 0);
}

TEST_F(Bridge, CallsAfterTheProcessorIsGoneDoNothing) {
    auto processor = makeProcessor();
    auto bridge = processor->controlBridge();
    auto visual = processor->visualState();
    EXPECT_TRUE(visual->processorAlive.load());
    // The bridge and the visual state are still held here, so they outlive the processor and its
    // processorAlive flag can be read after it is gone.
    processor.reset();

    EXPECT_FALSE(visual->processorAlive.load());
    // The write count and generation are taken only after destruction, so any later change must
    // come from the bridge calls below.
    const int writes = Preferences::writes.load();
    const auto generation = visual->generation.load();
    bridge->set(ids::zoom, 4);
    bridge->selectMode(11);
    bridge->disconnect();
    EXPECT_EQ(Preferences::writes.load(), writes);
    // The test expects no preferences file to exist, as a second sign that selectMode wrote
    // nothing.
    EXPECT_FALSE(preferences.file().exists());
    EXPECT_EQ(visual->generation.load(), generation);
}

} // namespace
} // namespace kelvane

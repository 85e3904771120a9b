// GoogleTest main for the plug-in suites: JUCE's message thread is this
// thread, HOME points at a fresh temporary folder (so nothing a plug-in does
// can reach the real per-user files), the X server has the atoms of a desktop
// session, and X errors are counted, not fatal.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "TemporaryHome.h"
#include "test_host/BareXServer.h"
#include "test_host/XErrorTrap.h"

int main(int argc, char** argv) {
    const kelvane::test::TemporaryHome home;
    if (!home.ready()) return 3;

    ::testing::InitGoogleTest(&argc, argv);
    kelvane::testhost::provideWindowManagerAtoms();
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        kelvane::testhost::installXErrorHandler();
        result = RUN_ALL_TESTS();
    }
    return result;
}

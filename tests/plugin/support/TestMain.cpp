// GoogleTest main for the plug-in suites: JUCE's message thread is this
// thread, HOME points at a fresh temporary folder (so nothing a plug-in does
// can reach the real per-user files), the X server has the atoms of a desktop
// session, JUCE's desktop exists before any test starts a thread, and X
// errors are counted, not fatal. Listing the tests touches neither X nor JUCE.
#include <string>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "TemporaryHome.h"

#ifdef KELVANE_TEST_PRIVATE_X_SERVER
#include <cstdio>

#include "support/ChildProgram.h"
#endif
#include "test_host/BareXServer.h"
#include "test_host/DesktopFirst.h"
#include "test_host/XErrorTrap.h"

int main(int argc, char** argv) {
    const kelvane::test::TemporaryHome home;
    if (!home.ready()) return 3;

    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does to discover them) needs no X
    // server: the build may run where the display is absent or broken.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
#ifdef KELVANE_TEST_PRIVATE_X_SERVER
    // Window-manager tests start and stop one on an X server of their own.
    std::string error;
    if (!kelvane::test::startPrivateXServer(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 4;
    }
#endif
    kelvane::testhost::provideWindowManagerAtoms();
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        kelvane::testhost::installXErrorHandler();
        kelvane::testhost::createDesktopFirst();
        result = RUN_ALL_TESTS();
    }
    return result;
}

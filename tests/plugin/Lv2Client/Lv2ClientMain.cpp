// GoogleTest main for the LV2 client driven in process. Like a plug-in in a
// host, every instance brings up JUCE itself (and its own message thread):
// nothing here initialises JUCE. HOME is a fresh temporary folder, and X
// errors are counted, not fatal.
#include <gtest/gtest.h>

#include "support/TemporaryHome.h"
#include "test_host/XErrorTrap.h"

int main(int argc, char** argv) {
    const kelvane::test::TemporaryHome home;
    if (!home.ready()) return 3;
    ::testing::InitGoogleTest(&argc, argv);
    kelvane::testhost::installXErrorHandler();
    return RUN_ALL_TESTS();
}

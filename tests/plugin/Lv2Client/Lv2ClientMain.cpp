// GoogleTest main for the LV2 client driven in process. Like a plug-in in a
// host, every instance brings up JUCE itself (and its own message thread):
// nothing here initialises JUCE. HOME is a fresh temporary folder, and X
// errors are counted, not fatal.
#include <cstdlib>

#include <gtest/gtest.h>

#include "test_host/XErrorTrap.h"

int main(int argc, char** argv) {
    char folder[] = "/tmp/kelvane-test-home-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 3;
    setenv("HOME", folder, 1);
    unsetenv("XDG_CONFIG_HOME");
    ::testing::InitGoogleTest(&argc, argv);
    kelvane::testhost::installXErrorHandler();
    const int result = RUN_ALL_TESTS();
    std::system((std::string("rm -rf ") + folder).c_str());
    return result;
}

#include "support/PrivateDisplay.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "test_host/BareXServer.h"

namespace kelvane::test {

PrivateDisplay::PrivateDisplay() {
    if (const char* d = std::getenv("DISPLAY")) previous = d;
    const std::string log = "/tmp/kelvane-xvfb-" + std::to_string(getpid()) + ".log";
    // -displayfd: the server picks a free display number and prints it.
    server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                 "-noreset"},
        Environment{}, log);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->running() && std::chrono::steady_clock::now() < end) {
        // Its number is a line of digits among the server's messages.
        std::istringstream lines(server->log());
        for (std::string line; name.empty() && std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) name = ":" + line;
        if (!name.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::remove(log.c_str());
    if (!ready()) return;
    setenv("DISPLAY", name.c_str(), 1);
    // As on a desktop, where a window manager made them: JUCE programs
    // look them up and ignore what they cannot find (a close request).
    testhost::provideWindowManagerAtomsOn(name.c_str());
}

PrivateDisplay::~PrivateDisplay() {
    server->stop();
    if (previous)
        setenv("DISPLAY", previous->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

} // namespace kelvane::test

#include "support/PrivateDisplay.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace kelvane::test {

PrivateDisplay::PrivateDisplay() {
    if (const char* d = std::getenv("DISPLAY")) previous = d;
    const std::string log = "/tmp/kelvane-xvfb-" + std::to_string(getpid()) + ".log";
    // -displayfd: the server picks a free display number and prints it.
    server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
        Environment{}, log);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->running() && std::chrono::steady_clock::now() < end) {
        const auto text = server->log();
        const auto newline = text.find('\n');
        if (newline != std::string::npos && newline > 0 && std::isdigit(static_cast<unsigned char>(text[0]))) {
            name = ":" + text.substr(0, newline);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::remove(log.c_str());
    if (ready()) setenv("DISPLAY", name.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
    server->stop();
    if (previous)
        setenv("DISPLAY", previous->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

} // namespace kelvane::test

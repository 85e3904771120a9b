#include "support/ChildProgram.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/WindowStateProbe.h"

namespace kelvane::test {

ChildProgram::ChildProgram(const std::vector<std::string>& arguments, int keepOpen) {
    // Everything the child needs is made before fork(): it may only make
    // system calls, as other threads may hold the allocator's lock.
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();

    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127); // the parent is already gone
        if (devNull >= 0) {
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        if (keepOpen >= 0) ::fcntl(keepOpen, F_SETFD, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (devNull >= 0) ::close(devNull);
}

ChildProgram::~ChildProgram() { stop(); }

void ChildProgram::stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

bool startPrivateXServer(std::string& error) {
    // Xvfb picks a free display itself and writes its number to the pipe once
    // it accepts connections.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        error = "no pipe";
        return false;
    }
    static ChildProgram server({"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                               ready[1]);
    ::close(ready[1]);
    std::string number;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (!server.started() || number.empty()) {
        error = "Xvfb did not start";
        return false;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

namespace {

template <typename Done>
bool waitUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

bool WindowManager::start(std::string& error) {
    stop();
    program = std::make_unique<ChildProgram>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
    // Owning the screen comes early in its start; taking a window over shows
    // that it is done starting.
    WindowStateProbe probe;
    if (!program->started() || !waitUntil([&] { return probe.hasWindowManager(); }) ||
        !probe.managerTakesOverANewWindow(20)) {
        error = "openbox did not take the display over (is it installed?)";
        program.reset();
        return false;
    }
    return true;
}

void WindowManager::stop() {
    if (program == nullptr) return;
    program.reset();
    WindowStateProbe probe;
    waitUntil([&] { return !probe.hasWindowManager(); });
}

} // namespace kelvane::test

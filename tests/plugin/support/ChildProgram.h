#pragma once
// Programs a test starts beside itself on a private X display: the X server,
// and a window manager the test can start and stop. No JUCE here; each child
// dies with the thread that started it, so none outlives a crashed test.
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelvane::test {

class ChildProgram {
public:
    // Starts `arguments` (the first is an absolute path) with its output
    // discarded; `keepOpen` is a descriptor the child inherits.
    explicit ChildProgram(const std::vector<std::string>& arguments, int keepOpen = -1);
    ~ChildProgram(); // stop()

    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const noexcept { return pid > 0; }

    // Ends the program (SIGTERM) and waits for it.
    void stop();

private:
    pid_t pid = -1;
};

// Starts Xvfb on a free display (1920 x 1080, 24 bits) and points DISPLAY at
// it. Call before anything opens a display. Kept for the life of the process.
bool startPrivateXServer(std::string& error);

// Openbox, a standard EWMH window manager, on the current display.
class WindowManager {
public:
    // Starts it and waits until it has taken the display over; false (and
    // `error` set) when it could not.
    bool start(std::string& error);

    // Stops it and waits until the display has no window manager.
    void stop();

    ~WindowManager() { stop(); }

private:
    std::unique_ptr<ChildProgram> program;
};

} // namespace kelvane::test

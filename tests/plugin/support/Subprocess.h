#pragma once
// Real host programs run from tests: one command with its output collected,
// or a program kept running in the background (a sound server, a host with a
// window) and ended with its whole process group.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelvane::test {

struct CommandResult {
    int exitCode = -1; // -1: killed or timed out
    std::string out, err;
};

// Extra environment for a child: set (or, with nullopt, removed) over ours.
using Environment = std::map<std::string, std::optional<std::string>>;

// Runs `argv` to its end (at most `timeout`, then it is killed).
CommandResult runCommand(const std::vector<std::string>& argv, const Environment& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A program in its own process group, its output written to `logFile`.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& logFile);
    ~BackgroundProcess(); // kills the group if it still runs

    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const noexcept { return pid > 0; }
    bool running();
    // The exit code once it ended by itself within `timeout`, else nullopt.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Ends the whole group (SIGTERM, then SIGKILL) and reaps the child.
    void stop();
    std::string log() const;

private:
    pid_t pid = -1;
    std::optional<int> status;
    std::string logPath;
};

// True when `program` is found on PATH.
bool onPath(const std::string& program);

} // namespace kelvane::test

/*
 * Starts programs with posix_spawn in a new process group, with stdin from /dev/null, output sent
 * to files and our environment plus given changes. runCommand polls the child until it exits or
 * the timeout passes, then reads the output files back. BackgroundProcess keeps the pid and caches
 * the exit code once the child is reaped, so running, waitForExit and stop all answer from that
 * one reap. Ending a child targets its whole group, so that programs it started end with it.
 */
#include "support/Subprocess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelvane::test {

namespace {

// Splits our environ into a map at the first '=', then applies the changes: a value overrides and
// nullopt removes. Entries without '=' are dropped, and a name appears once.
std::vector<std::string> childEnvironment(const Environment& changes) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            merged[name] = *value;
        else
            merged.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
    return result;
}

// Starts argv in a new process group with stdout and stderr to the files.
pid_t spawn(const std::vector<std::string>& argv, const Environment& env, const std::string& outFile,
            const std::string& errFile) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto envStrings = childEnvironment(env);
    std::vector<char*> envp;
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // When both streams go to one file, fd 2 duplicates fd 1 so that they share one offset; two
    // separate truncating opens would overwrite each other's text.
    if (errFile == outFile)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new group whose id is its pid, which is what every
    // kill(-pid, ...) here relies on.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string temporaryName(const char* what) {
    // mkstemp makes a unique base name; the suffix then gives out and err separate paths from the
    // same base, such as base.out and base.err.
    char name[] = "/tmp/kelvane-child-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name) + "." + what;
}

// Kills the group and reaps `pid`; its wait status.
int killGroup(pid_t pid) {
    int status = 0;
    // SIGTERM first, then up to 200 polls 10 ms apart (about 2 s) before SIGKILL and a blocking
    // wait.
    kill(-pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            kill(-pid, SIGKILL); // whatever of the group is left
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// Any end other than a normal exit, such as death by a signal, gives -1.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

} // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const Environment& env,
                         std::chrono::milliseconds timeout) {
    CommandResult result;
    const auto out = temporaryName("out"), err = temporaryName("err");
    const pid_t pid = spawn(argv, env, out, err);
    if (pid > 0) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                result.exitCode = exitCodeOf(status);
                kill(-pid, SIGKILL); // children it left behind
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                killGroup(pid);
                // Set before the stderr file is appended, so this note comes first.
                result.err = "timed out\n";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        result.err = "cannot start " + argv.front() + "\n";
    }
    result.out = readFile(out);
    result.err += readFile(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const Environment& env,
                                     const std::string& logFile)
    : pid(spawn(argv, env, logFile, logFile)), logPath(logFile) {}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::running() {
    // Once status is set the child has been reaped, and its pid may belong to another process, so
    // later calls answer from the cache.
    if (pid <= 0 || status) return false;
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) == pid) {
        status = exitCodeOf(s);
        kill(-pid, SIGKILL);
        return false;
    }
    return true;
}

std::optional<int> BackgroundProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still nullopt for a process that never started, since status is never set.
    return status;
}

void BackgroundProcess::stop() {
    // Only a child that is still running is killed; status then records how the kill ended it.
    if (running()) status = exitCodeOf(killGroup(pid));
}

std::string BackgroundProcess::log() const { return readFile(logPath); }

bool onPath(const std::string& program) {
    // command -v succeeds only when the shell finds the name.
    return runCommand({"sh", "-c", "command -v " + program}, {}, std::chrono::seconds(10)).exitCode == 0;
}

} // namespace kelvane::test

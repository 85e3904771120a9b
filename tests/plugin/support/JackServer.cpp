/*
 * Starts a private jackd on the dummy driver, one start at a time across processes, and polls
 * jack_lsp until the server's system ports are listed before calling it ready. Later calls run
 * JACK tools with the environment that names this server, wait for ports, start a metronome client
 * and roll the transport.
 */
#include "support/JackServer.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kelvane::test {

namespace {
// Counts servers within this process; with the pid it keeps names distinct, e.g. the second server
// of pid 4242 is "kelvane-test-4242-1".
std::atomic<int> serverCount{0};

// JACK servers of parallel tests share one registry of shared memory that
// they set up as they start: one starts at a time, across processes.
class StartLock {
public:
    StartLock() : fd(::open("/tmp/kelvane-jackd-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        // When the lock file cannot be opened, the start goes ahead without waiting.
        if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~StartLock() {
        if (fd >= 0) ::close(fd); // releases the lock
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int fd;
};
} // namespace

JackServer::JackServer(int sampleRate, int periodFrames)
    : name("kelvane-test-" + std::to_string(getpid()) + "-" + std::to_string(serverCount.fetch_add(1))) {
    // Held until the constructor returns, so the next server starts only after this one is ready,
    // has exited or has had 20 seconds.
    const StartLock starting;
    server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"jackd", "--name", name, "--no-realtime", "-d", "dummy", "-r",
                                 std::to_string(sampleRate), "-p", std::to_string(periodFrames)},
        Environment{}, "/tmp/" + name + ".log");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Stops early once jackd exits; isReady then stays false.
    while (server->running() && std::chrono::steady_clock::now() < end) {
        if (tool({"jack_lsp"}).out.find("system:") != std::string::npos) {
            isReady = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

CommandResult JackServer::tool(const std::vector<std::string>& argv) const {
    return runCommand(argv, clientEnvironment(), std::chrono::seconds(20));
}

bool JackServer::waitForPort(const std::string& port) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        // A substring match anywhere in the listing.
        if (tool({"jack_lsp"}).out.find(port) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::unique_ptr<BackgroundProcess> JackServer::startMetronome(const std::string& logFile) const {
    auto metronome = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"jack_metro", "-n", "metro", "-b", "240", "-A", "0.8"}, clientEnvironment(), logFile);
    // On timeout the metronome's process object is released with the local pointer and null is
    // returned.
    if (!waitForPort(metronomePort)) return nullptr;
    return metronome;
}

bool JackServer::startTransport() const {
    // jack_transport reads its commands from its input.
    return tool({"sh", "-c", "(echo play; sleep 1; echo quit) | jack_transport"}).exitCode == 0;
}

} // namespace kelvane::test

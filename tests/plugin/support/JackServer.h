#pragma once
// A JACK server of the test's own on the dummy driver: real-time audio
// without a sound card. Its clients find it through JACK_DEFAULT_SERVER.
#include <memory>
#include <string>

#include "support/Subprocess.h"

namespace kelvane::test {

class JackServer {
public:
    JackServer(int sampleRate, int periodFrames);

    bool ready() const noexcept { return isReady; }
    const std::string& serverName() const noexcept { return name; }
    // The environment that points a client at this server.
    Environment clientEnvironment() const { return {{"JACK_DEFAULT_SERVER", name}}; }
    // Runs a JACK tool (jack_lsp, jack_connect, ...) against this server.
    CommandResult tool(const std::vector<std::string>& argv) const;
    // Waits until jack_lsp lists `port`.
    bool waitForPort(const std::string& port) const;

    // A client that plays clicks (four a second) on `metronomePort`, the
    // stand-in for music; null if its port does not appear.
    static constexpr const char* metronomePort = "metro:240_bpm";
    std::unique_ptr<BackgroundProcess> startMetronome(const std::string& logFile) const;

    // Starts the server's transport rolling, as a user's play button does.
    bool startTransport() const;
    std::string log() const { return server->log(); }

private:
    std::string name;
    std::unique_ptr<BackgroundProcess> server;
    bool isReady = false;
};

} // namespace kelvane::test

// The built LV2 bundle through real LV2 hosts from Debian: lilv's lv2info
// reads and checks its description, lv2apply runs it over audio files
// offline, and jalv runs it on a JACK server, with its editor in a window.
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/JackServer.h"
#include "support/PrivateDisplay.h"
#include "support/ProgramWindow.h"
#include "support/Subprocess.h"
#include "support/WaitFor.h"
#include "tools/demo/demo_signal.h"

namespace {

using namespace kelvane::test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

const std::string uri = "https://kelvane.dev/plugins/kelvane";
const std::string builtBundle = KELVANE_LV2_BUNDLE;

// A folder that holds nothing but a link to the built bundle, as LV2_PATH
// for the hosts (an installed copy in ~/.lv2 must not stand in for it), and
// a home folder of its own.
class Lv2Hosts : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/kelvane-lv2-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        ASSERT_EQ(system(("mkdir -p " + root + "/lv2 " + root + "/home").c_str()), 0);
        ASSERT_EQ(symlink(builtBundle.c_str(), (root + "/lv2/Kelvane.lv2").c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + root).c_str()); }

    // LV2's own bundles (lv2-dev) come after ours: they
    // tell lilv the classes and properties the description names.
    Environment hostEnvironment() const {
        return {{"LV2_PATH", root + "/lv2:/usr/lib/lv2"}, {"HOME", root + "/home"}, {"XDG_CONFIG_HOME", std::nullopt}};
    }

    std::string root;
};

// ---------------------------------------------------------------- lv2info

struct PortReport {
    std::string types, symbol, name, minimum, maximum, defaultValue, properties;
    std::vector<std::string> scalePoints; // "value = \"label\""
};

// lv2info's port sections, by index.
std::map<int, PortReport> portsOf(const std::string& report) {
    std::map<int, PortReport> ports;
    std::istringstream in(report);
    std::string line;
    PortReport* port = nullptr;
    std::string field;
    while (std::getline(in, line)) {
        const auto text = juce::String(line).trim().toStdString();
        if (line.rfind("\tPort ", 0) == 0) {
            port = &ports[std::stoi(line.substr(6))];
            field.clear();
            continue;
        }
        if (port == nullptr || text.empty()) continue;
        const auto colon = text.find(':');
        const bool labelled = line.rfind("\t\t", 0) == 0 && line.size() > 2 && line[2] != ' ' && line[2] != '\t' &&
                              colon != std::string::npos && text.find("http") != 0;
        std::string value = text;
        if (labelled) {
            field = text.substr(0, colon);
            value = juce::String(text.substr(colon + 1)).trim().toStdString();
        }
        if (field == "Type") port->types += value + " ";
        if (field == "Symbol") port->symbol = value;
        if (field == "Name") port->name = value;
        if (field == "Minimum") port->minimum = value;
        if (field == "Maximum") port->maximum = value;
        if (field == "Default") port->defaultValue = value;
        if (field == "Properties") port->properties += value + " ";
        if (field == "Scale Points" && !value.empty()) port->scalePoints.push_back(value);
    }
    return ports;
}

struct ExpectedControl {
    const char* symbol;
    const char* name;
    const char* maximum;
    std::vector<std::string> choices; // empty: a switch
};

// The eight host parameters, in the host's order.
const std::vector<ExpectedControl> controls{
    {"engine", "Waveform engine", "2.000000", {"VIR OG ZORUVER", "VIR DJ V1", "VIR DJ V2"}},
    {"freeze", "Freeze waveform", "1.000000", {}},
    {"waveformStyle",
     "Extended waveform style",
     "7.000000",
     {"Use legacy engine", "TRKTR Ultraviolet", "TRKTR Infrared", "TRKTR X-Ray", "TRKTR Spectrum", "RKRDBX BLUE",
      "RKRDBX RGB", "RKRDBX 3BAND"}},
    {"zoom", "Waveform zoom", "4.000000", {"1x", "2x", "4x", "8x", "16x"}},
    {"transportSync", "Sync to host transport", "1.000000", {}},
    {"waveformStyleV2",
     "Additional waveform style",
     "3.000000",
     {"Use previous selectors", "CUSTOM V1", "SPECTRAL 6-BAND", "djay Spectral Density"}},
    {"brightnessSync", "Match waveform brightness", "1.000000", {}},
    {"stemMode", "Multi-track sync", "1.000000", {}},
};

TEST_F(Lv2Hosts, LilvReadsTheBundleWithEveryParameterAsAControlPort) {
    const auto info = runCommand({"lv2info", uri}, hostEnvironment());
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // lilv reports every flaw it finds in a description on stderr.
    EXPECT_EQ(info.err, "");
    EXPECT_THAT(info.out, HasSubstr("Name:              Kelvane"));
    EXPECT_THAT(info.out, HasSubstr("Class:             Analyser Plugin"));
    EXPECT_THAT(info.out, HasSubstr("http://lv2plug.in/ns/extensions/ui#X11UI"));
    EXPECT_THAT(info.out, HasSubstr("http://lv2plug.in/ns/ext/state#interface"));

    const auto ports = portsOf(info.out);
    ASSERT_EQ(ports.size(), 4 + controls.size() + 1);
    const char* audio[][2] = {{"in_left", "InputPort"}, {"in_right", "InputPort"},
                              {"out_left", "OutputPort"}, {"out_right", "OutputPort"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(audio[i][0]);
        EXPECT_EQ(ports.at(i).symbol, audio[i][0]);
        EXPECT_THAT(ports.at(i).types, HasSubstr("AudioPort"));
        EXPECT_THAT(ports.at(i).types, HasSubstr(audio[i][1]));
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto& expected = controls[i];
        const auto& port = ports.at(4 + static_cast<int>(i));
        SCOPED_TRACE(expected.symbol);
        EXPECT_EQ(port.symbol, expected.symbol);
        EXPECT_EQ(port.name, expected.name);
        EXPECT_THAT(port.types, HasSubstr("ControlPort"));
        EXPECT_THAT(port.types, HasSubstr("InputPort"));
        EXPECT_EQ(port.minimum, "0.000000");
        EXPECT_EQ(port.maximum, expected.maximum);
        EXPECT_EQ(port.defaultValue, "0.000000");
        if (expected.choices.empty()) {
            EXPECT_THAT(port.properties, HasSubstr("toggled"));
            EXPECT_TRUE(port.scalePoints.empty());
        } else {
            EXPECT_THAT(port.properties, HasSubstr("enumeration"));
            EXPECT_THAT(port.properties, HasSubstr("integer"));
            // lilv lists scale points in no particular order.
            std::vector<std::string> points;
            for (std::size_t c = 0; c < expected.choices.size(); ++c)
                points.push_back(std::to_string(c) + ".0 = \"" + expected.choices[c] + "\"");
            EXPECT_THAT(port.scalePoints, UnorderedElementsAreArray(points));
        }
    }
    // Last, the host's transport, for hosts that have one.
    const auto& transport = ports.at(static_cast<int>(4 + controls.size()));
    EXPECT_EQ(transport.symbol, "control");
    EXPECT_THAT(transport.types, HasSubstr("AtomPort"));
    EXPECT_THAT(transport.types, HasSubstr("InputPort"));
    EXPECT_THAT(transport.properties, HasSubstr("connectionOptional"));
}

TEST_F(Lv2Hosts, SchemaValidatorFindsNoFaultInTheDescription) {
    // Every property checked against LV2's own schemas.
    std::vector<std::string> command{"sh", "-c",
                                     "exec sord_validate $(find /usr/lib/lv2 -name '*.ttl') \"$0\"/*.ttl",
                                     builtBundle};
    const auto check = runCommand(command);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_THAT(check.out + check.err, HasSubstr("Found 0 errors"));
}

// --------------------------------------------------------------- lv2apply

// Music-like audio and the values that show a lossy path: the demo beat,
// then full scale, beyond it, tiny, subnormal and signed zeros.
std::vector<float> testAudio(std::uint32_t rate) {
    auto audio = kelvane::demo::demo_signal(rate, 3.0);
    for (float v : {1.0f, -1.0f, 2.5f, -7.25f, 1e-30f, -1e-38f, 1e-40f, -1e-45f, 0.0f, -0.0f, 0.333333343f})
        audio.insert(audio.end(), {v, -v});
    return audio;
}

bool writeWav(const std::string& path, const std::vector<float>& frames, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const auto count = static_cast<sf_count_t>(frames.size() / 2);
    const bool ok = sf_writef_float(file, frames.data(), count) == count;
    sf_close(file);
    return ok;
}

std::vector<float> readWav(const std::string& path, SF_INFO& info) {
    info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    return frames;
}

struct ApplyCase {
    int rate;
    std::vector<std::string> controls; // lv2apply's -c pairs
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class Lv2Apply : public Lv2Hosts, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(Lv2Apply, PassesAudioThroughBitExactly) {
    const auto& param = GetParam();
    const auto input = testAudio(static_cast<std::uint32_t>(param.rate));
    const auto in = root + "/in.wav", out = root + "/out.wav";
    ASSERT_TRUE(writeWav(in, input, param.rate));

    std::vector<std::string> command{"lv2apply", "-i", in, "-o", out};
    for (std::size_t i = 0; i + 1 < param.controls.size(); i += 2)
        command.insert(command.end(), {"-c", param.controls[i], param.controls[i + 1]});
    command.push_back(uri);
    const auto run = runCommand(command, hostEnvironment(), 120s);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    SF_INFO info;
    const auto output = readWav(out, info);
    EXPECT_EQ(info.samplerate, param.rate);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(output.size(), input.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < input.size(); ++i)
        differing += std::memcmp(&input[i], &output[i], sizeof(float)) != 0 ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "samples whose bits changed";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Lv2Apply,
    ::testing::Values(ApplyCase{44100, {}},
                      ApplyCase{48000, {"engine", "2", "waveformStyleV2", "3", "zoom", "4", "freeze", "1"}}),
    [](const auto& info) {
        return std::to_string(info.param.rate) + (info.param.controls.empty() ? "" : "WithControls");
    });

// ------------------------------------------------------------------- jalv

// jalv on a JACK server (dummy driver) with the demo's stand-in, a metronome
// client, playing into the plug-in's input.
class Jalv : public Lv2Hosts {
protected:
    void SetUp() override {
        Lv2Hosts::SetUp();
        jack = std::make_unique<JackServer>(48000, 512);
        ASSERT_TRUE(jack->ready()) << jack->log();
        metronome = jack->startMetronome(root + "/metro.log");
        ASSERT_NE(metronome, nullptr);
    }

    Environment environment() const {
        auto env = hostEnvironment();
        env.merge(jack->clientEnvironment());
        return env;
    }

    // Starts a jalv front end on the plug-in as JACK client `client` and
    // feeds it the metronome.
    std::unique_ptr<BackgroundProcess> startJalv(const std::string& program, const std::string& client,
                                                 std::vector<std::string> options = {}) {
        std::string command = program + " -n " + client + " -x";
        for (const auto& option : options) command += " " + option;
        // The console front end reads commands until its input ends: give it
        // an input that stays open.
        command = "exec " + command + " " + uri + " < <(sleep 600)";
        auto host = std::make_unique<BackgroundProcess>(std::vector<std::string>{"bash", "-c", command}, environment(),
                                                        root + "/" + client + ".log");
        EXPECT_TRUE(jack->waitForPort(client + ":in_left")) << host->log();
        for (const char* side : {"left", "right"})
            jack->tool({"jack_connect", JackServer::metronomePort, client + ":in_" + side});
        return host;
    }

    std::unique_ptr<JackServer> jack;
    std::unique_ptr<BackgroundProcess> metronome;
};

TEST_F(Jalv, RunsThePluginHeadlessOnJackWithItsAudioPorts) {
    auto host = startJalv("jalv", "kelvane-headless");
    // Until its ports are up and connected (a loaded machine starts it late).
    const std::string connected = std::string(JackServer::metronomePort) + "\n   kelvane-headless:in_left";
    std::string ports;
    waitFor(
        [&] {
            ports = jack->tool({"jack_lsp", "-c"}).out;
            if (ports.find(connected) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
            return !host->running();
        },
        30s);
    ASSERT_TRUE(host->running()) << host->log();
    for (const char* port : {"kelvane-headless:in_left", "kelvane-headless:in_right", "kelvane-headless:out_left",
                             "kelvane-headless:out_right"})
        EXPECT_THAT(ports, HasSubstr(port));
    EXPECT_THAT(ports, HasSubstr(std::string(JackServer::metronomePort) + "\n   kelvane-headless:in_left"));
    EXPECT_THAT(host->log(), Not(HasSubstr("ailed")));
}

TEST_F(Jalv, ShowsTheEditorWithTheLiveWaveformAndClosesCleanly) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ready());
    auto host = startJalv("jalv.gtk3", "kelvane-ui", {"-s"});

    // The editor, embedded in jalv's window, shows its strip and then the
    // metronome's clicks as a waveform.
    const auto window = waitForEditorWindow(*host, "Kelvane", showsWaveform,
                                            juce::File(KELVANE_SHOT_DIR).getChildFile("jalv-editor.png"));
    ASSERT_TRUE(window.has_value()) << host->log();
    EXPECT_EQ(closeAndWait(*host, *window, 30s), std::optional<int>(0)) << host->log();
}

// The play-position line of the transport-locked view: a column near the
// middle that is white over (nearly) the view's whole height.
bool showsPlayLine(const juce::Image& editor) {
    const int top = 34, bottom = editor.getHeight() - 2;
    for (int x = editor.getWidth() / 3; x < editor.getWidth() * 2 / 3; ++x) {
        int white = 0;
        for (int y = top; y < bottom; ++y) white += editor.getPixelAt(x, y).getBrightness() > 0.75f ? 1 : 0;
        if (white >= (bottom - top) * 9 / 10) return true;
    }
    return false;
}

// Audio drawn left of the middle, where the locked view puts what played
// before the play line (and no centred message reaches).
bool showsAudioBeforeMiddle(const juce::Image& editor) {
    int lit = 0;
    for (int y = 34; y < editor.getHeight() - 20; ++y)
        for (int x = editor.getWidth() / 8; x < editor.getWidth() / 2 - 60; ++x)
            lit += editor.getPixelAt(x, y).getBrightness() > 0.1f ? 1 : 0;
    return lit > 20;
}

// With "Sync to host transport" on, the plug-in follows JACK's transport,
// which jalv hands it as LV2 time positions: once it rolls, the view locks
// to the host's timeline and shows the audio before its play line. (While
// the transport has never moved, jalv may send no position at all, and the
// plug-in then rightly runs free: nothing is asserted about that time.)
TEST_F(Jalv, FollowsTheJackTransportWhenSyncIsOn) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ready());
    auto host = startJalv("jalv.gtk3", "kelvane-sync", {"-s", "-c", "transportSync=1"});
    const auto shots = juce::File(KELVANE_SHOT_DIR);
    const auto window =
        waitForEditorWindow(*host, "Kelvane", [](const juce::Image&) { return true; },
                            shots.getChildFile("jalv-sync-start.png"));
    ASSERT_TRUE(window.has_value()) << host->log();
    ASSERT_TRUE(jack->startTransport());
    const auto rolling = waitForEditorWindow(
        *host, "Kelvane", [](const juce::Image& shot) { return showsAudioBeforeMiddle(shot) && showsPlayLine(shot); },
        shots.getChildFile("jalv-sync-rolling.png"));
    EXPECT_TRUE(rolling.has_value()) << host->log();
}

} // namespace

// The standalone application as a user starts it: on a machine without a
// sound card, and with a JACK server whose metronome client is chosen as the
// input in the saved audio settings. It shows the editor, analyses the input,
// quits when its window is asked to close, and keeps the chosen device.
#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/JackServer.h"
#include "support/PrivateDisplay.h"
#include "support/ProgramWindow.h"
#include "support/Subprocess.h"

namespace {

using namespace kelvane::test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct StartCase {
    const char* name;
    bool withJack;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StandaloneApp : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        char folder[] = "/tmp/kelvane-standalone-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        home = folder;
        ASSERT_EQ(system(("mkdir -p " + home + "/.config").c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + home).c_str()); }

    std::string settingsPath() const { return home + "/.config/Kelvane.settings"; }

    std::string settings() const {
        std::ifstream in(settingsPath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string home;
};

TEST_P(StandaloneApp, ShowsTheEditorAndQuitsCleanlyWhenAskedToClose) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ready());
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<BackgroundProcess> metronome;
    Environment env{{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}};
    if (GetParam().withJack) {
        jack = std::make_unique<JackServer>(48000, 512);
        ASSERT_TRUE(jack->ready()) << jack->log();
        metronome = jack->startMetronome(home + "/metro.log");
        ASSERT_NE(metronome, nullptr);
        env.merge(jack->clientEnvironment());
        // The device a user chose earlier: JACK, fed by the metronome.
        std::ofstream(settingsPath())
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"audioSetup\">\n"
               "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"\" audioInputDeviceName=\"metro\"/>\n"
               "  </VALUE>\n</PROPERTIES>\n";
    }

    BackgroundProcess app({KELVANE_STANDALONE}, env, home + "/app.log");
    const auto window =
        waitForEditorWindow(app, "Kelvane", GetParam().withJack ? showsWaveform : viewIsPainted,
                            juce::File(KELVANE_SHOT_DIR).getChildFile(std::string("standalone-") + GetParam().name + ".png"));
    ASSERT_TRUE(window.has_value()) << app.log();
    if (jack) {
        EXPECT_THAT(jack->tool({"jack_lsp", "-c"}).out,
                    HasSubstr(std::string(JackServer::metronomePort) + "\n   Kelvane:"));
    }

    EXPECT_EQ(closeAndWait(app, *window, 30s), std::optional<int>(0)) << app.log();

    // On its way out it saved its settings: the input stays live, the device
    // is remembered for the next start.
    const auto saved = settings();
    EXPECT_THAT(saved, HasSubstr("<VALUE name=\"shouldMuteInput\" val=\"0\"/>"));
    EXPECT_THAT(saved, HasSubstr("audioSetup"));
    if (jack) {
        EXPECT_THAT(saved, HasSubstr("deviceType=\"JACK\""));
        EXPECT_THAT(saved, HasSubstr("audioInputDeviceName=\"metro\""));
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, StandaloneApp,
                         ::testing::Values(StartCase{"NoSoundCard", false}, StartCase{"JackInput", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

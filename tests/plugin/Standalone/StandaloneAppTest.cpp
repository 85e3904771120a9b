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

#include "support/EditorShot.h"
#include "support/JackServer.h"
#include "support/PrivateDisplay.h"
#include "support/Subprocess.h"
#include "test_host/ScreenCapture.h"
#include "test_host/TopLevelWindows.h"
#include "test_host/WindowCapture.h"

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

    // Waits for the window titled "Kelvane" whose editor passes `viewTest`;
    // the window and the editor's last screenshot.
    std::optional<unsigned long> waitForEditor(BackgroundProcess& app, bool (*viewTest)(const juce::Image&),
                                               juce::Image& editor) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end && app.running()) {
            std::this_thread::sleep_for(200ms);
            const auto window = kelvane::testhost::findWindowTitled("Kelvane");
            const auto size = window ? kelvane::testhost::windowSize(*window) : std::nullopt;
            if (!size) continue;
            std::string error;
            const auto pixels = kelvane::testhost::captureWindow(*window, 0, 0, size->width, size->height, error);
            if (!pixels) continue;
            const auto shot = toImage(*pixels);
            const auto area = findEditor(shot);
            // Without an editor in it, the whole window is worth a look.
            editor = area ? shot.getClippedImage(*area) : shot;
            if (area && showsTitleStrip(editor) && viewTest(editor)) return window;
        }
        return std::nullopt;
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
        metronome = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"jack_metro", "-n", "metro", "-b", "240", "-A", "0.8"}, jack->clientEnvironment(),
            home + "/metro.log");
        ASSERT_TRUE(jack->waitForPort("metro:240_bpm"));
        env.merge(jack->clientEnvironment());
        // The device a user chose earlier: JACK, fed by the metronome.
        std::ofstream(settingsPath())
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"audioSetup\">\n"
               "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"\" audioInputDeviceName=\"metro\"/>\n"
               "  </VALUE>\n</PROPERTIES>\n";
    }

    BackgroundProcess app({KELVANE_STANDALONE}, env, home + "/app.log");
    juce::Image editor;
    const auto window = waitForEditor(app, GetParam().withJack ? showsWaveform : viewIsPainted, editor);
    if (editor.isValid())
        kelvane::testhost::writePng(editor, juce::File(KELVANE_SHOT_DIR)
                                                .getChildFile(std::string("standalone-") + GetParam().name + ".png"));
    ASSERT_TRUE(window.has_value()) << app.log();
    if (jack) EXPECT_THAT(jack->tool({"jack_lsp", "-c"}).out, HasSubstr("metro:240_bpm\n   Kelvane:"));

    ASSERT_TRUE(kelvane::testhost::requestClose(*window));
    EXPECT_EQ(app.waitForExit(20s), std::optional<int>(0)) << app.log();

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

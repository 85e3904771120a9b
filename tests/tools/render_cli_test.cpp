// kelvane-render as a command: modes by name or number, the mode list and
// version, several inputs and standard input in one call, and what it says
// on a terminal, in a log and when asked to be quiet.
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/signals.h"
#include "tool_support.h"
#include "tools/offline_render/progress.h"

namespace kvtools {
namespace {

// `getline` strips each '\n', and a last line without one still counts; empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The modes of the pictures a run listed on standard output.
std::set<std::uint32_t> written_modes(const RunResult& run) {
    std::set<std::uint32_t> modes;
    for (const std::string& line : lines_of(run.out)) {
        // `rfind` finds the last "-mode", after any in the directory path; `stoul` reads the
        // digits and stops at ".png", so ".../beat.wav-mode12.png" gives 12. Lines without it are
        // skipped, and repeats collapse in the set.
        const std::size_t at = line.rfind("-mode");
        if (at != std::string::npos) modes.insert(static_cast<std::uint32_t>(std::stoul(line.substr(at + 5))));
    }
    return modes;
}

// `label` names the instance, `args` is appended to the command, and `modes` is the exact set of
// pictures expected.
struct ModeArgs {
    const char* label;
    std::vector<std::string> args;
    std::set<std::uint32_t> modes;
};

class ModeSelection : public ::testing::TestWithParam<ModeArgs> {};

TEST_P(ModeSelection, NamesAndNumbersPickTheSameModes) {
    ScratchDir dir;
    write_audio(dir / "beat.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Audio{44100, 2, kvtest::music_like(44100, 30000)});
    std::vector<std::string> args = {(dir / "beat.wav").string(), "--width", "120", "--out", dir.path().string()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult run = run_render(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The results are compared as sets, so neither the order of output lines nor a mode asked for
    // twice changes the result.
    EXPECT_EQ(written_modes(run), GetParam().modes);
}

// The name generator puts each label into the test's name, so labels may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ModeSelection,
    ::testing::Values(ModeArgs{"number", {"--mode", "9"}, {9}},
                      ModeArgs{"label", {"--mode", "RKRDBX 3BAND"}, {9}},
                      ModeArgs{"label_any_case", {"--mode", "rkrdbx 3band"}, {9}},
                      ModeArgs{"mixed_list", {"--mode", "12,VIR OG ZORUVER, TRKTR X-Ray "}, {0, 5, 12}},
                      ModeArgs{"repeated", {"--mode", "2", "--mode=SPECTRAL 6-BAND", "--mode", "2"}, {2, 11}},
                      ModeArgs{"all_any_case", {"--mode", "ALL"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
    [](const ::testing::TestParamInfo<ModeArgs>& info) { return std::string(info.param.label); });

TEST(ModeSelectionPictures, ALabelDrawsWhatItsNumberDraws) {
    ScratchDir dir;
    write_audio(dir / "beat.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Audio{44100, 2, kvtest::music_like(44100, 30000)});
    const std::string input = (dir / "beat.wav").string();
    // The two runs write to separate directories, so the same file name can be compared byte for
    // byte.
    ASSERT_EQ(run_render({input, "--mode", "djay Spectral Density", "--out", (dir / "a").string()}).exit_code, 0);
    ASSERT_EQ(run_render({input, "--mode", "12", "--out", (dir / "b").string()}).exit_code, 0);
    const std::string a = read_file(dir / "a" / "beat.wav-mode12.png");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, read_file(dir / "b" / "beat.wav-mode12.png"));
}

TEST(ModeList, NamesEveryModeWithTheRatesTheEngineAccepts) {
    const RunResult run = run_render({"--list-modes"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    // There are two lines per mode for 13 modes: a line with the number, label and rates, then a
    // description line.
    ASSERT_EQ(lines.size(), 26u) << run.out;
    const char* labels[] = {"VIR OG ZORUVER", "VIR DJ V1",   "VIR DJ V2",      "TRKTR Ultraviolet",    "TRKTR Infrared",
                            "TRKTR X-Ray",    "TRKTR Spectrum", "RKRDBX BLUE", "RKRDBX RGB",        "RKRDBX 3BAND",
                            "CUSTOM V1",      "SPECTRAL 6-BAND", "djay Spectral Density"};
    for (std::uint32_t mode = 0; mode < 13; ++mode) {
        const std::string& line = lines[mode * 2];
        SCOPED_TRACE(line);
        // `stoul` parses the leading number and ignores the rest of the line.
        EXPECT_EQ(std::stoul(line), mode);
        EXPECT_NE(line.find(labels[mode]), std::string::npos);
        // The expected rate text comes from the engine itself: a mode accepting 8000 Hz must say
        // "8000 to 96000 Hz", one that starts at 22050 says so, and any other must say it takes
        // only 44100 or 48000.
        const char* rates = kv_mode_status(8000, mode) == 0    ? "8000 to 96000 Hz"
                            : kv_mode_status(22050, mode) == 0 ? "22050 to 96000 Hz"
                                                               : "44100 or 48000 Hz only";
        EXPECT_NE(line.find(rates), std::string::npos);
        // Only modes 0 to 2 accept a rate below 22050, and every mode accepts 44100.
        EXPECT_EQ(kv_mode_status(22049, mode) == 0, mode <= 2);
        EXPECT_EQ(kv_mode_status(44100, mode), 0);
        EXPECT_GT(lines[mode * 2 + 1].size(), 10u) << "a description";
    }
}

TEST(Version, PrintsTheProgramVersion) {
    const RunResult run = run_render({"--version"});
    EXPECT_EQ(run.exit_code, 0);
    // The whole of standard output, trailing newline included, must match.
    EXPECT_EQ(run.out, "kelvane-render 0.4.8\n");
}

// track.mp3 and track.wav in one call, and the same audio through a pipe.
TEST(SeveralInputs, EachIsWrittenUnderItsOwnNameStandardInputToo) {
    ScratchDir dir;
    const Audio audio{44100, 2, kvtest::music_like(44100, 44100)};
    write_audio(dir / "track.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, audio);
    write_audio(dir / "track.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, audio);
    write_audio(dir / "piped.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, audio);
    const auto out = dir / "out";
    // "-" reads standard input, which `RunSetup` fills from piped.flac; its pictures are named
    // with the base "stdin".
    const RunResult run = run_render({(dir / "track.mp3").string(), "-", (dir / "track.wav").string(), "--mode", "0,9",
                                      "--out", out.string()},
                                     RunSetup{{}, dir / "piped.flac"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* base : {"track.mp3", "track.wav", "stdin"}) {
        for (const char* mode : {"0", "9"}) {
            const auto path = out / (std::string(base) + "-mode" + mode + ".png");
            // Without --width each picture is 1800 columns wide.
            EXPECT_EQ(read_png(path).width, 1800u) << path;
            // Each written path appears on standard output followed by a newline.
            EXPECT_NE(run.out.find(path.string() + "\n"), std::string::npos) << run.out;
        }
    }
    // The three inputs give three summary lines and nothing else on standard error.
    EXPECT_EQ(lines_of(run.err).size(), 3u) << "one summary line per input:\n" << run.err;
    EXPECT_NE(run.err.find("kelvane-render: standard input: 2 pictures in "), std::string::npos) << run.err;

    const RunResult by_path = run_render({(dir / "piped.flac").string(), "--mode", "0,9", "--out", out.string()});
    ASSERT_EQ(by_path.exit_code, 0) << by_path.err;
    // The same FLAC read by path must give a byte-identical picture, so reading from a pipe
    // decodes the audio exactly as reading the file does.
    EXPECT_EQ(read_file(out / "stdin-mode9.png"), read_file(out / "piped.flac-mode9.png"));
}

// good.wav, and cut.flac cut to half its bytes.
void write_good_and_cut(const ScratchDir& dir) {
    const Audio audio{44100, 2, kvtest::music_like(44100, 44100 * 2)};
    write_audio(dir / "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, audio);
    write_audio(dir / "cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, audio);
    // The file keeps only its first half of bytes, which leaves an input that later runs end with
    // status 4 and a warning.
    std::filesystem::resize_file(dir / "cut.flac", std::filesystem::file_size(dir / "cut.flac") / 2);
}

// Several inputs: each is tried, and the status tells the worst that
// happened (1 before 4).
TEST(SeveralInputs, AFailedInputDoesNotStopTheOthers) {
    ScratchDir dir;
    write_good_and_cut(dir);
    const auto good = (dir / "good.wav").string();
    const auto cut = (dir / "cut.flac").string();
    const auto missing = (dir / "missing.wav").string();
    struct Case {
        std::vector<std::string> inputs;
        int status;
    };
    // good plus cut gives 4, and cut, missing and good gives 1 even though the missing file comes
    // second; good alone gives 0.
    for (const Case& c : {Case{{good, cut}, 4}, Case{{cut, missing, good}, 1}, Case{{good}, 0}}) {
        std::vector<std::string> args = c.inputs;
        args.insert(args.end(), {"--mode", "0", "--width", "100", "--out", dir.path().string()});
        const RunResult run = run_render(args);
        EXPECT_EQ(run.exit_code, c.status) << run.err;
        // good.wav is listed in every case, so its picture is written again each time at the asked
        // width of 100, whatever the other inputs did.
        EXPECT_EQ(read_png(dir / "good.wav-mode0.png").width, 100u);
    }
}

TEST(Quiet, SaysNothingButWarningsAndErrors) {
    ScratchDir dir;
    write_good_and_cut(dir);

    const RunResult quiet =
        run_render({(dir / "good.wav").string(), "--quiet", "--mode", "all", "--out", dir.path().string()});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
    // "all" yields 13 pictures, and their paths are still printed one per line.
    EXPECT_EQ(lines_of(quiet.out).size(), 13u) << "the written files are still listed";

    const RunResult warned = run_render({(dir / "cut.flac").string(), "-q", "--mode", "0", "--out", dir.path().string()});
    EXPECT_EQ(warned.exit_code, 4);
    EXPECT_EQ(lines_of(warned.err).size(), 1u) << warned.err;
    // `rfind` with position 0 only matches at the start, so this checks that the single line
    // begins with the warning prefix.
    EXPECT_EQ(warned.err.rfind("kelvane-render: warning: ", 0), 0u) << warned.err;
}

// On a terminal: a line rewritten in place with the share done, cleared
// before the summary.
TEST(TerminalProgress, RewritesOneLineAndEndsWithTheSummary) {
    ScratchDir dir;
    write_audio(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Audio{44100, 2, kvtest::music_like(44100, 44100 * 20)});
    int terminal = -1;
    // `forkpty` gives the child a pseudo-terminal as its standard streams, so the program believes
    // it writes to a terminal; the parent reads everything through `terminal`.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string input = (dir / "long.wav").string();
        const std::string out = dir.path().string();
        ::execl(KELVANE_RENDER_PROGRAM, KELVANE_RENDER_PROGRAM, input.c_str(), "--jobs", "1", "--out", out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string screen;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the program has gone
        screen.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    // A progress update starts with a carriage return, then the quoted path and two spaces, then
    // the percentage.
    const std::string live = "\rkelvane-render: '" + (dir / "long.wav").string() + "'  ";
    ASSERT_NE(screen.find(live), std::string::npos) << screen;
    int last = -1;
    for (std::size_t at = screen.find(live); at != std::string::npos; at = screen.find(live, at + 1)) {
        // `stoi` reads the leading digits of the percentage and stops at '%'.
        const int percent = std::stoi(screen.substr(at + live.size()));
        EXPECT_GE(percent, last) << "the share done never goes back";
        last = percent;
    }
    // ESC[K erases the rest of the line, so the summary replaces the last progress text on the
    // same line.
    const std::size_t summary = screen.find("\r\x1b[Kkelvane-render: '" + (dir / "long.wav").string() + "': 13 pictures in ");
    EXPECT_NE(summary, std::string::npos) << screen;
    // The search starts at the summary, so any progress update after it fails.
    EXPECT_EQ(screen.find(live, summary), std::string::npos) << "no progress after the summary";
}

TEST(ProgressText, ShareAndTimeLeftOnceEnoughIsDone) {
    struct Case {
        double share;
        double seconds;
        const char* text;
    };
    // `seconds` is the time elapsed: 25% after 100 s leaves 300 s, shown as "5:00 left". A share
    // of 2%, 0.5 s elapsed or a finished run shows only the percentage.
    for (const Case& c : {Case{0.5, 10.0, "50%  0:10 left"}, Case{0.25, 100.0, "25%  5:00 left"},
                          Case{0.02, 10.0, "2%"}, Case{0.5, 0.5, "50%"}, Case{1.0, 5.0, "100%"}}) {
        EXPECT_EQ(kelvane::render::Progress::line(c.share, c.seconds), c.text) << c.share << ", " << c.seconds;
    }
    // Analysis is most of the run; the files written are the rest.
    EXPECT_DOUBLE_EQ(kelvane::render::Progress::share(50, 100, 0, 13), 0.45);
    // With analysis complete and all 13 files written, the share reaches exactly 1.
    EXPECT_DOUBLE_EQ(kelvane::render::Progress::share(100, 100, 13, 13), 1.0);
}

}  // namespace
}  // namespace kvtools

// kelvane-render refuses bad options, unreadable files and unsupported
// rates with a clear message and a non-zero exit, and writes nothing.
#include <sndfile.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "tool_support.h"

namespace kvtools {
namespace {

// Walks the directory tree recursively and stops at the first file ending in .png, so a picture
// written into any subdirectory also counts. The recursive iterator throws if `dir` does not
// exist, so callers that may not have an output directory must check that first.
bool has_png(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.path().extension() == ".png") return true;
    }
    return false;
}

// Builds a stereo test signal: frames is seconds * rate truncated, so 0.5 s at 44100 Hz gives
// 22050 frames and 44100 interleaved samples. Samples switch between +0.5 and -0.5 every 37
// interleaved samples, which gives a loud, non-silent signal that any mode draws.
Audio tone(std::uint32_t rate, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    Audio audio{rate, 2, std::vector<float>(frames * 2)};
    for (std::size_t i = 0; i < audio.samples.size(); ++i) audio.samples[i] = (i / 37) % 2 == 0 ? 0.5f : -0.5f;
    return audio;
}

// One refused command line: `label` names the test instance, `args` are appended after --out, and
// `message` is the exact text expected right after "kelvane-render: " at the very start of
// standard error.
struct BadOptions {
    const char* label;
    std::vector<std::string> args;
    std::string message;
};

class RenderBadOptions : public ::testing::TestWithParam<BadOptions> {};

// --out is put first so that every case has a scratch output directory that can then be searched
// for stray pictures; the option under test follows it.
TEST_P(RenderBadOptions, ExitTwoWithTheReason) {
    ScratchDir dir;
    std::vector<std::string> args = {"--out", dir.path().string()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult run = run_render(args);
    EXPECT_EQ(run.exit_code, 2);
    // rfind(text, 0) returns 0 only when the error output begins with the text, so the reason must
    // be the first line, ending in a newline, and not just appear somewhere.
    EXPECT_EQ(run.err.rfind("kelvane-render: " + GetParam().message + "\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Try 'kelvane-render --help'."), std::string::npos);
    // A refused option must not have drawn anything, even partly, into the output directory.
    EXPECT_FALSE(has_png(dir.path()));
}

// Shared start of every --mode error; each case appends the item that failed, quoted exactly as
// given, so an empty item between two commas shows as ''.
const std::string kModeListMessage = "--mode takes 'all', mode numbers 0 to 12 or mode names, separated by commas; ";

INSTANTIATE_TEST_SUITE_P(
    Options, RenderBadOptions,
    ::testing::Values(
        BadOptions{"zoom_3", {"--zoom", "3"}, "--zoom must be 1, 2, 4, 8 or 16 (got '3')"},
        BadOptions{"zoom_32", {"--zoom=32"}, "--zoom must be 1, 2, 4, 8 or 16 (got '32')"},
        BadOptions{"height_62", {"--height", "62"}, "--height must be a whole number from 63 to 2048 (got '62')"},
        BadOptions{"height_2049", {"--height", "2049"}, "--height must be a whole number from 63 to 2048 (got '2049')"},
        BadOptions{"width_0", {"--width", "0"}, "--width must be a whole number from 1 to 1000000 (got '0')"},
        BadOptions{"width_units", {"--width", "12px"}, "--width must be a whole number from 1 to 1000000 (got '12px')"},
        BadOptions{"width_negative", {"--width", "-5"}, "--width must be a whole number from 1 to 1000000 (got '-5')"},
        BadOptions{"pps_0", {"--pixels-per-second", "0"},
                   "--pixels-per-second must be a number above 0 and at most 10000 (got '0')"},
        BadOptions{"pps_inf", {"--pps", "inf"}, "--pps must be a number above 0 and at most 10000 (got 'inf')"},
        BadOptions{"width_and_pps", {"--width", "900", "--pps", "20"},
                   "--width and --pixels-per-second both set the picture's width; give one of them"},
        BadOptions{"mode_13", {"--mode", "13"}, kModeListMessage + "'13' is none of them (see --list-modes)"},
        BadOptions{"mode_empty_item", {"--mode", "0,,2"}, kModeListMessage + "'' is none of them (see --list-modes)"},
        BadOptions{"mode_unknown_name", {"--mode", "RKRDBX 4BAND"},
                   kModeListMessage + "'RKRDBX 4BAND' is none of them (see --list-modes)"},
        BadOptions{"mode_number_with_sign", {"--mode", "+9"}, kModeListMessage + "'+9' is none of them (see --list-modes)"},
        BadOptions{"seconds_0", {"--seconds", "0"}, "--seconds must be a number of seconds above 0 and at most 3600 (got '0')"},
        BadOptions{"seconds_nan", {"--seconds", "nan"}, "--seconds must be a number of seconds above 0 and at most 3600 (got 'nan')"},
        BadOptions{"channels_0", {"--channels", "0"},
                   "--channels takes 'auto', 'mix', one channel number or two as LEFT,RIGHT, counted from 1 (got '0')"},
        BadOptions{"channels_three", {"--channels", "1,2,3"},
                   "--channels takes 'auto', 'mix', one channel number or two as LEFT,RIGHT, counted from 1 (got '1,2,3')"},
        BadOptions{"peaks_unknown", {"--peaks", "xml"}, "--peaks takes 'json', 'binary' or 'json,binary' (got 'xml')"},
        BadOptions{"no_png_nothing_left", {"--no-png"}, "--no-png leaves nothing to write; add --peaks json or --peaks binary"},
        BadOptions{"jobs_0", {"--jobs", "0"}, "--jobs must be a whole number from 1 to 256 (got '0')"},
        BadOptions{"unknown_long", {"--frobnicate"}, "unknown option '--frobnicate'"},
        BadOptions{"unknown_short", {"-x"}, "unknown option '-x'"},
        BadOptions{"missing_value", {"--width"}, "--width needs a value"},
        BadOptions{"stdin_twice", {"-", "-"}, "standard input ('-') can be read only once"},
        BadOptions{"same_name_twice", {"a/track.wav", "b/track.wav"},
                   "'a/track.wav' and 'b/track.wav' would both write track.wav-mode0.png and the like; render them in "
                   "separate calls with different --out directories"},
        BadOptions{"seconds_with_file", {"a.wav", "--seconds", "5"},
                   "--seconds sets the length of the demo signal and cannot be used with an audio file"}),
    [](const ::testing::TestParamInfo<BadOptions>& info) { return std::string(info.param.label); });

// --help goes to standard output with exit 0. Each exit status from 0 to 4 is looked for with two
// spaces on both sides, as a row of a status table, so that a digit inside other text does not
// satisfy the check.
TEST(RenderHelp, PrintsUsageWithTheRatesModesNeedAndTheExitStatuses) {
    const RunResult run = run_render({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind("Usage: kelvane-render [options] [audio-file ...]\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("7 to 12 need 44100 or 48000 Hz"), std::string::npos) << run.out;
    for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "}) {
        EXPECT_NE(run.out.find(status), std::string::npos) << status;
    }
}

// Inputs that cannot be rendered: exit 1, the reason, no picture.
struct BadInput {
    // Used as the test instance name, so it may hold only letters, digits and underscores.
    const char* label;
    // Creates the input inside the scratch directory before the run; the directory case returns
    // the scratch directory itself.
    std::function<std::string(const ScratchDir&)> make;  // returns the argument
    // Only needs to appear somewhere in standard error, because the full text includes the input
    // path.
    std::string message;
};

class RenderBadInput : public ::testing::TestWithParam<BadInput> {};

// The output goes to an "out" subdirectory that the tool may never create when it rejects the
// input early. A bad input is exit 1, unlike the exit 2 of a bad option.
TEST_P(RenderBadInput, ExitOneWithTheReason) {
    ScratchDir dir;
    const std::string input = GetParam().make(dir);
    const auto out = dir / "out";
    const RunResult run = run_render({input, "--out", out.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind("kelvane-render: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // exists() is checked first because has_png would throw on a missing directory; a missing
    // directory passes, since nothing can have been written into it.
    EXPECT_FALSE(std::filesystem::exists(out) && has_png(out));
}

// Every call writes to the same tone.wav, so each scratch directory holds one probe file. The
// rates used sit just outside the accepted range: 4000 and 7999 lie below 8000, and 192000 lies
// above 96000.
std::string wav_at(const ScratchDir& dir, std::uint32_t rate) {
    const auto path = dir / "tone.wav";
    write_audio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(rate, 0.5));
    return path.string();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RenderBadInput,
    ::testing::Values(
        BadInput{"missing", [](const ScratchDir& d) { return (d / "nothing.wav").string(); },
                 "cannot open '"},
        BadInput{"not_audio",
                 [](const ScratchDir& d) {
                     // The temporary stream is flushed and closed at the end of this statement, so
                     // the text is on disk before the path is handed to the tool.
                     std::ofstream(d / "notes.wav") << "these are not samples\n";
                     return (d / "notes.wav").string();
                 },
                 "cannot read '"},
        BadInput{"directory", [](const ScratchDir& d) { return d.path().string(); }, "cannot read '"},
        BadInput{"no_frames",
                 [](const ScratchDir& d) {
                     // A valid WAV header with zero frames: the file opens and reads, yet holds
                     // nothing to draw, which gives a different message from the unreadable cases.
                     write_audio(d / "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Audio{44100, 2, {}});
                     return (d / "empty.wav").string();
                 },
                 "there is no audio to render"},
        BadInput{"rate_4000", [](const ScratchDir& d) { return wav_at(d, 4000); },
                 "has a sample rate of 4000 Hz; the engine accepts 8000 to 96000 Hz"},
        BadInput{"rate_7999", [](const ScratchDir& d) { return wav_at(d, 7999); },
                 "has a sample rate of 7999 Hz; the engine accepts 8000 to 96000 Hz"},
        BadInput{"rate_192000", [](const ScratchDir& d) { return wav_at(d, 192000); },
                 "has a sample rate of 192000 Hz; the engine accepts 8000 to 96000 Hz"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.label); });

// At 22050 Hz, asking for a mode the rate lacks fails the whole run with exit 1. One refused mode
// uses the singular wording.
TEST(RenderRates, ModeNotAvailableAtTheRateIsAnErrorWhenAskedFor) {
    ScratchDir dir;
    write_audio(dir / "low.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(22050, 1.0));
    const auto input = (dir / "low.wav").string();

    const RunResult one = run_render({input, "--mode", "7", "--out", dir.path().string()});
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_NE(one.err.find("'" + input + "': the requested mode is not available at 22050 Hz: mode 7 (RKRDBX BLUE) "
                           "needs 44100 or 48000 Hz only"),
              std::string::npos)
        << one.err;

    // Mixes numbers and a name. The error lists only the refused modes, in ascending order (9 then
    // 12), even though 12 was asked for first and 9 was given by name. Mode 0, which the rate
    // supports, is not listed.
    const RunResult several = run_render({input, "--mode", "12,0,RKRDBX 3BAND", "--out", dir.path().string()});
    EXPECT_EQ(several.exit_code, 1);
    EXPECT_NE(several.err.find("the requested modes are not available at 22050 Hz: mode 9 (RKRDBX 3BAND) needs 44100 "
                               "or 48000 Hz only; mode 12 (djay Spectral Density) needs 44100 or 48000 Hz only"),
              std::string::npos)
        << several.err;
    // Even mode 0, which 22050 Hz supports, is not drawn once any requested mode is refused.
    EXPECT_FALSE(has_png(dir.path())) << "nothing is rendered when a requested mode is refused";
}

// Without --mode every mode is tried. At 16000 Hz, modes 3 to 12 are skipped with a note, and the
// run still exits 0. With no --height given, the pictures of modes 0 to 2 are 250 pixels high.
TEST(RenderRates, AllModesSkipsTheOnesTheRateLacks) {
    ScratchDir dir;
    write_audio(dir / "low.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(16000, 1.0));
    const RunResult run = run_render({(dir / "low.wav").string(), "--out", dir.path().string()});
    EXPECT_NE(run.err.find("note: '" + (dir / "low.wav").string() +
                           "': mode 3 (TRKTR Ultraviolet) skipped: it needs 22050 to 96000 Hz, not 16000 Hz"),
              std::string::npos)
        << run.err;
    // Each skipped mode must be named in a note and must leave no picture behind. The search for
    // "mode N (" only checks that the mode is mentioned.
    for (std::uint32_t mode = 3; mode <= 12; ++mode) {
        EXPECT_NE(run.err.find("mode " + std::to_string(mode) + " (" ), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / ("low.wav-mode" + std::to_string(mode) + ".png")));
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (std::uint32_t mode = 0; mode <= 2; ++mode) {
        EXPECT_EQ(read_png(dir / ("low.wav-mode" + std::to_string(mode) + ".png")).height, 250u) << run.err;
    }
}

// A file that cannot be written is reported; the others still are, and
// the exit status says that some failed.
TEST(RenderOutput, AFileThatCannotBeWrittenFailsAloneWithStatusThree) {
    ScratchDir dir;
    write_audio(dir / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone(44100, 1.0));
    // Putting a non-empty directory at the exact path of the JSON peaks file makes that one write
    // fail, while the PNG and the binary peaks can still be written.
    std::filesystem::create_directories(dir / "out" / "tone.wav-peaks.json" / "occupied");
    const RunResult run = run_render({(dir / "tone.wav").string(), "--mode", "0", "--peaks", "json,binary", "--out",
                                      (dir / "out").string()});
    // Exit 3 means some outputs failed while others were written, unlike exit 1 for a run that
    // draws nothing.
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find("cannot write '" + (dir / "out" / "tone.wav-peaks.json").string() + "'"), std::string::npos)
        << run.err;
    EXPECT_EQ(read_png(dir / "out" / "tone.wav-mode0.png").height, 250u);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out" / "tone.wav-peaks.bin"));
    // A failed write must not leave its ".tmp-" temporary file behind in the output directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// --seconds with no audio file renders the demo signal, so no input file is needed. The output
// path is a regular file, so creating the output directory must fail with exit 1.
TEST(RenderOutput, UnwritableOutputDirectoryIsAnError) {
    ScratchDir dir;
    std::ofstream(dir / "occupied") << "a file where the directory should go\n";
    const RunResult run = run_render({"--seconds", "1", "--mode", "0", "--out", (dir / "occupied").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("cannot create the output directory"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kvtools

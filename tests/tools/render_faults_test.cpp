// The faults users met: black columns where windows join, blank columns at
// the end of a track, truncated files passed off as whole, channels beyond
// the second ignored, and half-written files left by a killed run.
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/signals.h"
#include "tool_support.h"
#include "tools/offline_render/lane.h"
#include "tools/offline_render/track_geometry.h"

namespace kvtools {
namespace {

using kelvane::render::Lane;
using kelvane::render::LaneJob;
using kelvane::render::PixelBlock;
using kelvane::render::RenderSettings;

// Columns [first, first + count) of a row-major image `width` wide.
std::vector<std::uint8_t> columns_of(const std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t height,
                                     std::uint64_t first, std::uint32_t count) {
    // Packs the requested columns of each row into a buffer `count` pixels wide at 4 bytes per
    // pixel. For example, with width 10, first 3 and count 1, row y is read from byte (y * 10 + 3)
    // * 4. Comparing single columns this way lets a failure name the first column that differs.
    std::vector<std::uint8_t> out(std::size_t{count} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(out.data() + std::size_t{y} * count * 4, image.data() + (std::size_t{y} * width + first) * 4,
                    std::size_t{count} * 4);
    }
    return out;
}

// Counts the rows in column x whose red, green or blue byte is non-zero; alpha is ignored. A
// result of 0 means a fully black column.
std::uint32_t lit_in(const std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t height,
                     std::uint32_t x) {
    std::uint32_t lit = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* p = image.data() + (std::size_t{y} * width + x) * 4;
        if (p[0] != 0 || p[1] != 0 || p[2] != 0) ++lit;
    }
    return lit;
}

// One rate/zoom pair, shared by the join, full-length and track-end suites.
struct JoinCase {
    std::uint32_t rate;
    std::uint32_t zoom;
};

class WindowJoins : public ::testing::TestWithParam<JoinCase> {};

// Windows of 37 columns put a join every 37 columns: no column at a join
// or at the end of the track is black, and every picture is the one the
// windows' own renders draw. Where a mode draws a column alike in any
// render (all but 7, 8 and 10, which place bars by window-relative times
// or take levels from the history at the moment of drawing), that is also
// what one render of the whole track draws.
TEST_P(WindowJoins, EveryJoinAndTheEndAreDrawnAsTheEngineDrawsThem) {
    // The lane is driven directly, without the command-line tool, with windows of kWindow columns,
    // so 7.3 s of audio crosses many joins even at zoom 16.
    const auto [rate, zoom] = GetParam();
    constexpr std::uint32_t kHeight = 96;
    constexpr std::uint32_t kWindow = 37;
    const Audio audio = noise(rate, 7.3);
    auto created = Lane::create(RenderSettings{rate, kHeight, zoom, kWindow, {}}, LaneJob{all_modes()});
    ASSERT_TRUE(created.ok()) << created.error();
    Lane& lane = created.value();
    // Odd block sizes: windows fall due in the middle of blocks.
    for (std::size_t at = 0; at < audio.frames(); at += 10007) {
        // The last block holds whatever is left; with 321930 frames that is 32 blocks of 10007 and
        // a final 1706. Offsets are doubled because the samples are interleaved stereo.
        const std::size_t n = std::min<std::size_t>(10007, audio.frames() - at);
        ASSERT_TRUE(lane.push(std::span(audio.samples).subspan(at * 2, n * 2), 2).ok());
    }
    // finish() flushes the frames still buffered, which is where the final columns of the track
    // come from.
    ASSERT_TRUE(lane.finish(2).ok());

    // The single render of the whole track sets the expected column count n. windowed_render
    // gives, for each mode number, the picture the same 37-column windows draw.
    SingleRender single(audio, zoom);
    const std::uint32_t n = single.columns();
    const auto windows = windowed_render(audio, all_modes(), zoom, kHeight, kWindow);
    for (const auto& output : lane.outputs()) {
        SCOPED_TRACE("mode " + std::to_string(output.mode));
        ASSERT_EQ(output.status, 0);
        std::vector<std::uint8_t> picture(std::size_t{n} * kHeight * 4);
        // `next` holds the column the next block must start at, so blocks must arrive in order
        // with no gap or overlap. Each row is copied using the block's stride rather than its
        // column count.
        std::uint64_t next = 0;
        for (const PixelBlock& block : output.blocks) {
            ASSERT_EQ(block.first_column, next);
            for (std::uint32_t y = 0; y < kHeight; ++y) {
                std::memcpy(picture.data() + (std::size_t{y} * n + block.first_column) * 4,
                            block.rgba.data() + std::size_t{y} * block.stride * 4, std::size_t{block.columns} * 4);
            }
            next += block.columns;
        }
        // Together, the blocks must cover exactly the track's n columns, neither stopping short
        // nor running past the end.
        ASSERT_EQ(next, n);
        for (std::uint32_t x = 0; x < n; ++x) ASSERT_GT(lit_in(picture, n, kHeight, x), 0u) << "column " << x;
        EXPECT_TRUE(picture == windows[output.mode]);
        if (output.mode == 7 || output.mode == 8 || output.mode == 10) continue;
        const std::vector<std::uint8_t> whole = single.render(output.mode, kHeight);
        // Compared one column at a time, so that a failure reports where the picture first departs
        // from the whole-track render.
        for (std::uint32_t x = 0; x < n; ++x) {
            ASSERT_EQ(columns_of(picture, n, kHeight, x, 1), columns_of(whole, n, kHeight, x, 1)) << "column " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndZooms, WindowJoins,
                         ::testing::Values(JoinCase{44100, 1}, JoinCase{44100, 2}, JoinCase{44100, 4},
                                           JoinCase{44100, 8}, JoinCase{44100, 16}, JoinCase{48000, 1},
                                           JoinCase{48000, 2}, JoinCase{48000, 4}, JoinCase{48000, 8},
                                           JoinCase{48000, 16}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) {
                             return std::to_string(info.param.rate) + "_zoom" + std::to_string(info.param.zoom);
                         });

class WindowJoinsFullLength : public ::testing::TestWithParam<JoinCase> {};

// The reported cases at the real window length: 95 s of noise at 44.1 kHz
// in mode 9 had a black column at 21539 (and every k x 7180 - 1); at
// 48 kHz modes 7 and 9 had black columns at joins and up to five blank
// ones at the end.
TEST_P(WindowJoinsFullLength, NinetyFiveSecondsOfNoiseHaveNoBlackColumn) {
    // Runs the real tool on 95 s of float WAV noise, so the join spacing comes from the tool's own
    // window length. Every column of both pictures must be exactly track_columns wide and have a
    // lit pixel.
    const auto [rate, zoom] = GetParam();
    constexpr std::uint32_t kHeight = 64;
    ScratchDir dir;
    const Audio audio = noise(rate, 95.0);
    write_audio(dir / "noise.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, audio);
    const RunResult run = run_render({(dir / "noise.wav").string(), "--mode", "7,9", "--zoom", std::to_string(zoom),
                                      "--height", std::to_string(kHeight), "--out", dir.path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::uint64_t n = track_columns(audio.frames(), rate, zoom);
    for (const char* mode : {"7", "9"}) {
        const Picture picture = read_png(dir / (std::string("noise.wav-mode") + mode + ".png"));
        ASSERT_EQ(picture.width, n);
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            ASSERT_GT(lit_pixels(picture, x), 0u) << "mode " << mode << ", column " << x << " of " << n;
        }
    }
    // Around each join, mode 9 is what a render with the join in its middle draws.
    const Picture picture = read_png(dir / "noise.wav-mode9.png");
    // The window length the tool used for this rate, zoom and height. `half` allows at most 100
    // columns on each side of a join; for a 500-column window, the join at 500 is checked over
    // columns 400 to 599.
    const std::uint32_t window = kelvane::render::window_columns(rate, zoom, kHeight);
    const std::uint32_t half = std::min<std::uint32_t>(100, window / 2);
    DirectEngine engine(rate, 1u << 9);
    std::size_t pushed = 0;
    // Stops before a join whose right half would run past the last column.
    for (std::uint64_t join = window; join + half < n; join += window) {
        const std::uint64_t end = join + half;
        // Audio is fed one second at a time, only until the engine has analysed enough rows for
        // columns up to end + 4, plus a fixed margin. The engine therefore keeps its state across
        // joins instead of restarting at each one.
        while (engine.analysed_rows() < (end + 4) * zoom + 8 * 28) {
            const std::size_t n_frames = std::min<std::size_t>(rate, audio.frames() - pushed);
            // Guards against running out of audio before enough rows are analysed, which would
            // otherwise loop forever pushing zero frames.
            ASSERT_GT(n_frames, 0u);
            engine.push(audio.samples.data() + pushed * 2, n_frames, 2);
            pushed += n_frames;
        }
        std::vector<std::uint8_t> direct;
        // Renders 2 * half + 4 columns ending at end + 4. Only the first 2 * half of them, which
        // line up with the picture from join - half, are compared; the 4 extra columns are not.
        ASSERT_EQ(engine.render(9, zoom, kHeight, end + 4, 2 * half + 4, direct), 0);
        EXPECT_EQ(first_differing_column(picture, static_cast<std::uint32_t>(join - half), direct, 2 * half + 4, 0,
                                         2 * half),
                  -1)
            << "join " << join;
    }
}

INSTANTIATE_TEST_SUITE_P(ReportedCases, WindowJoinsFullLength,
                         ::testing::Values(JoinCase{44100, 1}, JoinCase{48000, 1}, JoinCase{48000, 16}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) {
                             return std::to_string(info.param.rate) + "_zoom" + std::to_string(info.param.zoom);
                         });

class TrackEnd : public ::testing::TestWithParam<JoinCase> {};

// A short track, one window: audio up to the last frame is drawn up to the
// last column, as one render with the same silence after it draws it.
TEST_P(TrackEnd, LastColumnsAreDrawn) {
    // A 4.37 s track of modes 7, 8, 9 and 12 at height 80. The picture must match the reference
    // width, its last six columns must each have a lit pixel, and it must equal the reference
    // render column for column.
    const auto [rate, zoom] = GetParam();
    ScratchDir dir;
    const Audio audio = noise(rate, 4.37);
    write_audio(dir / "end.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, audio);
    const RunResult run = run_render({(dir / "end.wav").string(), "--mode", "7,8,9,12", "--zoom", std::to_string(zoom),
                                      "--height", "80", "--out", dir.path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    SingleRender reference(audio, zoom);
    for (std::uint32_t mode : {7u, 8u, 9u, 12u}) {
        const Picture picture = read_png(dir / ("end.wav-mode" + std::to_string(mode) + ".png"));
        ASSERT_EQ(picture.width, reference.columns());
        for (std::uint32_t x = picture.width - 6; x < picture.width; ++x) {
            EXPECT_GT(lit_pixels(picture, x), 0u) << "mode " << mode << ", column " << x << " of " << picture.width;
        }
        EXPECT_EQ(first_differing_column(picture, 0, reference.render(mode, 80), picture.width, 0, picture.width), -1)
            << "mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndZooms, TrackEnd,
                         ::testing::Values(JoinCase{44100, 1}, JoinCase{44100, 16}, JoinCase{48000, 1},
                                           JoinCase{48000, 4}, JoinCase{48000, 16}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) {
                             return std::to_string(info.param.rate) + "_zoom" + std::to_string(info.param.zoom);
                         });

struct TruncationCase {
    const char* label;
    // libsndfile major format ORed with the sample encoding; `extension` names both the whole and
    // the cut file.
    int format;
    const char* extension;
    const char* reason;  // what the warning says, after "ended early: "
};

class TruncatedInput : public ::testing::TestWithParam<TruncationCase> {};

// A file cut short is drawn as far as it decodes, with a warning and exit
// status 4; the whole file renders silently with 0.
TEST_P(TruncatedInput, WarnsAndExitsFourButDrawsWhatDecodes) {
    const TruncationCase& c = GetParam();
    ScratchDir dir;
    const auto whole = dir / (std::string("whole.") + c.extension);
    const auto cut = dir / (std::string("cut.") + c.extension);
    // The same 4 s of stereo music-like audio is written twice, so the whole file and the cut file
    // differ only by the truncation.
    const Audio audio{44100, 2, kvtest::music_like(44100, 44100 * 4)};
    write_audio(whole, c.format, audio);
    write_audio(cut, c.format, audio);
    // Keeps the first 60% of the bytes. For 16-bit stereo WAV, 4 s is 705600 bytes of samples,
    // leaving roughly 2.4 s. The 1 to 3 s bounds below allow for compressed formats, where bytes
    // do not map evenly to time.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 6 / 10);

    const RunResult intact = run_render({whole.string(), "--mode", "0", "--out", dir.path().string()});
    EXPECT_EQ(intact.exit_code, 0) << intact.err;
    EXPECT_EQ(intact.err.find("warning"), std::string::npos) << intact.err;

    const RunResult run = run_render({cut.string(), "--mode", "0", "--zoom", "4", "--out", dir.path().string()});
    EXPECT_EQ(run.exit_code, 4) << run.err;
    const std::string warning = "kelvane-render: warning: '" + cut.string() + "' ended early: ";
    ASSERT_NE(run.err.find(warning), std::string::npos) << run.err;
    // The reason is searched for from the warning's position onward, so it must follow the warning
    // rather than appear anywhere in the output.
    EXPECT_NE(run.err.find(c.reason, run.err.find(warning)), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; drawn as far as it decoded"), std::string::npos) << run.err;
    // The picture holds what decoded, no more.
    const Audio decoded = read_audio(cut);
    ASSERT_GT(decoded.frames(), 44100u);
    ASSERT_LT(decoded.frames(), 44100u * 3);
    const Picture picture = read_png(dir / (cut.filename().string() + "-mode0.png"));
    EXPECT_EQ(picture.width, track_columns(decoded.frames(), 44100, 4));

    // Fitted to a width, the picture is the one of the audio that decoded,
    // not of the length the header announced.
    const auto kept = dir / "decoded.wav";
    write_audio(kept, SF_FORMAT_WAV | SF_FORMAT_FLOAT, decoded);
    const std::filesystem::path fitted_dir = dir / "fitted";
    for (const auto& input : {cut, kept}) {
        const RunResult fit = run_render({input.string(), "--mode", "0,3", "--width", "250", "--out", fitted_dir.string()});
        // Only the truncated file warns with exit 4; the file rebuilt from the decoded frames
        // renders cleanly with exit 0.
        EXPECT_EQ(fit.exit_code, input == cut ? 4 : 0) << fit.err;
    }
    for (const char* mode : {"-mode0.png", "-mode3.png"}) {
        const Picture from_cut = read_png(fitted_dir / (cut.filename().string() + mode));
        const Picture from_kept = read_png(fitted_dir / (kept.filename().string() + mode));
        ASSERT_EQ(from_cut.width, 250u) << mode;
        EXPECT_TRUE(from_cut.rgba == from_kept.rgba) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TruncatedInput,
    ::testing::Values(TruncationCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", "of the 4.0 s its header announces"},
                      TruncationCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "aiff",
                                     "of the 4.0 s its header announces"},
                      TruncationCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac",
                                     "of the 4.0 s its header announces"},
                      TruncationCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg", "without the stream's end marker"},
                      TruncationCase{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3",
                                     "of the 4.0 s its header announces"}),
    [](const ::testing::TestParamInfo<TruncationCase>& info) { return std::string(info.param.label); });

// Eight channels with sound in the third alone: drawn, not a flat line.
struct ChannelCase {
    const char* label;
    std::vector<std::string> args;
    // Channel indices here start from 0, while --channels counts from 1, so "3" picks index 2.
    std::vector<int> picked;  // file channels (from 0) drawn; empty: the mean of all
    // Expected after "note: '<path>': " on standard error.
    std::string note;
};

class EightChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(EightChannels, DrawnAsChosenAndSaidSo) {
    const ChannelCase& c = GetParam();
    ScratchDir dir;
    const std::vector<float> music = kvtest::music_like(44100, 44100 * 2);
    // `music` is interleaved stereo, so it holds size / 2 frames. Its left channel goes to file
    // index 2 and half of its right channel to index 5; the other six channels stay silent.
    Audio audio{44100, 8, std::vector<float>(music.size() / 2 * 8, 0.0f)};
    for (std::size_t f = 0; f < audio.frames(); ++f) {
        audio.samples[f * 8 + 2] = music[f * 2];
        audio.samples[f * 8 + 5] = 0.5f * music[f * 2 + 1];
    }
    write_audio(dir / "eight.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, audio);
    std::vector<std::string> args = {(dir / "eight.wav").string(), "--mode", "0,10,12", "--zoom", "4",
                                     "--out", dir.path().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = run_render(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("note: '" + (dir / "eight.wav").string() + "': " + c.note), std::string::npos) << run.err;

    // By default the reference is engine_input's version of the 8-channel audio. When channels are
    // picked, the reference is rebuilt from just those channels, interleaved in the order given,
    // to match what the tool should draw.
    Audio drawn = engine_input(audio);
    if (!c.picked.empty()) {
        drawn = Audio{44100, static_cast<std::uint32_t>(c.picked.size()), {}};
        for (std::size_t f = 0; f < audio.frames(); ++f) {
            for (int ch : c.picked) drawn.samples.push_back(audio.samples[f * 8 + ch]);
        }
    }
    SingleRender reference(drawn, 4);
    for (std::uint32_t mode : {0u, 10u, 12u}) {
        const Picture picture = read_png(dir / ("eight.wav-mode" + std::to_string(mode) + ".png"));
        ASSERT_EQ(picture.width, reference.columns()) << "mode " << mode;
        // The reference is drawn 250 high because the run sets no --height.
        EXPECT_EQ(first_differing_column(picture, 0, reference.render(mode, 250), picture.width, 0, picture.width), -1)
            << "mode " << mode;
        // More than 20 lit pixels in the middle column rules out drawing the silent channels as a
        // flat line.
        EXPECT_GT(lit_pixels(picture, picture.width / 2), 20u) << "mode " << mode << " is a flat line";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, EightChannels,
    ::testing::Values(
        ChannelCase{"mean_of_all", {}, {}, "it has 8 channels: drawn as one channel, their mean (--channels picks "
                                           "channels instead)"},
        ChannelCase{"one_picked", {"--channels", "3"}, {2}, "drawing channel 3 of 8 channels as mono"},
        ChannelCase{"two_picked", {"--channels", "3,6"}, {2, 5},
                    "drawing channels 3 and 6 of 8 channels as left and right"}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.label); });

TEST(EightChannelsRefused, AMissingChannelIsAnError) {
    ScratchDir dir;
    // 0.1 s of 8-channel silence; it is never drawn, because the channel check fails first.
    write_audio(dir / "eight.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Audio{44100, 8, std::vector<float>(8 * 4410)});
    const RunResult run = run_render({(dir / "eight.wav").string(), "--channels", "2,9", "--out", dir.path().string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("--channels asks for channel 9 but it has 8 channels"), std::string::npos) << run.err;
}

// Waits until a temporary output file shows up in `dir`.
bool wait_for_temporary(const std::filesystem::path& dir, RunningRender& render) {
    // Polls every 0.5 ms, for up to 60 s, for a name containing ".tmp-". kill() with signal 0 only
    // checks the process, so a failure there means the render has ended or cannot be signalled,
    // and waiting on would be pointless. The directory must already exist, or the iterator throws.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
        }
        if (::kill(render.pid(), 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// Lists only the top level of `dir`, which is where the pictures and their temporary files are
// written.
std::vector<std::string> temporaries(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) found.push_back(name);
    }
    return found;
}

struct KillCase {
    const char* label;
    int signal;
    // SIGKILL cannot be caught, so after it the temporary files are not required to be gone.
    bool temporaries_removed;
};

class KilledWhileWriting : public ::testing::TestWithParam<KillCase> {};

// Killed while its pictures are being written, a run leaves each picture
// either as it was before or whole, never cut short; on an interrupt it
// also removes its temporary files.
TEST_P(KilledWhileWriting, NoPictureIsLeftHalfWritten) {
    ScratchDir dir;
    write_audio(dir / "big.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(44100, 30.0));
    const auto out = dir / "out";
    const std::vector<std::string> common = {(dir / "big.wav").string(), "--mode", "0,1", "--zoom", "1", "--out",
                                             out.string()};
    std::vector<std::string> before = common;
    // A first, complete run at height 63 puts old pictures in place, so the killed run has files
    // it could damage.
    before.insert(before.end(), {"--height", "63"});
    ASSERT_EQ(run_render(before).exit_code, 0);
    const auto old_size = std::filesystem::file_size(out / "big.wav-mode0.png");

    std::vector<std::string> args = common;
    // A height of 1024 makes each picture slow enough to write for a temporary file to be seen.
    // One job keeps the writes one after another.
    args.insert(args.end(), {"--height", "1024", "--jobs", "1"});
    RunningRender render(args);
    ASSERT_TRUE(wait_for_temporary(out, render)) << "no picture was being written";
    ::kill(render.pid(), GetParam().signal);
    // Expects wait() to report 128 plus the signal number, e.g. 137 for SIGKILL (9) or 130 for
    // SIGINT (2).
    EXPECT_EQ(render.wait(), 128 + GetParam().signal);

    // Each picture must decode as a whole PNG that is either the old 63-pixel one or the new
    // 1024-pixel one, never a mix or a cut-off file.
    for (const char* name : {"big.wav-mode0.png", "big.wav-mode1.png"}) {
        const Picture picture = read_png(out / name);
        ASSERT_GT(picture.width, 0u) << name << " is not a whole PNG";
        EXPECT_TRUE(picture.height == 63 || picture.height == 1024) << name;
    }
    // mode0's file must keep its old size: the run was killed before its new picture replaced the
    // old one.
    EXPECT_EQ(std::filesystem::file_size(out / "big.wav-mode0.png"), old_size)
        << "the first picture was being written when the run was killed";
    if (GetParam().temporaries_removed) { EXPECT_EQ(temporaries(out), std::vector<std::string>{}); }
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledWhileWriting,
                         ::testing::Values(KillCase{"kill", SIGKILL, false}, KillCase{"interrupt", SIGINT, true},
                                           KillCase{"terminate", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kvtools

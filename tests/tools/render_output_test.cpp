// kelvane-render on short files: picture size, and columns equal to a
// direct render of the same decoded audio.
#include <sndfile.h>

#include <cmath>

#include <gtest/gtest.h>

#include "support/signals.h"
#include "tool_support.h"
#include "tools/demo/demo_signal.h"

namespace kvtools {
namespace {


// Interleaved `channels`: the music-like pair in channels 0 and 1, loud
// square waves in the others.
Audio music(std::uint32_t rate, std::uint32_t channels, double seconds) {
    // Truncates, so 3.3 s at 44100 Hz gives 145530 frames; music_like is read as interleaved
    // stereo of that length.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const std::vector<float> stereo = kvtest::music_like(rate, frames);
    Audio audio{rate, channels, std::vector<float>(frames * channels)};
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            // A ±0.9 square wave whose half-period is 20 + c frames, so channel 2 flips every 22
            // frames and channel 3 every 23, and no two extra channels match.
            const float other = ((f / (20 + c)) % 2 == 0) ? 0.9f : -0.9f;
            // Channels 0 and 1 take the left and right of the stereo pair; with one channel only
            // the left is used, and channels 2 and up take the square wave.
            audio.samples[f * channels + c] = c < 2 ? stereo[f * 2 + std::min<std::uint32_t>(c, 1)] : other;
        }
    }
    return audio;
}

// One input file: the libsndfile format flags, the extension its name gets, its rate, channel
// count and length, and the zoom and height asked of the program.
struct FileCase {
    const char* label;
    int format;
    const char* extension;
    std::uint32_t rate;
    std::uint32_t channels;
    double seconds;
    std::uint32_t zoom;
    std::uint32_t height;
};

class RenderFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(RenderFile, WritesEveryModeAsTheEngineDrawsTheWholeTrack) {
    const FileCase& c = GetParam();
    ScratchDir dir;
    const auto input = dir / (std::string("track.") + c.extension);
    write_audio(input, c.format, music(c.rate, c.channels, c.seconds));
    // The file is decoded back, and those samples are the reference, because Vorbis and MP3 do not
    // return what was written; only the rate is required to survive unchanged.
    const Audio decoded = read_audio(input);
    ASSERT_EQ(decoded.rate, c.rate);
    ASSERT_GT(decoded.frames(), 0u);

    const RunResult run = run_render({input.string(), "--mode", "all", "--zoom", std::to_string(c.zoom), "--height",
                                      std::to_string(c.height), "--out", (dir / "out").string()});
    expect_pictures_match(run, dir / "out", input.filename().string(), decoded, c.zoom, c.height, all_modes());
    // For more than two channels the program must say on stderr that it drew their mean as one
    // channel.
    if (c.channels > 2) {
        EXPECT_NE(run.err.find("it has " + std::to_string(c.channels) + " channels: drawn as one channel, their mean"),
                  std::string::npos)
            << run.err;
    }
}

// The label names each instance; the cases span lossless and lossy formats, a mono file, lengths
// that are not whole seconds, zooms 1 to 16, heights from 63 to 300, and 6 and 66 channels.
INSTANTIATE_TEST_SUITE_P(
    Formats, RenderFile,
    ::testing::Values(
        FileCase{"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", 44100, 2, 3.3, 1, 250},
        FileCase{"flac_mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac", 48000, 1, 2.71, 2, 63},
        FileCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg", 44100, 2, 2.5, 4, 300},
        FileCase{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3", 44100, 2, 2.5, 16, 250},
        FileCase{"wav_float_six_channels", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "wav", 48000, 6, 1.9, 8, 128},
        FileCase{"wav_66_channels", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "wav", 8000, 66, 1.3, 1, 100}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.label); });

// A click in the last 30 ms, inside the final unfinished record: the
// program completes the track with silence so the click is drawn.
TEST(RenderFileEnd, LastMomentsOfTheTrackAreDrawn) {
    ScratchDir dir;
    const std::uint32_t rate = 44100;
    // 45334 frames: one second plus 1234 frames, so the track ends partway into the final record.
    const std::size_t frames = rate + 1234;
    Audio audio{rate, 2, std::vector<float>(frames * 2, 0.0f)};
    const std::vector<float> tone = kvtest::sine(rate, frames, 1000.0, 0.9);
    // Indexes are interleaved samples, so the loop starts at frame 45334 − 1323 (30 ms at 44100
    // Hz) and copies the tone into both channels at the same positions; everything earlier stays
    // zero.
    for (std::size_t i = (frames - rate * 3 / 100) * 2; i < frames * 2; ++i) audio.samples[i] = tone[i];
    write_audio(dir / "click.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, audio);
    const RunResult run =
        run_render({(dir / "click.wav").string(), "--mode", "0", "--zoom", "1", "--out", dir.path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Picture picture = read_png(dir / "click.wav-mode0.png");
    ASSERT_EQ(picture.width, track_columns(frames, rate, 1));
    std::uint32_t loudest = 0;
    // The last 8 columns must hold one with more than 100 lit pixels, while the middle column,
    // drawn from silence, may light fewer than 4 (a thin line).
    for (std::uint32_t x = picture.width - 8; x < picture.width; ++x) loudest = std::max(loudest, lit_pixels(picture, x));
    EXPECT_GT(loudest, 100u);
    EXPECT_LT(lit_pixels(picture, picture.width / 2), 4u);
}

TEST(RenderDemo, DemoPictureIsTheDemoSignalThroughTheEngine) {
    ScratchDir dir;
    // With no input file the program draws its demo signal for the given seconds and names the
    // picture "demo".
    const RunResult run = run_render({"--seconds", "2.5", "--mode", "0", "--zoom", "1", "--out", dir.path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Audio demo{44100, 2, kelvane::demo::demo_signal(44100, 2.5)};
    // Height 250 is the program's default, since the run passed no --height.
    expect_pictures_match(run, dir.path(), "demo", demo, 1, 250, {0});
}

TEST(RenderDemo, ColoursVaryAcrossTheBeat) {
    ScratchDir dir;
    const RunResult run = run_render({"--seconds", "8", "--mode", "0", "--out", dir.path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Picture picture = read_png(dir / "demo-mode0.png");
    ASSERT_GT(picture.width, 0u);
    // The brightest pixel of each column: red where kick and bass lead,
    // blue where the hats play alone.
    int red_columns = 0;
    int blue_columns = 0;
    for (std::uint32_t x = 0; x < picture.width; ++x) {
        int best = 0;
        const std::uint8_t* brightest = nullptr;
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            const std::uint8_t* p = picture.pixel(x, y);
            // Brightness is the sum of red, green and blue; the comma updates both the best sum
            // and its pixel, and on a tie the higher pixel is kept.
            if (p[0] + p[1] + p[2] > best) best = p[0] + p[1] + p[2], brightest = p;
        }
        // An all-black column leaves no brightest pixel and counts as neither colour.
        if (brightest == nullptr) continue;
        // A pixel with equal red and blue counts for neither.
        if (brightest[0] > brightest[2]) ++red_columns;
        if (brightest[2] > brightest[0]) ++blue_columns;
    }
    EXPECT_GT(red_columns, static_cast<int>(picture.width) / 10);
    EXPECT_GT(blue_columns, static_cast<int>(picture.width) / 20);
}

// --width fits the whole track: audio only in the first and last tenth
// shows at both ends of the picture, silence (a thin line) in between.
struct FitCase {
    const char* label;
    double seconds;
    const char* zoom;  // empty: chosen by the program
    std::uint32_t width;
};

class RenderFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(RenderFit, WholeTrackSpansTheRequestedWidth) {
    const FitCase& c = GetParam();
    ScratchDir dir;
    const std::uint32_t rate = 8000;
    const auto frames = static_cast<std::size_t>(c.seconds * rate);
    Audio audio{rate, 2, std::vector<float>(frames * 2, 0.0f)};
    const std::vector<float> tone = kvtest::sine(rate, frames, 440.0, 0.6);
    for (std::size_t f = 0; f < frames; ++f) {
        // For 20 s at 8000 Hz: frames below 16000 and from 144000 on carry the tone.
        if (f < frames / 10 || f >= frames - frames / 10) {
            audio.samples[2 * f] = tone[2 * f];
            audio.samples[2 * f + 1] = tone[2 * f + 1];
        }
    }
    write_audio(dir / "ends.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, audio);
    std::vector<std::string> args = {(dir / "ends.wav").string(), "--mode", "0", "--width", std::to_string(c.width),
                                     "--out", dir.path().string()};
    // An empty zoom leaves --zoom out, so the program picks the zoom itself.
    if (std::string(c.zoom).size() > 0) args.insert(args.end(), {"--zoom", c.zoom});
    const RunResult run = run_render(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Picture picture = read_png(dir / "ends.wav-mode0.png");
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, 250u);
    // Allow a column or two for the analysis window at each edge.
    const std::uint32_t tenth = c.width / 10;
    // For width 400: tenth is 40 and slack 6, so columns below 34 and from 366 on must be lit,
    // columns 47 to 353 must be near dark, and the columns between are not checked.
    const std::uint32_t slack = 2 + c.width / 100;
    for (std::uint32_t x = 0; x < c.width; ++x) {
        if (x + slack < tenth || x >= c.width - tenth + slack) {
            EXPECT_GT(lit_pixels(picture, x), 60u) << "column " << x;
        } else if (x > tenth + slack && x + slack < c.width - tenth) {
            EXPECT_LT(lit_pixels(picture, x), 4u) << "column " << x;
        }
    }
}

// Cases: the zoom left to the program, zoom 1 packed into fewer columns, zoom 16 widened to 600
// columns, and 60 s needing several windows.
INSTANTIATE_TEST_SUITE_P(Widths, RenderFit,
                         ::testing::Values(FitCase{"zoom_chosen", 20.0, "", 400},
                                           FitCase{"many_columns_into_each", 20.0, "1", 300},
                                           FitCase{"widened", 5.0, "16", 600},
                                           FitCase{"several_windows", 60.0, "", 1000}),
                         [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.label); });

TEST(RenderNames, OutputIsNamedAfterTheWholeFileNameInACreatedDirectory) {
    ScratchDir dir;
    write_audio(dir / "my.song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, music(44100, 2, 1.0));
    // Neither directory exists yet; the run must create both.
    const auto out = dir / "pictures" / "today";
    const RunResult run = run_render({(dir / "my.song.flac").string(), "--mode", "0", "--out", out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The picture keeps the whole name "my.song.flac", dots included, followed by "-mode0.png".
    EXPECT_EQ(read_png(out / "my.song.flac-mode0.png").height, 250u);
}

TEST(RenderNames, AFileNamedDashIsReachedByItsPath) {
    ScratchDir dir;
    write_audio(dir / "-", SF_FORMAT_WAV | SF_FORMAT_PCM_16, music(44100, 2, 1.0));
    // Runs with the scratch directory as the working directory and names the file by the path
    // "./-", after the options.
    const RunResult run = run_render({"--mode", "0", "./-"}, RunSetup{dir.path(), {}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The picture takes the bare file name, so "-" followed by "-mode0.png" gives "--mode0.png".
    EXPECT_EQ(read_png(dir / "--mode0.png").height, 250u);
}

}  // namespace
}  // namespace kvtools

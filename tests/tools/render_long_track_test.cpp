// kelvane-render on a track longer than the engine's 40 seconds of history:
// the picture holds the whole track, and its stitched windows line up with
// direct renders taken while each stretch was still retained.
#include <sndfile.h>

#include <cmath>

#include <gtest/gtest.h>

#include "tool_support.h"

namespace kvtools {
namespace {

constexpr std::uint32_t kRate = 8000;
constexpr double kSeconds = 95.0;

// Never silent and never periodic: a gliding tone whose level ramps on an
// irregular cycle, plus a little noise, so a shifted column cannot match.
Audio long_track() {
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    Audio audio{kRate, 2, std::vector<float>(frames * 2)};
    std::uint32_t noise = 99u;
    double phase = 0.0;
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / kRate;
        const double level = 0.2 + 0.6 * std::fmod(t / 7.3 + 0.1 * std::sin(t), 1.0);
        phase += 2.0 * 3.14159265358979323846 * (200.0 + 150.0 * std::sin(t * 0.37)) / kRate;
        noise = noise * 1664525u + 1013904223u;
        const double hiss = ((noise >> 9) / 8388608.0 - 1.0) * 0.05;
        audio.samples[2 * f] = static_cast<float>(level * std::sin(phase) + hiss);
        audio.samples[2 * f + 1] = static_cast<float>(0.8 * level * std::sin(phase) - hiss);
    }
    return audio;
}

class RenderLongTrack : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RenderLongTrack, WholeTrackIsDrawnAndWindowsLineUp) {
    const std::uint32_t zoom = GetParam();
    const std::uint32_t height = 96;
    ScratchDir dir;
    const Audio audio = long_track();
    write_audio(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, audio);
    const RunResult run = run_render({(dir / "long.wav").string(), "--mode", "0", "--zoom", std::to_string(zoom), "--height",
                                      std::to_string(height), "--out", dir.path().string()});

    const std::uint64_t columns = track_columns(audio.frames(), kRate, zoom);
    const Picture picture = read_png(dir / "long.wav-mode0.png");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(picture.width, columns);
    ASSERT_EQ(picture.height, height);
    // The signal is never silent: every column has more than a centre line
    // (but the last, which ends in the silence that completes the record).
    for (std::uint32_t x = 0; x + 1 < picture.width; ++x) {
        ASSERT_GT(lit_pixels(picture, x), 4u) << "column " << x << " of " << picture.width;
    }
    EXPECT_GT(lit_pixels(picture, picture.width - 1), 0u);

    // Reference renders of the newest 30 s every 20 s of audio, and of the
    // end: every column is compared at least once.
    const double column_seconds = static_cast<double>(record_frames(kRate)) * zoom / kRate / 28.0;
    const auto span = static_cast<std::uint32_t>(std::min(8192.0, std::floor(30.0 / column_seconds)));
    DirectEngine engine(kRate);
    std::uint64_t checked_to = 0;  // columns [0, checked_to) compared so far
    const std::size_t step = 20 * kRate;
    for (std::size_t at = 0; at < audio.frames(); at += step) {
        const std::size_t n = std::min(step, audio.frames() - at);
        engine.push(audio.samples.data() + at * 2, n, 2);
        const bool last = at + n == audio.frames();
        if (last) engine.pad_after_track(columns, zoom, 2);
        const std::uint64_t end = last ? columns : engine.analysed_rows() / zoom;
        const auto width = static_cast<std::uint32_t>(std::min<std::uint64_t>(span, end));
        std::vector<std::uint8_t> direct;
        ASSERT_EQ(engine.render(0, zoom, height, end, width, direct), 0);
        SCOPED_TRACE("reference ending at column " + std::to_string(end));
        EXPECT_EQ(first_differing_column(picture, static_cast<std::uint32_t>(end - width), direct, width, 0, width), -1);
        ASSERT_LE(end - width, checked_to) << "a gap between reference renders";
        checked_to = end;
    }
    EXPECT_EQ(checked_to, columns);

    // Not on a terminal: no progress line, one summary line.
    EXPECT_EQ(run.err, "kelvane-render: '" + (dir / "long.wav").string() + "': 1 picture in " +
                           run.err.substr(run.err.find(" in ") + 4, run.err.find(" s (") - run.err.find(" in ") - 4) +
                           " s (1:35.0 of audio)\n");
}

INSTANTIATE_TEST_SUITE_P(Zooms, RenderLongTrack, ::testing::Values(1u, 4u, 16u));

// 2048 rows leave room for 4096 columns per engine render, 4092 kept:
// 18 s at zoom 1 (4308 columns) needs two windows though it is far below 30 s.
TEST(RenderTall, TallPicturesUseNarrowerWindows) {
    ScratchDir dir;
    const std::uint32_t height = 2048;
    Audio audio = long_track();
    audio.samples.resize(18 * kRate * 2);
    write_audio(dir / "tall.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, audio);
    const RunResult run = run_render({(dir / "tall.wav").string(), "--mode", "0", "--zoom", "1", "--height",
                                      std::to_string(height), "--out", dir.path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::uint64_t columns = track_columns(audio.frames(), kRate, 1);
    const Picture picture = read_png(dir / "tall.wav-mode0.png");
    ASSERT_EQ(picture.width, columns);
    ASSERT_EQ(picture.height, height);

    DirectEngine engine(kRate);
    engine.push(audio.samples.data(), audio.frames(), 2);
    engine.pad_after_track(columns, 1, 2);
    for (const std::uint64_t end : {std::uint64_t{4096}, columns}) {
        std::vector<std::uint8_t> direct;
        ASSERT_EQ(engine.render(0, 1, height, end, 4096, direct), 0);
        EXPECT_EQ(first_differing_column(picture, static_cast<std::uint32_t>(end - 4096), direct, 4096, 0, 4096), -1)
            << end;
    }
}

}  // namespace
}  // namespace kvtools

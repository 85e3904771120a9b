// The renderer's parts in process: sources that rewind to the same audio,
// planning limits, fitting with alpha, and a run split into passes.
#include <sndfile.h>

#include <gtest/gtest.h>

#include "support/signals.h"
#include "tool_support.h"
#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/plan.h"
#include "tools/offline_render/render_job.h"
#include "tools/offline_render/track_image.h"

namespace kvtools {
namespace {

using namespace kelvane::render;

std::vector<float> read_all(AudioSource& source) {
    std::vector<float> all;
    std::vector<float> block(1000 * source.channels());
    while (true) {
        auto got = source.read(block);
        EXPECT_TRUE(got.ok());
        if (!got.ok() || got.value() == 0) break;
        all.insert(all.end(), block.begin(), block.begin() + got.value() * source.channels());
    }
    return all;
}

struct Format {
    const char* label;
    int format;
};

class SourceRewind : public ::testing::TestWithParam<Format> {};

// Later passes must see exactly the audio of the first.
TEST_P(SourceRewind, SecondPassReadsTheSameSamples) {
    ScratchDir dir;
    const auto path = dir / "track";
    const std::vector<float> stereo = kvtest::music_like(44100, 30000);
    write_audio(path, GetParam().format, Audio{44100, 2, stereo});
    auto opened = open_audio_file(path.string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    AudioSource& source = *opened.value();
    const std::vector<float> first = read_all(source);
    ASSERT_TRUE(source.rewind().ok());
    EXPECT_EQ(read_all(source), first);
    EXPECT_EQ(first, read_audio(path).samples);
    ASSERT_TRUE(source.frames_hint().has_value());
}

INSTANTIATE_TEST_SUITE_P(Formats, SourceRewind,
                         ::testing::Values(Format{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           Format{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                           Format{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                                           Format{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.label); });

TEST(SourceRewind, DemoRepeatsItself) {
    auto demo = make_demo_source(1.5);
    EXPECT_EQ(demo->frames_hint(), std::optional<std::uint64_t>(66150));
    const std::vector<float> first = read_all(*demo);
    ASSERT_EQ(first.size(), 66150u * 2);
    ASSERT_TRUE(demo->rewind().ok());
    EXPECT_EQ(read_all(*demo), first);
}

TEST(RenderPlan, RefusesPicturesTooWideForTheBudget) {
    auto demo = make_demo_source(1.0);
    Options options;
    options.height = 2048;
    // 19 minutes at 44.1 kHz: 272,858 columns at zoom 1.
    const std::uint64_t frames = 19ull * 60 * 44100;
    auto plan = make_plan(options, *demo, frames, {0}, kPictureBudget);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), "the demo signal at zoom 1 needs 272858 columns, more than the 262144 that one picture "
                            "of this height can hold; use a larger --zoom, a --width or a smaller --height");
    options.zoom = 2;
    ASSERT_TRUE(make_plan(options, *demo, frames, {0}, kPictureBudget).ok());
}

TEST(RenderPlan, ModesShareAPassWithinTheBudget) {
    auto demo = make_demo_source(1.0);
    Options options;  // height 250, zoom 1
    const std::uint64_t frames = 44100 * 10;
    const std::uint64_t picture = track_columns(frames, 44100, 1) * 250 * 4;
    struct Case {
        std::uint64_t budget;
        std::size_t per_pass;
    };
    for (const Case c : {Case{picture * 13, 13}, Case{picture * 3 + picture / 2, 3}, Case{picture, 1}}) {
        auto plan = make_plan(options, *demo, frames, all_modes(), c.budget);
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_EQ(plan.value().modes_per_pass, c.per_pass) << c.budget;
    }
}

TEST(RenderPlan, WidthChoosesTheCoarsestZoomThatFills) {
    Options options;
    struct Case {
        std::uint32_t width;
        double seconds;
        std::uint32_t zoom;
    };
    for (const Case c : {Case{1000, 180.0, 16}, Case{1000, 30.0, 4}, Case{1000, 4.0, 1}, Case{3000, 30.0, 2}}) {
        options.width = c.width;
        const auto frames = static_cast<std::uint64_t>(c.seconds * 44100);
        EXPECT_EQ(choose_zoom(options, frames, 44100), c.zoom) << c.width << " columns, " << c.seconds << " s";
        EXPECT_GE(track_columns(frames, 44100, c.zoom), c.zoom == 1 ? 0u : c.width);
    }
}

TrackImage one_row(const std::vector<std::array<std::uint8_t, 4>>& pixels) {
    TrackImage image(1, pixels.size(), 1000);
    std::vector<std::uint8_t> bytes;
    for (const auto& p : pixels) bytes.insert(bytes.end(), p.begin(), p.end());
    EXPECT_TRUE(image.append(bytes, static_cast<std::uint32_t>(pixels.size())).ok());
    return image;
}

TEST(FitWidth, MergesByAlphaAndRepeatsWhenWidening) {
    // Two columns into one: a transparent neighbour does not darken the colour.
    const TrackImage merged = fit_width(one_row({{200, 100, 0, 255}, {0, 0, 0, 0}}), 1);
    ASSERT_EQ(merged.width(), 1u);
    EXPECT_EQ((std::array{merged.pixel(0, 0)[0], merged.pixel(0, 0)[1], merged.pixel(0, 0)[2], merged.pixel(0, 0)[3]}),
              (std::array<std::uint8_t, 4>{200, 100, 0, 128}));

    // Opaque columns average, rounding half up.
    const TrackImage averaged = fit_width(one_row({{10, 0, 255, 255}, {11, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}}), 2);
    EXPECT_EQ(averaged.pixel(0, 0)[0], 11);
    EXPECT_EQ(averaged.pixel(0, 0)[2], 128);
    EXPECT_EQ(averaged.pixel(1, 0)[0], 0);

    // Widening repeats each column in order.
    const TrackImage wide = fit_width(one_row({{1, 0, 0, 255}, {2, 0, 0, 255}}), 5);
    std::vector<int> reds;
    for (std::uint32_t x = 0; x < 5; ++x) reds.push_back(wide.pixel(x, 0)[0]);
    EXPECT_EQ(reds, (std::vector<int>{1, 1, 1, 2, 2}));
}

TEST(TrackImageGrowth, AppendsKeepEarlierColumnsWhenTheImageGrows) {
    TrackImage image(3, 1, 100);
    for (std::uint8_t w = 1; w <= 6; ++w) {
        std::vector<std::uint8_t> window(std::size_t{w} * 3 * 4);
        for (std::size_t i = 0; i < window.size(); ++i) window[i] = static_cast<std::uint8_t>(w * 16 + i % 4);
        ASSERT_TRUE(image.append(window, w).ok());
    }
    ASSERT_EQ(image.width(), 21u);
    std::uint64_t x = 0;
    for (std::uint8_t w = 1; w <= 6; ++w) {
        for (std::uint8_t k = 0; k < w; ++k, ++x) {
            for (std::uint32_t y = 0; y < 3; ++y) EXPECT_EQ(image.pixel(x, y)[0], w * 16) << x << "," << y;
        }
    }
    std::vector<std::uint8_t> too_many(80 * 3 * 4);
    EXPECT_FALSE(image.append(too_many, 80).ok()) << "the column limit holds";
}

// A budget of one picture: each mode gets its own pass over the file.
TEST(RenderJob, PassesOfOneModeEachGiveTheSamePictures) {
    ScratchDir dir;
    const auto input = dir / "passes.flac";
    write_audio(input, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Audio{44100, 2, kvtest::music_like(44100, 44100 * 2)});
    const Audio decoded = read_audio(input);
    Options options;
    options.input = input.string();
    options.out_dir = (dir / "out").string();
    const std::uint64_t picture = track_columns(decoded.frames(), 44100, 1) * 250 * 4;

    RunResult run;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run.exit_code = render_job(options, picture);
    run.out = ::testing::internal::GetCapturedStdout();
    run.err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(run.err.find("in 13 passes"), std::string::npos) << run.err;
    expect_pictures_match(run, dir / "out", "passes", decoded, 1, 250, all_modes());
}

}  // namespace
}  // namespace kvtools

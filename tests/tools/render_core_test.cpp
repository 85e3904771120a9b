// The renderer's parts in process: sources that rewind to the same audio,
// planning limits and widths, lane plans, fitting with alpha, and a run
// split into passes.
#include <sndfile.h>

#include <gtest/gtest.h>

#include "support/signals.h"
#include "tool_support.h"
#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/plan.h"
#include "tools/offline_render/column_fit.h"
#include "tools/offline_render/column_strip.h"
#include "tools/offline_render/console.h"
#include "tools/offline_render/lane.h"
#include "tools/offline_render/lane_plan.h"
#include "tools/offline_render/render_job.h"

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
    options.zoom = 1;
    // 19 minutes at 44.1 kHz: 272,858 columns at zoom 1.
    const std::uint64_t frames = 19ull * 60 * 44100;
    auto plan = make_plan(options, *demo, frames, {0}, kPictureBudget, 1);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), "the demo signal at zoom 1 needs 272858 columns, more than the 262144 that one picture "
                            "of this height can hold; use a larger --zoom, a --width or a smaller --height");
    options.zoom = 2;
    ASSERT_TRUE(make_plan(options, *demo, frames, {0}, kPictureBudget, 1).ok());
}

TEST(RenderPlan, ModesShareAPassWithinTheBudget) {
    auto demo = make_demo_source(1.0);
    Options options;
    options.zoom = 1;  // the full strip, height 250
    const std::uint64_t frames = 44100 * 10;
    const std::uint64_t picture = track_columns(frames, 44100, 1) * 250 * 4;
    struct Case {
        std::uint64_t budget;
        std::size_t passes;
    };
    for (const Case c : {Case{picture * 13, 1}, Case{picture * 3 + picture / 2, 5}, Case{picture, 13}}) {
        auto plan = make_plan(options, *demo, frames, all_modes(), c.budget, 1);
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_EQ(plan.value().passes.size(), c.passes) << c.budget;
        std::vector<std::uint32_t> planned;
        for (const auto& lanes : plan.value().passes) {
            for (const LaneJob& lane : lanes) planned.insert(planned.end(), lane.modes.begin(), lane.modes.end());
        }
        EXPECT_EQ(planned, all_modes()) << "every mode in exactly one pass";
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
        const auto frames = static_cast<std::uint64_t>(c.seconds * 44100);
        EXPECT_EQ(choose_zoom(options, c.width, frames, 44100), c.zoom) << c.width << " columns, " << c.seconds << " s";
        EXPECT_GE(track_columns(frames, 44100, c.zoom), c.zoom == 1 ? 0u : c.width);
    }
}

// The picture's width: 1800 columns unless asked otherwise; the full strip
// only for --zoom alone; per second of audio with --pps.
TEST(RenderPlan, PictureWidthFollowsTheOptions) {
    struct Case {
        const char* label;
        std::optional<std::uint32_t> width;
        std::optional<double> pps;
        std::optional<std::uint32_t> zoom;
        std::optional<std::uint32_t> expected;
    };
    const std::uint64_t frames = 44100 * 90 + 441;  // 90.01 s
    for (const Case& c : {Case{"default", {}, {}, {}, 1800u}, Case{"width", 640u, {}, {}, 640u},
                          Case{"width with zoom", 640u, {}, 4u, 640u}, Case{"zoom alone", {}, {}, 4u, std::nullopt},
                          Case{"pps", {}, 20.0, {}, 1800u}, Case{"pps rounds", {}, 0.35, {}, 32u},
                          Case{"pps tiny", {}, 0.001, {}, 1u}}) {
        Options options;
        options.width = c.width;
        options.pixels_per_second = c.pps;
        options.zoom = c.zoom;
        EXPECT_EQ(fitted_width(options, frames, 44100), c.expected) << c.label;
    }
}

// A lane plan covers every requested mode's windows exactly once, whatever
// the threads.
TEST(LanePlan, EveryModeAndWindowIsDrawnByExactlyOneLane) {
    for (std::uint32_t jobs : {1u, 2u, 3u, 6u, 8u, 16u}) {
        for (const std::vector<std::uint32_t>& modes :
             {all_modes(), std::vector<std::uint32_t>{0}, std::vector<std::uint32_t>{3, 9, 12}}) {
            const std::vector<LaneJob> lanes = plan_lanes(LanePlanInput{modes, 44100, 4800, 448, jobs});
            SCOPED_TRACE(std::to_string(jobs) + " jobs, " + std::to_string(modes.size()) + " modes");
            ASSERT_FALSE(lanes.empty());
            if (jobs == 1) { EXPECT_EQ(lanes.size(), 1u); }
            EXPECT_LE(lanes.size(), jobs);
            const std::uint64_t windows = (4800 + 447) / 448 + 3;  // and past the expected end
            for (std::uint32_t mode : modes) {
                for (std::uint64_t w = 0; w < windows; ++w) {
                    int drawn = 0;
                    for (const LaneJob& lane : lanes) {
                        const bool has_mode = std::find(lane.modes.begin(), lane.modes.end(), mode) != lane.modes.end();
                        if (has_mode && lane.first_window <= w && w < lane.end_window) ++drawn;
                    }
                    ASSERT_EQ(drawn, 1) << "mode " << mode << ", window " << w;
                }
            }
        }
    }
}

// With threads to spare, the costliest family is split into stretches,
// the earlier ones longer since they push less audio.
TEST(LanePlan, SpareThreadsSplitTheCostliestFamilyEarlyStretchesLonger) {
    LanePlanInput input{all_modes(), 44100, 4800, 448, 8};
    const std::vector<LaneJob> lanes = plan_lanes(input);
    EXPECT_GT(lanes.size(), 3u);
    EXPECT_LE(lanes.size(), 8u);
    std::vector<const LaneJob*> traktor;
    for (const LaneJob& lane : lanes) {
        if (lane.modes == std::vector<std::uint32_t>{3, 4, 5, 6}) traktor.push_back(&lane);
    }
    // Traktor, drawing much more than it analyses, pays for a third stretch.
    ASSERT_EQ(traktor.size(), 3u);
    EXPECT_EQ(traktor.front()->first_window, 0u);
    // The last stretch runs to the end of the track's 11 windows.
    const auto length = [](const LaneJob& lane) { return std::min<std::uint64_t>(lane.end_window, 11) - lane.first_window; };
    for (std::size_t i = 1; i < traktor.size(); ++i) {
        EXPECT_EQ(traktor[i]->first_window, traktor[i - 1]->end_window);
        EXPECT_GE(length(*traktor[i - 1]), length(*traktor[i]));
    }
    EXPECT_EQ(traktor.back()->end_window, std::numeric_limits<std::uint64_t>::max());

    // Three threads: no stretch, and cheap families share lanes as long as
    // none takes longer than Traktor's.
    input.jobs = 3;
    const std::vector<LaneJob> three = plan_lanes(input);
    EXPECT_EQ(three.size(), 3u);
    for (const LaneJob& lane : three) {
        EXPECT_EQ(lane.first_window, 0u);
        EXPECT_EQ(lane.end_window, std::numeric_limits<std::uint64_t>::max());
    }
    input.jobs = 2;  // six families on two threads
    EXPECT_EQ(plan_lanes(input).size(), 2u);
}

namespace {

ColumnStrip strip_of(std::uint32_t height, const std::vector<std::vector<std::array<std::uint8_t, 4>>>& blocks) {
    ColumnStrip strip(height);
    for (const auto& columns : blocks) {
        const auto n = static_cast<std::uint32_t>(columns.size());
        PixelBlock block{strip.width(), n, n, {}};
        for (std::uint32_t y = 0; y < height; ++y) {
            for (const auto& p : columns) block.rgba.insert(block.rgba.end(), p.begin(), p.end());
        }
        strip.append(std::move(block));
    }
    return strip;
}

std::array<std::uint8_t, 4> at(const ColumnStrip& strip, std::uint64_t x) {
    const std::uint8_t* p = strip.pixel(x, 0);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(FitWidth, MergesByAlphaAndRepeatsWhenWidening) {
    // Two columns into one: a transparent neighbour does not darken the colour.
    const ColumnStrip merged = fit_width(strip_of(1, {{{200, 100, 0, 255}, {0, 0, 0, 0}}}), 1);
    ASSERT_EQ(merged.width(), 1u);
    EXPECT_EQ(at(merged, 0), (std::array<std::uint8_t, 4>{200, 100, 0, 128}));

    // Opaque columns average, rounding half up, across the blocks of windows.
    const ColumnStrip averaged =
        fit_width(strip_of(1, {{{10, 0, 255, 255}}, {{11, 0, 0, 255}, {0, 0, 0, 255}}, {{0, 0, 0, 255}}}), 2);
    EXPECT_EQ(at(averaged, 0)[0], 11);
    EXPECT_EQ(at(averaged, 0)[2], 128);
    EXPECT_EQ(at(averaged, 1)[0], 0);

    // Widening repeats each column in order.
    const ColumnStrip wide = fit_width(strip_of(1, {{{1, 0, 0, 255}, {2, 0, 0, 255}}}), 5);
    std::vector<int> reds;
    for (std::uint32_t x = 0; x < 5; ++x) reds.push_back(at(wide, x)[0]);
    EXPECT_EQ(reds, (std::vector<int>{1, 1, 1, 2, 2}));
}

// Fitting windows as they are drawn, in stretches that different lanes
// draw and merge in any order, gives the bytes of fitting the whole strip
// at once: each output column the alpha-weighted mean of its source span.
struct FitCase {
    const char* label;
    std::uint64_t source;
    std::uint32_t width;
    std::vector<std::uint64_t> window_ends;  // blocks of one lane end here
    std::vector<std::size_t> lane_starts;    // index of the window each further lane starts at
};

TEST(ColumnFit, WindowsFittedAsDrawnGiveTheWholeStripFitted) {
    const std::vector<FitCase> cases = {
        {"narrowing, spans across joins", 4802, 1800, {449, 898, 1347, 4802}, {2}},
        {"one output column per window and more", 1000, 3, {100, 200, 450, 700, 1000}, {1, 3}},
        {"span wider than a window", 90, 2, {10, 20, 30, 45, 60, 90}, {1, 2, 4}},
        {"widening repeats", 7, 20, {2, 5, 7}, {1}},
        {"same width", 64, 64, {30, 31, 64}, {}},
        {"one block, one lane", 333, 100, {333}, {}},
    };
    constexpr std::uint32_t kHeight = 3;
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A strip whose pixels differ from column to column and row to row,
        // some transparent.
        std::vector<PixelBlock> blocks;
        std::uint64_t begin = 0;
        for (const std::uint64_t end : c.window_ends) {
            const auto columns = static_cast<std::uint32_t>(end - begin);
            const std::uint32_t stride = columns + 4;  // overlap columns the fit must skip
            PixelBlock block{begin, columns, stride, PixelBytes(std::size_t{stride} * kHeight * 4, 0xee)};
            for (std::uint32_t y = 0; y < kHeight; ++y) {
                for (std::uint64_t x = begin; x < end; ++x) {
                    std::uint8_t* p = block.rgba.data() + (std::size_t{y} * stride + (x - begin)) * 4;
                    p[0] = static_cast<std::uint8_t>(x * 37 + y);
                    p[1] = static_cast<std::uint8_t>(x * x + 11 * y);
                    p[2] = static_cast<std::uint8_t>(255 - x);
                    p[3] = x % 7 == 3 ? 0 : static_cast<std::uint8_t>(x * 53 + y * 101);
                }
            }
            blocks.push_back(std::move(block));
            begin = end;
        }
        // The expected bytes, column by column.
        std::vector<std::uint8_t> expected(std::size_t{c.width} * kHeight * 4);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const ColumnSpan span = fit_span(x, c.source, c.width);
                std::uint64_t alpha = 0;
                std::uint64_t weighted[3] = {0, 0, 0};
                for (std::uint64_t s = span.first; s < span.end; ++s) {
                    const auto w = std::find_if(blocks.begin(), blocks.end(), [&](const PixelBlock& b) {
                        return s >= b.first_column && s < b.first_column + b.columns;
                    });
                    const std::uint8_t* p = w->rgba.data() + (std::size_t{y} * w->stride + (s - w->first_column)) * 4;
                    alpha += p[3];
                    for (int k = 0; k < 3; ++k) weighted[k] += std::uint64_t{p[k]} * p[3];
                }
                std::uint8_t* q = expected.data() + (std::size_t{y} * c.width + x) * 4;
                for (int k = 0; k < 3; ++k) q[k] = alpha == 0 ? 0 : (weighted[k] + alpha / 2) / alpha;
                q[3] = (alpha + (span.end - span.first) / 2) / (span.end - span.first);
            }
        }
        // Lanes of consecutive windows, merged last lane first.
        std::vector<ColumnFit> lanes;
        for (std::size_t w = 0; w < blocks.size(); ++w) {
            if (w == 0 || std::count(c.lane_starts.begin(), c.lane_starts.end(), w) > 0) {
                lanes.emplace_back(FitTarget{c.source, c.width}, kHeight);
            }
            lanes.back().add(blocks[w]);
        }
        for (std::size_t l = lanes.size() - 1; l > 0; --l) {
            if (l > 1) {
                EXPECT_FALSE(ColumnFit(lanes[l]).take().has_value()) << "lane " << l << " alone is a whole picture";
            }
            lanes[l - 1].merge(std::move(lanes[l]));
        }
        std::optional<ColumnStrip> fitted = lanes.front().take();
        ASSERT_TRUE(fitted.has_value());
        ASSERT_EQ(fitted->width(), c.width);
        std::vector<std::uint8_t> got(expected.size());
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            fitted->copy_row(y, std::span(got).subspan(std::size_t{y} * c.width * 4, std::size_t{c.width} * 4));
        }
        EXPECT_TRUE(got == expected);
        // The whole strip at once, as fit_width does, gives the same bytes.
        ColumnStrip strip(kHeight);
        for (PixelBlock& block : blocks) strip.append(std::move(block));
        const ColumnStrip direct = fit_width(strip, c.width);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            std::vector<std::uint8_t> row(std::size_t{c.width} * 4);
            direct.copy_row(y, row);
            EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.begin() + std::size_t{y} * c.width * 4)) << y;
        }
    }
}

// A track shorter than the fit expects leaves output columns without their
// sources: no picture comes out (the renderer draws the track again).
TEST(ColumnFit, AShortTrackGivesNoPicture) {
    ColumnFit fit(FitTarget{100, 30}, 1);
    fit.add(PixelBlock{0, 60, 60, PixelBytes(60 * 4, 255)});
    fit.add(PixelBlock{60, 39, 39, PixelBytes(39 * 4, 255)});
    EXPECT_FALSE(fit.take().has_value());
    ColumnFit longer(FitTarget{100, 30}, 1);
    longer.add(PixelBlock{0, 120, 120, PixelBytes(120 * 4, 255)});  // columns past the expected end are left out
    ASSERT_TRUE(longer.take().has_value());
}

TEST(ColumnStrip, RowsRunAcrossBlocksAndBlocksMustContinueThePicture) {
    const ColumnStrip strip = strip_of(2, {{{1, 0, 0, 255}}, {{2, 0, 0, 255}, {3, 0, 0, 255}}, {{4, 0, 0, 255}}});
    ASSERT_EQ(strip.width(), 4u);
    std::vector<std::uint8_t> row(4 * 4);
    strip.copy_row(1, row);
    EXPECT_EQ((std::vector<int>{row[0], row[4], row[8], row[12]}), (std::vector<int>{1, 2, 3, 4}));
    ColumnStrip gap(2);
    EXPECT_THROW(gap.append(PixelBlock{3, 1, 1, PixelBytes(8)}), std::logic_error);
    ColumnStrip narrow(2);
    EXPECT_THROW(narrow.append(PixelBlock{0, 2, 1, PixelBytes(8)}), std::logic_error);
    // A block keeps columns past its own (a render's overlap); rows skip them.
    ColumnStrip wide(1);
    wide.append(PixelBlock{0, 1, 3, PixelBytes{9, 0, 0, 255, 7, 7, 7, 7, 8, 8, 8, 8}});
    wide.append(PixelBlock{1, 1, 1, PixelBytes{5, 0, 0, 255}});
    std::vector<std::uint8_t> pair(8);
    wide.copy_row(0, pair);
    EXPECT_EQ((std::vector<int>{pair[0], pair[4]}), (std::vector<int>{9, 5}));
}

// A mode the engine refuses mid-run (here 10, once a block of three channels
// reached it) is reported with its status and keeps no picture; the lane
// goes on drawing its other modes.
TEST(LaneFailure, ARefusedModeIsReportedAndTheOthersDrawn) {
    auto lane = Lane::create(RenderSettings{44100, 80, 4, 200, {}}, LaneJob{{0, 10}});
    ASSERT_TRUE(lane.ok()) << lane.error();
    const std::vector<float> three(44100 * 3, 0.25f);
    ASSERT_TRUE(lane.value().push(three, 3).ok());
    ASSERT_TRUE(lane.value().finish(3).ok());
    const auto& outputs = lane.value().outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].status, 0);
    ASSERT_FALSE(outputs[0].blocks.empty());
    EXPECT_EQ(outputs[1].mode, 10u);
    EXPECT_EQ(outputs[1].status, -1);
    EXPECT_TRUE(outputs[1].blocks.empty());
}

// A budget of one picture: each mode gets its own pass over the file.
TEST(RenderJob, PassesOfOneModeEachGiveTheSamePictures) {
    ScratchDir dir;
    const auto input = dir / "passes.flac";
    write_audio(input, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Audio{44100, 2, kvtest::music_like(44100, 44100 * 2)});
    const Audio decoded = read_audio(input);
    Options options;
    options.inputs = {input.string()};
    options.zoom = 1;
    options.out_dir = (dir / "out").string();
    const std::uint64_t picture = track_columns(decoded.frames(), 44100, 1) * 250 * 4;

    RunResult run;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        Console console(false, false);
        run.exit_code = render_input(options, input.string(), console, picture, 2);
    }
    run.out = ::testing::internal::GetCapturedStdout();
    run.err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(run.err.find("in 13 passes"), std::string::npos) << run.err;
    expect_pictures_match(run, dir / "out", "passes.flac", decoded, 1, 250, all_modes());
}

}  // namespace
}  // namespace kvtools

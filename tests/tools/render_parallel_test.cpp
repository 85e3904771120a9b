// Threads change the time a run takes, never its files: lanes per family
// and stretches of windows on their own threads draw byte for byte what
// one lane draws alone.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "support/signals.h"
#include "tool_support.h"
#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/channel_mix.h"
#include "tools/offline_render/track_geometry.h"
#include "tools/offline_render/track_pass.h"

namespace kvtools {
namespace {

using namespace kelvane::render;


std::vector<LaneJob> by_family() {
    return {LaneJob{{0}}, LaneJob{{1}}, LaneJob{{2}}, LaneJob{{3, 4, 5, 6}}, LaneJob{{7, 8, 9}},
            LaneJob{{10, 11, 12}}};
}

// Traktor and Rekordbox in stretches of windows [0, 2), [2, 5), [5, 6) and
// [6, end), the others a lane each.
std::vector<LaneJob> in_stretches() {
    std::vector<LaneJob> lanes;
    for (const LaneJob& family : by_family()) {
        if (family.modes.front() != 3 && family.modes.front() != 7) {
            lanes.push_back(family);
            continue;
        }
        std::uint64_t first = 0;
        for (const std::uint64_t end : std::initializer_list<std::uint64_t>{2, 5, 6, std::numeric_limits<std::uint64_t>::max()}) {
            lanes.push_back(LaneJob{family.modes, first, end});
            first = end;
        }
    }
    return lanes;
}

struct Plan {
    const char* label;
    std::vector<LaneJob> lanes;
    bool threaded;
};

PassResult render(const Plan& plan, RenderSettings settings, AudioSource& source,
                  std::optional<std::uint64_t> read_ahead_bytes = std::nullopt) {
    auto mix = ChannelMix::plan(ChannelChoice{}, source.channels());
    std::atomic<std::uint64_t> analysed{0};
    PassSetup setup{settings, plan.lanes, plan.threaded, true};
    if (read_ahead_bytes) setup.read_ahead_bytes = *read_ahead_bytes;
    auto result = run_pass(source, mix.value(), setup, analysed);
    EXPECT_TRUE(result.ok()) << result.error();
    return std::move(result.value());
}

PassResult render(const Plan& plan, RenderSettings settings) {
    auto demo = make_demo_source(13.1);
    return render(plan, settings, *demo);
}

// The demo beat, reopened at a frame by further readers, the n-th of which
// lands shifts[n] frames after it, as a format that seeks inexactly may;
// its header may understate its length.
class Reopenable final : public AudioSource {
public:
    Reopenable(double seconds, std::vector<std::uint64_t> shifts, int& opened,
               std::optional<std::uint64_t> hint = std::nullopt)
        : seconds_(seconds), shifts_(std::move(shifts)), opened_(opened), hint_(hint), demo_(make_demo_source(seconds)) {}

    std::uint32_t rate() const override { return demo_->rate(); }
    std::uint32_t channels() const override { return demo_->channels(); }
    std::optional<std::uint64_t> frames_hint() const override { return hint_ ? hint_ : demo_->frames_hint(); }
    const std::string& label() const override { return demo_->label(); }
    Result<std::size_t> read(std::span<float> out) override { return demo_->read(out); }
    Status rewind() override { return demo_->rewind(); }

    std::unique_ptr<AudioSource> open_at(std::uint64_t frame) const override {
        const std::uint64_t shift = static_cast<std::size_t>(opened_) < shifts_.size() ? shifts_[opened_] : 0;
        ++opened_;
        auto reader = std::make_unique<Reopenable>(seconds_, std::vector<std::uint64_t>{}, opened_);
        std::vector<float> skipped((frame + shift) * channels());
        EXPECT_EQ(reader->read(skipped).value(), frame + shift);
        return reader;
    }

private:
    double seconds_;
    std::vector<std::uint64_t> shifts_;
    int& opened_;
    std::optional<std::uint64_t> hint_;
    std::unique_ptr<AudioSource> demo_;
};

std::vector<std::uint8_t> pixels_of(const ColumnStrip& strip) {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> row(strip.width() * 4);
    for (std::uint32_t y = 0; y < strip.height(); ++y) {
        strip.copy_row(y, row);
        all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

// `result` has every picture and the peaks of `alone`, pixel for pixel.
void expect_same_pass(const PassResult& result, const PassResult& alone, std::uint64_t columns) {
    ASSERT_EQ(result.pictures.size(), 13u);
    EXPECT_EQ(result.frames, alone.frames);
    for (std::size_t m = 0; m < 13; ++m) {
        ASSERT_EQ(result.pictures[m].mode, m);
        ASSERT_EQ(result.pictures[m].status, 0);
        ASSERT_EQ(result.pictures[m].strip.width(), columns) << "mode " << m;
        EXPECT_TRUE(pixels_of(result.pictures[m].strip) == pixels_of(alone.pictures[m].strip)) << "mode " << m;
    }
    const auto peaks = result.peaks->fitted(columns, 500);
    const auto expected = alone.peaks->fitted(columns, 500);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        ASSERT_EQ(peaks[i].min, expected[i].min) << i;
        ASSERT_EQ(peaks[i].max, expected[i].max) << i;
    }
}

// 13.1 s at zoom 1 in windows of 450 columns: seven windows, the last
// partial, so stretches end inside the track and one runs past its end.
TEST(ParallelLanes, FamiliesAndStretchesOnThreadsDrawWhatOneLaneDraws) {
    const RenderSettings settings{44100, 72, 1, 450, {}};
    const PassResult alone = render(Plan{"one lane", {LaneJob{all_modes()}}, false}, settings);
    ASSERT_EQ(alone.pictures.size(), 13u);
    const std::uint64_t columns = columns_for_frames(alone.frames, 44100, 1);
    ASSERT_EQ((columns + 449) / 450, 7u);
    for (const Plan& plan : {Plan{"one lane on a thread", {LaneJob{all_modes()}}, true},
                             Plan{"a lane per family", by_family(), true}, Plan{"stretches", in_stretches(), true}}) {
        SCOPED_TRACE(plan.label);
        expect_same_pass(render(plan, settings), alone, columns);
    }
}

// Lanes that fit each window into the picture as they draw it, in any plan,
// give the full-resolution pictures fitted afterwards, byte for byte: at
// a narrowing width whose spans cross the joins of windows and stretches,
// and a widening one.
TEST(ParallelLanes, PicturesFittedAsDrawnAreTheDrawnPicturesFitted) {
    const RenderSettings settings{44100, 72, 1, 450, {}};
    const PassResult alone = render(Plan{"one lane", {LaneJob{all_modes()}}, false}, settings);
    const std::uint64_t columns = columns_for_frames(alone.frames, 44100, 1);
    for (const std::uint32_t width : {700u, 4000u}) {
        RenderSettings fitting = settings;
        fitting.fit = FitTarget{columns, width};
        for (const Plan& plan : {Plan{"one lane", {LaneJob{all_modes()}}, false},
                                 Plan{"a lane per family", by_family(), true}, Plan{"stretches", in_stretches(), true}}) {
            SCOPED_TRACE(plan.label + std::string(" to ") + std::to_string(width));
            const PassResult fitted = render(plan, fitting);
            ASSERT_EQ(fitted.pictures.size(), 13u);
            for (std::size_t m = 0; m < 13; ++m) {
                ASSERT_EQ(fitted.pictures[m].fitted, fitting.fit) << "mode " << m;
                ASSERT_EQ(fitted.pictures[m].strip.width(), width) << "mode " << m;
                EXPECT_TRUE(pixels_of(fitted.pictures[m].strip) == pixels_of(fit_width(alone.pictures[m].strip, width)))
                    << "mode " << m;
            }
        }
    }
}

// With threads further readers decode later parts at the same time (the
// 13.1 s demo in four parts) and lanes read their blocks where they were
// decoded; a reader's frames are taken only where they are the previous
// reader's, bit for bit, and where they are not that one goes on alone.
// With a header that understates the length and little room to read ahead,
// the last reader decodes more than it holds room for: its slots are
// filled again only once every lane has let their blocks go.
TEST(ParallelLanes, FurtherReadersChangeNoPixel) {
    const RenderSettings settings{44100, 72, 1, 450, {}};
    const PassResult alone = render(Plan{"one lane", {LaneJob{all_modes()}}, false}, settings);
    const std::uint64_t columns = columns_for_frames(alone.frames, 44100, 1);
    struct Case {
        std::vector<std::uint64_t> shifts;
        std::optional<std::uint64_t> hint;
        std::optional<std::uint64_t> read_ahead_bytes;
    };
    constexpr std::uint64_t kBlockBytes = 16384 * 2 * sizeof(float);
    const std::vector<Case> cases = {{{0, 0, 0}, {}, {}},
                                     {{1, 0, 0}, {}, {}},
                                     {{3000, 3000, 3000}, {}, {}},
                                     {{0, 3000, 0}, {}, {}},
                                     {{0, 0, 1}, {}, {}},
                                     {{0, 0, 0}, 44100 * 12, 24 * kBlockBytes},
                                     {{0, 0, 3000}, 44100 * 12, 24 * kBlockBytes}};
    for (const Case& c : cases) {
        SCOPED_TRACE("readers land " + ::testing::PrintToString(c.shifts) + " frames late, header says " +
                     std::to_string(c.hint.value_or(0)) + " frames");
        int opened = 0;
        Reopenable source(13.1, c.shifts, opened, c.hint);
        // Stretches end early and leave blocks behind while others go on.
        for (const Plan& plan : {Plan{"a lane per family", by_family(), true}, Plan{"stretches", in_stretches(), true}}) {
            SCOPED_TRACE(plan.label);
            ASSERT_TRUE(source.rewind().ok());
            opened = 0;
            const PassResult result = render(plan, settings, source, c.read_ahead_bytes);
            EXPECT_EQ(opened, 3);
            expect_same_pass(result, alone, columns);
        }
    }
}

// A sink takes each picture as soon as its lanes are done, on whichever
// thread is free: every mode once, with the pixels one lane draws and the
// decoded length, never more at once than allowed; a sink that fails
// fails the pass.
TEST(ParallelLanes, SinkFinishesEveryPictureOnceAsOneLaneDrawsIt) {
    const RenderSettings settings{44100, 72, 1, 450, {}};
    const PassResult alone = render(Plan{"one lane", {LaneJob{all_modes()}}, false}, settings);
    ASSERT_EQ(alone.pictures.size(), 13u);
    auto mix = ChannelMix::plan(ChannelChoice{}, 2);
    for (const Plan& plan : {Plan{"one lane", {LaneJob{all_modes()}}, false},
                             Plan{"a lane per family", by_family(), true}, Plan{"stretches", in_stretches(), true}}) {
        SCOPED_TRACE(plan.label);
        std::mutex mutex;
        std::vector<int> calls(13, 0);
        std::vector<std::vector<std::uint8_t>> pixels(13);
        std::vector<std::uint64_t> frames(13, 0);
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        PassSetup setup{settings, plan.lanes, plan.threaded, false};
        setup.finishers = 2;
        setup.finish = [&](ModePicture& picture, std::uint64_t length) {
            const int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::vector<std::uint8_t> drawn = pixels_of(picture.strip);
            picture.strip = ColumnStrip(picture.strip.height());
            {
                std::lock_guard lock(mutex);
                ++calls.at(picture.mode);
                pixels[picture.mode] = std::move(drawn);
                frames[picture.mode] = length;
            }
            --running;
        };
        auto demo = make_demo_source(13.1);
        std::atomic<std::uint64_t> analysed{0};
        auto result = run_pass(*demo, mix.value(), setup, analysed);
        ASSERT_TRUE(result.ok()) << result.error();
        ASSERT_EQ(result.value().pictures.size(), 13u);
        EXPECT_LE(most.load(), 2);
        for (std::uint32_t m = 0; m < 13; ++m) {
            EXPECT_EQ(result.value().pictures[m].mode, m);
            EXPECT_EQ(result.value().pictures[m].status, 0);
            EXPECT_EQ(calls[m], 1) << "mode " << m;
            EXPECT_EQ(frames[m], alone.frames) << "mode " << m;
            EXPECT_TRUE(pixels[m] == pixels_of(alone.pictures[m].strip)) << "mode " << m;
        }

        setup.finish = [](ModePicture& picture, std::uint64_t) {
            if (picture.mode == 5) throw std::runtime_error("the disk is full");
        };
        auto failed = make_demo_source(13.1);
        auto failing = run_pass(*failed, mix.value(), setup, analysed);
        ASSERT_FALSE(failing.ok());
        EXPECT_EQ(failing.error(), "the disk is full");
    }
}

// The whole program with one thread and with eight (a lane per family,
// Traktor's in two stretches): the same files.
TEST(ParallelRun, JobsChangeNoByte) {
    ScratchDir dir;
    write_audio(dir / "song.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Audio{48000, 2, kvtest::music_like(48000, 48000 * 32)});
    for (const char* jobs : {"1", "8"}) {
        const RunResult run = run_render({(dir / "song.ogg").string(), "--jobs", jobs, "--mode", "0,3,4,9,12", "--peaks",
                                          "json,binary", "--out", (dir / jobs).string()});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    std::size_t compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "1")) {
        const std::string one = read_file(entry.path());
        EXPECT_FALSE(one.empty());
        EXPECT_TRUE(one == read_file(dir / "8" / entry.path().filename())) << entry.path().filename();
        ++compared;
    }
    EXPECT_EQ(compared, 7u);
}

}  // namespace
}  // namespace kvtools

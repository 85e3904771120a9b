/*
 * Takes one input from opening to its exit status. InputRun::prepare opens the source, checks its
 * rate, chooses modes, plans the channel mix, finds the frame count and builds the plan. It also
 * creates the output directory. run then drives a Progress line over every pass, and each pass
 * writes its pictures as their lanes finish. Peaks files are written after the last pass. finish
 * prints the summary and maps the counts to an exit code. combined_status merges the codes of
 * several inputs.
 */
#include "tools/offline_render/render_job.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/kv.h"
#include "engine/modes.h"
#include "tools/offline_render/atomic_file.h"
#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/channel_mix.h"
#include "tools/offline_render/mode_table.h"
#include "tools/offline_render/output_names.h"
#include "tools/offline_render/peaks_file.h"
#include "tools/offline_render/plan.h"
#include "tools/offline_render/png_writer.h"
#include "tools/offline_render/progress.h"
#include "tools/offline_render/track_geometry.h"
#include "tools/offline_render/track_pass.h"

namespace kelvane::render {
namespace {

// Fitted pictures held at once while the files are written.
constexpr std::uint64_t kWritingBudget = std::uint64_t{1} << 30;

// An empty input means the demo signal, kDefaultDemoSeconds long unless demo_seconds is set.
Result<std::unique_ptr<AudioSource>> open_source(const Options& options, const std::string& input) {
    if (input.empty()) return make_demo_source(options.demo_seconds.value_or(kDefaultDemoSeconds));
    if (input == kStandardInput) return open_standard_input();
    return open_audio_file(input);
}

// For example, 1 gives "1 picture" and 3 gives "3 pictures".
std::string count_text(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What became of one mode's picture.
struct Written {
    std::string error;  // empty when all went well
    std::optional<std::string> path;
    std::uint64_t width = 0;
    std::vector<std::optional<Rgb>> colours;
};

// One input from opening to its summary line.
class InputRun {
public:
    InputRun(const Options& options, const std::string& input, Console& console, std::uint32_t jobs)
        : options_(options),
          input_(input),
          console_(console),
          jobs_(jobs),
          base_(output_base(input)),
          peaks_(options.peaks_json || options.peaks_binary) {}

    // Progress is created only after prepare, so the notes printed by prepare come before the live
    // line. Its totals come from the finished plan.
    int run(std::uint64_t picture_budget) {
        if (Status s = prepare(picture_budget); !s.ok()) {
            console_.error(s.error());
            return kExitFailure;
        }
        Progress progress(console_, source_->label(), lane_work(), file_count());
        for (std::size_t pass = 0; pass < plan_->passes.size(); ++pass) {
            if (Status s = render_pass(pass, progress); !s.ok()) {
                console_.error(s.error());
                return kExitFailure;
            }
        }
        if (peaks_) write_peaks(progress);
        // The time is read before stop, so joining the drawer thread is not counted. The live line
        // is cleared before finish prints the summary.
        const double seconds = progress.seconds();
        progress.stop();
        return finish(seconds);
    }

private:
    std::string out(const std::string& name) const {
        return (std::filesystem::path(options_.out_dir) / name).string();
    }

    // Opens the input and plans its passes; notes what was chosen for it.
    Status prepare(std::uint64_t picture_budget) {
        auto opened = open_source(options_, input_);
        if (!opened.ok()) return Error{opened.error()};
        source_ = std::move(opened.value());
        const std::string& label = source_->label();
        rate_ = source_->rate();
        // The engine's mode status for mode 0 serves as the test of whether the rate is accepted
        // at all.
        if (kv_mode_status(rate_, 0) == kv::kUnavailable) {
            return Error{label + " has a sample rate of " + std::to_string(rate_) +
                         " Hz; the engine accepts " + std::to_string(kv::kMinRate) + " to " +
                         std::to_string(kv::kMaxRate) + " Hz"};
        }
        auto choice = choose_modes(options_, rate_);
        if (!choice.ok()) return Error{label + ": " + choice.error()};
        auto mix = ChannelMix::plan(options_.channels, source_->channels());
        if (!mix.ok()) return Error{label + ": " + mix.error()};
        mix_ = std::move(mix.value());
        for (const std::string& note : choice.value().notes) console_.note(label + ": " + note);
        if (!mix_->note().empty()) console_.note(label + ": " + mix_->note());
        modes_ = choice.value().modes;
        if (modes_.empty()) return Error{label + ": no mode can be drawn at " + std::to_string(rate_) + " Hz"};

        std::optional<std::uint64_t> frames = source_->frames_hint();
        // With no length from the header, the frames are counted with measure_frames before
        // planning, because the plan needs a length.
        if (!frames) {
            auto measured = measure_frames(*source_);
            if (!measured.ok()) return Error{measured.error()};
            frames = measured.value();
        }
        expected_frames_ = *frames;
        auto planned = make_plan(options_, *source_, expected_frames_, modes_, picture_budget, jobs_);
        if (!planned.ok()) return Error{planned.error()};
        plan_ = std::move(planned.value());

        std::error_code ec;
        std::filesystem::create_directories(options_.out_dir, ec);
        // The is_directory check also catches an existing path that is a plain file, where
        // create_directories reports no error.
        if (ec || !std::filesystem::is_directory(options_.out_dir)) {
            return Error{"cannot create the output directory '" + options_.out_dir + "'" +
                         (ec ? ": " + ec.message() : "")};
        }
        if (plan_->passes.size() > 1) {
            console_.note(label + ": " + std::to_string(modes_.size()) +
                          " pictures need more memory than one pass may hold: reading it in " +
                          std::to_string(plan_->passes.size()) + " passes");
        }
        return {};
    }

    std::uint64_t lane_work() const {
        std::uint64_t work = 0;
        for (const auto& lanes : plan_->passes) {
            // These are the units the analysed counter advances in, summed over every lane of
            // every pass.
            for (const LaneJob& lane : lanes) work += lane_frames(plan_->settings, lane, expected_frames_);
        }
        return work;
    }

    std::uint64_t file_count() const {
        // For example, PNGs for 5 modes plus both peaks formats make 7 files.
        return (options_.png ? modes_.size() : 0) + (options_.peaks_json ? 1 : 0) + (options_.peaks_binary ? 1 : 0);
    }

    // The width of the written pictures for a track of `frames`: a width
    // per second of audio follows the length that decoded.
    std::optional<std::uint32_t> picture_width(std::uint64_t frames) const {
        // With pixels_per_second the width follows the frame count. Otherwise it is the plan's
        // width, which is none when pictures are written as drawn.
        return options_.pixels_per_second ? fitted_width(options_, frames, rate_) : plan_->width;
    }

    // Draws the modes of one pass and writes their pictures, each as soon
    // as its lanes are done. Pictures fitted as they are drawn hold only
    // where the track has the expected length; where it has not (a file
    // that ends early, a length the container misstates), the pass is drawn
    // again keeping every window, and fitted from those.
    Status render_pass(std::size_t pass, Progress& progress) {
        RenderSettings settings = plan_->settings;
        // Each later pass rereads the input from the start, since the previous pass read it to the
        // end.
        if (pass > 0) {
            if (Status s = source_->rewind(); !s.ok()) return s;
        }
        while (true) {
            auto drawn = draw_pass(pass, settings, progress);
            if (!drawn.ok()) return Error{drawn.error()};
            // After a failed fit the loop clears settings.fit, and the second draw then returns
            // here. A pass is therefore drawn at most twice.
            if (drawn.value() || !settings.fit) return {};
            if (Status s = source_->rewind(); !s.ok()) return s;
            settings.fit.reset();
        }
    }

    // True once written; false when the pictures fitted as drawn do not
    // match the length that decoded (nothing is written then).
    Result<bool> draw_pass(std::size_t pass, const RenderSettings& settings, Progress& progress) {
        // The outcomes are indexed by mode number, so each mode's finisher writes only its own
        // slot.
        std::vector<Written> outcomes(kv::kModeCount);
        const std::uint64_t fitted_bytes =
            (std::uint64_t{picture_width(expected_frames_).value_or(0)} + 1) * plan_->settings.height * 4;
        // The peaks need one pass only: they are the same every time.
        PassSetup setup{settings, plan_->passes[pass], jobs_ > 1, peaks_ && pass == 0};
        std::atomic<bool> misfitted{false};
        // The callback runs for each mode and may run on several finishers at once, which is why
        // misfitted is atomic. A picture fitted during drawing is checked against the target
        // recomputed from the frames that actually decoded.
        setup.finish = [&](ModePicture& picture, std::uint64_t frames) {
            const std::optional<std::uint32_t> width = picture_width(frames);
            if (picture.fitted) {
                const FitTarget decoded{columns_for_frames(frames, rate_, settings.zoom), width.value_or(0)};
                if (*picture.fitted != decoded || picture.strip.width() != decoded.width) {
                    misfitted = true;
                    return;
                }
            }
            outcomes[picture.mode] = finish_picture(picture, width);
            // A PNG is counted as done only once its picture is finished.
            if (options_.png) progress.file_done();
        };
        // This is the number of pictures fitted at once within the 2^30-byte budget. With the
        // sizes above, 1,073,741,824 / 20,482,048 gives 52, which is then capped at jobs (8 jobs
        // give 8). There is always at least one.
        setup.finishers = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kWritingBudget / fitted_bytes, 1, jobs_));
        auto result = run_pass(*source_, *mix_, setup, progress.analysed());
        if (!result.ok()) return Error{source_->label() + ": " + result.error()};
        // Nothing from a misfitted draw is recorded; render_pass draws the pass again without
        // fitting.
        if (misfitted) return false;
        PassResult& r = result.value();
        ended_early_ = r.ended_early;
        decoded_frames_ = r.frames;
        width_ = picture_width(r.frames);

        for (const ModePicture& picture : r.pictures) {
            Written& w = outcomes[picture.mode];
            if (!w.error.empty()) {
                console_.error(w.error);
                ++failed_;
                continue;
            }
            if (w.path) {
                std::printf("%s\n", w.path->c_str());
                ++pictures_;
            }
            // This keeps the width of the last picture finished; write_peaks uses it for the
            // column count.
            picture_width_ = w.width;
            if (peaks_) colours_.push_back(ModeColours{picture.mode, std::move(w.colours)});
        }
        std::fflush(stdout);
        // Only pass 0 collects peaks, so later passes leave these columns alone.
        if (r.peaks) peak_columns_ = std::move(r.peaks);
        return true;
    }

    // Fits to `width` (none: as drawn), measures the colours of and writes
    // one mode's picture.
    Written finish_picture(ModePicture& picture, std::optional<std::uint32_t> width) const {
        Written written;
        if (picture.status != 0) {
            written.error = mode_name(picture.mode) + " failed: the engine returned status " +
                            std::to_string(picture.status) + " while rendering it";
            return written;
        }
        ColumnStrip fitted =
            width && !picture.fitted ? fit_width(picture.strip, *width) : std::move(picture.strip);
        picture.strip = ColumnStrip(fitted.height());  // the full-resolution one is no longer needed
        written.width = fitted.width();
        if (peaks_) {
            written.colours.resize(fitted.width());
            for (std::uint64_t x = 0; x < fitted.width(); ++x) written.colours[x] = column_colour(fitted, x);
        }
        if (options_.png) {
            const std::string path = out(picture_name(base_, picture.mode));
            if (Status s = write_png(path, fitted); !s.ok()) {
                written.error = s.error();
                return written;
            }
            written.path = path;
        }
        return written;
    }

    void write_peaks(Progress& progress) {
        const std::uint64_t engine_columns = columns_for_frames(decoded_frames_, rate_, plan_->settings.zoom);
        // The column count is the width of a finished picture if there is one, else the planned
        // written width, else the engine's own column count.
        const auto columns = static_cast<std::uint32_t>(
            picture_width_ != 0 ? picture_width_ : width_.value_or(static_cast<std::uint32_t>(engine_columns)));
        // Passes append colours in pass order, and the peaks data lists them by mode.
        std::sort(colours_.begin(), colours_.end(),
                  [](const ModeColours& a, const ModeColours& b) { return a.mode < b.mode; });
        const PeaksData data{base_,          rate_,   peak_columns_->channels(),
                             decoded_frames_, plan_->settings.zoom, engine_columns,
                             columns,         peak_columns_->fitted(engine_columns, columns), std::move(colours_)};
        for (const bool binary : {false, true}) {
            if (!(binary ? options_.peaks_binary : options_.peaks_json)) continue;
            const std::string path = out(peaks_name(base_, binary));
            Status s;
            if (binary) {
                const std::vector<std::uint8_t> bytes = peaks_binary(data);
                s = write_file(path, std::span(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            } else {
                s = write_file(path, peaks_json(data));
            }
            // The file is counted even when writing fails, so the progress line can still reach
            // 100%.
            progress.file_done();
            if (!s.ok()) {
                console_.error(s.error());
                ++failed_;
                continue;
            }
            std::printf("%s\n", path.c_str());
            ++peaks_files_;
        }
        std::fflush(stdout);
    }

    int finish(double seconds) {
        const std::string& label = source_->label();
        std::string summary = label + ": ";
        if (options_.png) summary += count_text(pictures_, "picture", "pictures");
        if (peaks_) {
            summary += std::string(options_.png ? " and " : "") + count_text(peaks_files_, "peaks file", "peaks files");
        }
        if (failed_ > 0) summary += ", " + std::to_string(failed_) + " failed";
        char timing[96];
        // For example, "'a.wav': 5 pictures and 1 peaks file in 2.0 s (4.5 s of audio)".
        std::snprintf(timing, sizeof timing, " in %.1f s (%s of audio)", seconds,
                      clock_text(static_cast<double>(decoded_frames_) / rate_).c_str());
        summary += timing;
        if (ended_early_) console_.warning(label + " ended early: " + *ended_early_ + "; drawn as far as it decoded");
        console_.summary(summary);

        // An input with no file written fails outright. Failed files come next, then an early end:
        // failures outrank an early end.
        if (pictures_ + peaks_files_ == 0) return kExitFailure;
        if (failed_ > 0) return kExitSomeFailed;
        return ended_early_ ? kExitEndedEarly : kExitOk;
    }

    const Options& options_;
    const std::string& input_;
    Console& console_;
    const std::uint32_t jobs_;
    const std::string base_;
    const bool peaks_;

    std::unique_ptr<AudioSource> source_;
    std::uint32_t rate_ = 0;
    std::optional<ChannelMix> mix_;
    std::vector<std::uint32_t> modes_;
    std::uint64_t expected_frames_ = 0;
    std::optional<Plan> plan_;

    // These fields are filled by the last draw_pass that completes and are read by write_peaks and
    // finish.
    std::optional<std::uint32_t> width_;  // of the written pictures; none: as drawn
    std::uint64_t decoded_frames_ = 0;
    std::optional<std::string> ended_early_;
    std::optional<PeakColumns> peak_columns_;
    std::vector<ModeColours> colours_;
    std::uint64_t picture_width_ = 0;
    std::size_t pictures_ = 0;
    std::size_t peaks_files_ = 0;
    std::size_t failed_ = 0;
};

}  // namespace

// The first code in the list that either side has wins. For example, (4, 3) gives 3 and (0, 0)
// gives 0.
int combined_status(int a, int b) {
    for (int status : {kExitFailure, kExitSomeFailed, kExitEndedEarly}) {
        if (a == status || b == status) return status;
    }
    return kExitOk;
}

int render_input(const Options& options, const std::string& input, Console& console, std::uint64_t picture_budget,
                 std::uint32_t jobs) {
    // The temporary InputRun holds references to options and input, which live for the whole call.
    return InputRun(options, input, console, jobs).run(picture_budget);
}

}  // namespace kelvane::render

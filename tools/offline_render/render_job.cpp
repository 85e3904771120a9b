#include "tools/offline_render/render_job.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "engine/kv.h"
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

constexpr std::int32_t kUnavailable = -2;
// Fitted pictures held at once while the files are written.
constexpr std::uint64_t kWritingBudget = std::uint64_t{1} << 30;

Result<std::unique_ptr<AudioSource>> open_source(const Options& options, const std::string& input) {
    if (input.empty()) return make_demo_source(options.demo_seconds.value_or(kDefaultDemoSeconds));
    if (input == kStandardInput) return open_standard_input();
    return open_audio_file(input);
}

// Runs `task(i)` for i in [0, count) on up to `jobs` threads.
template <class Task>
void parallel_for(std::size_t count, std::uint32_t jobs, Task task) {
    const std::size_t threads = std::min<std::size_t>(count, jobs);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) task(i);
        });
    }
    for (std::thread& thread : pool) thread.join();
}

// What became of one mode's picture.
struct Written {
    std::string error;  // empty when all went well
    std::optional<std::string> path;
    std::uint64_t width = 0;
    std::vector<std::optional<Rgb>> colours;
};

Written finish_picture(const Options& options, const std::string& path, ModePicture& picture,
                       std::optional<std::uint32_t> width, bool with_colours, bool multichannel) {
    Written written;
    if (picture.status != 0) {
        written.error = mode_name(picture.mode) + " failed: the engine returned status " +
                        std::to_string(picture.status) + " while rendering it";
        if (picture.mode >= 10 && multichannel) {
            written.error += " (modes 10 to 12 are drawn from mono or stereo input only)";
        }
        return written;
    }
    ColumnStrip fitted = width ? fit_width(picture.strip, *width) : std::move(picture.strip);
    picture.strip = ColumnStrip(fitted.height());  // the full-resolution one is no longer needed
    written.width = fitted.width();
    if (with_colours) {
        written.colours.resize(fitted.width());
        for (std::uint64_t x = 0; x < fitted.width(); ++x) written.colours[x] = column_colour(fitted, x);
    }
    if (options.png) {
        if (Status s = write_png(path, fitted); !s.ok()) {
            written.error = s.error();
            return written;
        }
        written.path = path;
    }
    return written;
}

Status write_bytes(const std::string& path, const void* data, std::size_t size) {
    auto file = AtomicFile::create(path);
    if (!file.ok()) return Error{file.error()};
    if (std::fwrite(data, 1, size, file.value().stream()) != size) {
        return Error{"cannot write '" + path + "': short write"};
    }
    return file.value().commit();
}

std::string count_text(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int combined_status(int a, int b) {
    for (int status : {kExitFailure, kExitSomeFailed, kExitEndedEarly}) {
        if (a == status || b == status) return status;
    }
    return kExitOk;
}

int render_input(const Options& options, const std::string& input, Console& console, std::uint64_t picture_budget,
                 std::uint32_t jobs) {
    auto opened = open_source(options, input);
    if (!opened.ok()) {
        console.error(opened.error());
        return kExitFailure;
    }
    AudioSource& source = *opened.value();
    const std::uint32_t rate = source.rate();
    if (kv_mode_status(rate, 0) == kUnavailable) {
        console.error(source.label() + " has a sample rate of " + std::to_string(rate) +
                      " Hz; the engine accepts 8000 to 96000 Hz");
        return kExitFailure;
    }
    auto choice = choose_modes(options, rate);
    if (!choice.ok()) {
        console.error(source.label() + ": " + choice.error());
        return kExitFailure;
    }
    auto mix = ChannelMix::plan(options.channels, source.channels());
    if (!mix.ok()) {
        console.error(source.label() + ": " + mix.error());
        return kExitFailure;
    }
    for (const std::string& note : choice.value().notes) console.note(source.label() + ": " + note);
    if (!mix.value().note().empty()) console.note(source.label() + ": " + mix.value().note());
    const std::vector<std::uint32_t>& modes = choice.value().modes;
    if (modes.empty()) {
        console.error(source.label() + ": no mode can be drawn at " + std::to_string(rate) + " Hz");
        return kExitFailure;
    }

    std::optional<std::uint64_t> frames = source.frames_hint();
    if (!frames) {
        auto measured = measure_frames(source);
        if (!measured.ok()) {
            console.error(measured.error());
            return kExitFailure;
        }
        frames = measured.value();
    }
    auto planned = make_plan(options, source, *frames, modes, picture_budget, jobs);
    if (!planned.ok()) {
        console.error(planned.error());
        return kExitFailure;
    }
    const Plan& plan = planned.value();
    std::error_code ec;
    std::filesystem::create_directories(options.out_dir, ec);
    if (ec || !std::filesystem::is_directory(options.out_dir)) {
        console.error("cannot create the output directory '" + options.out_dir + "'" +
                      (ec ? ": " + ec.message() : ""));
        return kExitFailure;
    }
    if (plan.passes.size() > 1) {
        console.note(source.label() + ": " + std::to_string(modes.size()) +
                     " pictures need more memory than one pass may hold: reading it in " +
                     std::to_string(plan.passes.size()) + " passes");
    }

    const std::string base = output_base(input);
    const auto out = [&](const std::string& name) { return (std::filesystem::path(options.out_dir) / name).string(); };
    const bool peaks = options.peaks_json || options.peaks_binary;
    std::uint64_t lane_work = 0;
    for (const auto& lanes : plan.passes) {
        for (const LaneSpec& lane : lanes) lane_work += lane_frames(plan.settings, lane, *frames);
    }
    const std::uint64_t files = (options.png ? modes.size() : 0) + (options.peaks_json ? 1 : 0) +
                                (options.peaks_binary ? 1 : 0);
    Progress progress(console, source.label(), lane_work, files);

    std::size_t written = 0;
    std::size_t failed = 0;
    std::uint64_t picture_width = 0;
    std::optional<PassResult> first_pass;
    std::vector<ModeColours> colours;
    std::optional<std::string> ended_early;
    for (std::size_t pass = 0; pass < plan.passes.size(); ++pass) {
        if (pass > 0) {
            if (Status s = source.rewind(); !s.ok()) {
                console.error(s.error());
                return kExitFailure;
            }
        }
        // The peaks need one pass only: they are the same every time.
        const PassSetup setup{plan.settings, plan.passes[pass], jobs > 1, peaks && pass == 0};
        auto result = run_pass(source, mix.value(), setup, progress.analysed());
        if (!result.ok()) {
            console.error(source.label() + ": " + result.error());
            return kExitFailure;
        }
        PassResult& r = result.value();
        ended_early = r.ended_early;
        // A fitted width per second of audio follows the length that decoded.
        const std::optional<std::uint32_t> width =
            options.pixels_per_second ? fitted_width(options, r.frames, rate) : plan.width;
        std::vector<Written> outcomes(r.pictures.size());
        const std::uint64_t fitted_bytes =
            std::uint64_t{width.value_or(0)} * plan.settings.height * 4 + plan.settings.height * 4;
        const auto writers = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kWritingBudget / fitted_bytes, 1, jobs));
        parallel_for(r.pictures.size(), writers, [&](std::size_t i) {
            outcomes[i] = finish_picture(options, out(picture_name(base, r.pictures[i].mode)), r.pictures[i], width,
                                         peaks, source.channels() > 2);
            if (options.png) progress.file_done();
        });
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            Written& w = outcomes[i];
            if (!w.error.empty()) {
                console.error(w.error);
                ++failed;
                continue;
            }
            if (w.path) {
                std::printf("%s\n", w.path->c_str());
                ++written;
            }
            picture_width = w.width;
            if (peaks) colours.push_back(ModeColours{r.pictures[i].mode, std::move(w.colours)});
        }
        std::fflush(stdout);
        if (!first_pass) {
            r.pictures.clear();
            first_pass = std::move(r);
        }
    }

    std::size_t peaks_files = 0;
    if (peaks) {
        const PassResult& r = *first_pass;
        const std::uint64_t engine_columns = columns_for_frames(r.frames, rate, plan.settings.zoom);
        const auto columns = static_cast<std::uint32_t>(
            picture_width != 0 ? picture_width : fitted_width(options, r.frames, rate).value_or(engine_columns));
        std::sort(colours.begin(), colours.end(),
                  [](const ModeColours& a, const ModeColours& b) { return a.mode < b.mode; });
        const PeaksData data{base, rate, r.peaks->channels(), r.frames, plan.settings.zoom, engine_columns, columns,
                             r.peaks->fitted(engine_columns, columns), std::move(colours)};
        for (const bool binary : {false, true}) {
            if (!(binary ? options.peaks_binary : options.peaks_json)) continue;
            const std::string path = out(peaks_name(base, binary));
            Status s;
            if (binary) {
                const std::vector<std::uint8_t> bytes = peaks_binary(data);
                s = write_bytes(path, bytes.data(), bytes.size());
            } else {
                const std::string text = peaks_json(data);
                s = write_bytes(path, text.data(), text.size());
            }
            progress.file_done();
            if (!s.ok()) {
                console.error(s.error());
                ++failed;
                continue;
            }
            std::printf("%s\n", path.c_str());
            ++peaks_files;
        }
        std::fflush(stdout);
    }

    const double seconds = progress.seconds();
    progress.stop();
    const std::uint64_t decoded = first_pass ? first_pass->frames : 0;
    std::string summary = source.label() + ": ";
    if (options.png) summary += count_text(written, "picture", "pictures");
    if (peaks) summary += std::string(options.png ? " and " : "") + count_text(peaks_files, "peaks file", "peaks files");
    if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
    char timing[96];
    std::snprintf(timing, sizeof timing, " in %.1f s (%s of audio)", seconds,
                  clock_text(static_cast<double>(decoded) / rate).c_str());
    summary += timing;
    if (ended_early) {
        console.warning(source.label() + " ended early: " + *ended_early + "; drawn as far as it decoded");
    }
    console.summary(summary);

    if (written + peaks_files == 0) return kExitFailure;
    if (failed > 0) return kExitSomeFailed;
    return ended_early ? kExitEndedEarly : kExitOk;
}

}  // namespace kelvane::render

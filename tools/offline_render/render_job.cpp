#include "tools/offline_render/render_job.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kv.h"
#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/plan.h"
#include "tools/offline_render/png_writer.h"
#include "tools/offline_render/progress.h"
#include "tools/offline_render/windowed_renderer.h"

namespace kelvane::render {
namespace {

constexpr const char* kProgram = "kelvane-render";
constexpr std::uint32_t kReadFrames = 4096;
constexpr double kProgressFromSeconds = 60.0;
constexpr std::int32_t kUnavailable = -2;

std::string picture_path(const Options& options, const AudioSource& source, std::uint32_t mode) {
    const std::filesystem::path file = source.name() + "-mode" + std::to_string(mode) + ".png";
    return (std::filesystem::path(options.out_dir) / file).string();
}

// Pushes the whole source once and renders the settings' modes.
Result<std::vector<ModePicture>> run_pass(AudioSource& source, const RenderSettings& settings,
                                          ProgressLine& progress) {
    auto renderer = WindowedRenderer::create(settings);
    if (!renderer.ok()) return Error{renderer.error()};
    WindowedRenderer& r = *renderer.value();
    const std::uint32_t channels = source.channels();
    std::vector<float> buffer(std::size_t{kReadFrames} * channels);
    while (r.any_mode_left()) {
        auto got = source.read(buffer);
        if (!got.ok()) return Error{got.error()};
        if (got.value() == 0) break;
        if (Status s = r.push(std::span(buffer).first(got.value() * channels), channels); !s.ok()) {
            return Error{s.error()};
        }
        progress.update(r.track_frames());
    }
    progress.finish();
    if (r.any_mode_left()) {
        if (Status s = r.finish(); !s.ok()) return Error{source.label() + ": " + s.error()};
    }
    return std::move(r.pictures());
}

struct Outcome {
    std::size_t written = 0;
    std::size_t failed = 0;
};

// Fits and writes the pictures of one pass.
Outcome write_pictures(const Options& options, const AudioSource& source, std::vector<ModePicture>& pictures) {
    Outcome outcome;
    for (ModePicture& picture : pictures) {
        if (!picture.image) {
            std::string message = "mode " + std::to_string(picture.mode) + " failed: the engine returned status " +
                                  std::to_string(picture.status) + " while rendering it";
            if (picture.mode >= 10 && source.channels() > 2) {
                message += " (modes 10 to 12 are drawn from mono or stereo input only)";
            }
            print_error(message);
            ++outcome.failed;
            continue;
        }
        if (options.width && *options.width != picture.image->width()) {
            picture.image = fit_width(*picture.image, *options.width);
        }
        const std::string path = picture_path(options, source, picture.mode);
        if (Status s = write_png(path, *picture.image); !s.ok()) {
            print_error(s.error());
            ++outcome.failed;
            continue;
        }
        ++outcome.written;
        std::printf("wrote %s (%llu x %u)\n", path.c_str(), static_cast<unsigned long long>(picture.image->width()),
                    picture.image->height());
        picture.image.reset();  // freed before the next one is fitted
    }
    std::fflush(stdout);
    return outcome;
}

Result<std::unique_ptr<AudioSource>> open_source(const Options& options) {
    if (!options.input) return make_demo_source(options.demo_seconds.value_or(kDefaultDemoSeconds));
    return open_audio_file(*options.input);
}

}  // namespace

void print_error(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

int render_job(const Options& options, std::uint64_t picture_budget) {
    auto opened = open_source(options);
    if (!opened.ok()) {
        print_error(opened.error());
        return kExitFailure;
    }
    AudioSource& source = *opened.value();
    const std::uint32_t rate = source.rate();
    if (kv_mode_status(rate, 0) == kUnavailable) {
        print_error(source.label() + " has a sample rate of " + std::to_string(rate) +
                    " Hz; the engine accepts 8000 to 96000 Hz");
        return kExitFailure;
    }
    auto choice = choose_modes(options, rate);
    if (!choice.ok()) {
        print_error(source.label() + ": " + choice.error());
        return kExitFailure;
    }
    for (const std::string& note : choice.value().notes) print_error("note: " + note);

    std::optional<std::uint64_t> frames = source.frames_hint();
    if (!frames) {
        auto measured = measure_frames(source);
        if (!measured.ok()) {
            print_error(measured.error());
            return kExitFailure;
        }
        frames = measured.value();
    }
    auto planned = make_plan(options, source, *frames, choice.value().modes, picture_budget);
    if (!planned.ok()) {
        print_error(planned.error());
        return kExitFailure;
    }
    const Plan& plan = planned.value();
    std::error_code ec;
    std::filesystem::create_directories(options.out_dir, ec);
    if (ec || !std::filesystem::is_directory(options.out_dir)) {
        print_error("cannot create the output directory '" + options.out_dir + "'" + (ec ? ": " + ec.message() : ""));
        return kExitFailure;
    }

    const std::vector<std::uint32_t>& modes = plan.settings.modes;
    const std::size_t passes = (modes.size() + plan.modes_per_pass - 1) / plan.modes_per_pass;
    const bool long_track = static_cast<double>(*frames) / rate >= kProgressFromSeconds;
    Outcome total;
    if (modes.empty()) print_error("no mode to render at " + std::to_string(rate) + " Hz");
    if (passes > 1) {
        print_error("note: " + std::to_string(modes.size()) + " pictures need more memory than one pass may hold: " +
                    "reading " + source.label() + " in " + std::to_string(passes) + " passes");
    }
    for (std::size_t pass = 0; pass < passes; ++pass) {
        if (pass > 0) {
            if (Status s = source.rewind(); !s.ok()) {
                print_error(s.error());
                return kExitFailure;
            }
        }
        RenderSettings settings = plan.settings;
        const std::size_t first = pass * plan.modes_per_pass;
        const std::size_t count = std::min(plan.modes_per_pass, modes.size() - first);
        settings.modes.assign(modes.begin() + static_cast<std::ptrdiff_t>(first),
                              modes.begin() + static_cast<std::ptrdiff_t>(first + count));
        std::string label = std::string(kProgram) + ": rendering " + source.label();
        if (passes > 1) label += " (pass " + std::to_string(pass + 1) + " of " + std::to_string(passes) + ")";
        ProgressLine progress(long_track, label, *frames, rate);
        auto pictures = run_pass(source, settings, progress);
        progress.finish();
        if (!pictures.ok()) {
            print_error(pictures.error());
            return kExitFailure;
        }
        const Outcome outcome = write_pictures(options, source, pictures.value());
        total.written += outcome.written;
        total.failed += outcome.failed;
    }
    if (total.written == 0) return kExitFailure;
    return total.failed == 0 ? kExitOk : kExitSomeFailed;
}

}  // namespace kelvane::render

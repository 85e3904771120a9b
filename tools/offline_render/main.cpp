// kelvane-render: renders a whole audio file, or the demo beat, into one
// PNG per engine mode.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "engine/kv.h"
#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/options.h"
#include "tools/offline_render/png_writer.h"
#include "tools/offline_render/progress.h"
#include "tools/offline_render/track_geometry.h"
#include "tools/offline_render/windowed_renderer.h"

namespace kelvane::render {
namespace {

constexpr const char* kProgram = "kelvane-render";
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr std::uint32_t kModeCount = 13;
constexpr std::uint32_t kReadFrames = 4096;
constexpr double kProgressFromSeconds = 60.0;
// Bytes of stitched pictures held at once; more modes go to further passes.
constexpr std::uint64_t kPictureBudget = std::uint64_t{2} << 30;
constexpr std::int32_t kUnavailable = -2;

void print_error(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

// The requested modes that the rate supports. Unsupported ones are an error
// when asked for by number and a note when "all" was asked for.
Result<std::vector<std::uint32_t>> choose_modes(const Options& options, std::uint32_t rate) {
    std::vector<std::uint32_t> chosen;
    std::vector<std::uint32_t> requested = options.modes;
    if (options.all_modes) {
        requested.clear();
        for (std::uint32_t mode = 0; mode < kModeCount; ++mode) requested.push_back(mode);
    }
    std::vector<std::uint32_t> refused;
    for (std::uint32_t mode : requested) {
        if (kv_mode_status(rate, mode) == 0) {
            chosen.push_back(mode);
        } else if (options.all_modes) {
            std::fprintf(stderr, "%s: note: mode %u skipped: not available at %u Hz\n", kProgram, mode, rate);
        } else {
            refused.push_back(mode);
        }
    }
    if (!refused.empty()) {
        std::string list;
        for (std::uint32_t mode : refused) list += (list.empty() ? "" : ", ") + std::to_string(mode);
        return Error{(refused.size() == 1 ? "mode " + list + " is" : "modes " + list + " are") +
                     " not available at " + std::to_string(rate) + " Hz"};
    }
    return chosen;
}

// With --width and no --zoom: the coarsest zoom that still has at least one
// column per output column, so the fitting only merges neighbours.
std::uint32_t choose_zoom(const Options& options, std::optional<std::uint64_t> frames, std::uint32_t rate) {
    if (options.zoom) return *options.zoom;
    if (!options.width) return kDefaultZoom;
    if (!frames) return 16;
    for (std::uint32_t zoom : {16u, 8u, 4u, 2u}) {
        if (columns_for_frames(*frames, rate, zoom) >= *options.width) return zoom;
    }
    return 1;
}

struct Plan {
    RenderSettings settings;
    std::size_t modes_per_pass = 1;
};

Result<Plan> make_plan(const Options& options, const AudioSource& source, std::vector<std::uint32_t> modes) {
    Plan plan;
    RenderSettings& s = plan.settings;
    s.rate = source.rate();
    s.height = options.height;
    s.zoom = choose_zoom(options, source.frames_hint(), s.rate);
    s.modes = std::move(modes);
    const std::uint64_t column_bytes = std::uint64_t{s.height} * 4;
    s.column_limit = std::min<std::uint64_t>(kMaxImageWidth, kPictureBudget / column_bytes);
    const auto hint = source.frames_hint();
    const std::uint64_t expected = hint ? columns_for_frames(*hint, s.rate, s.zoom) : s.column_limit;
    if (hint && expected > s.column_limit) {
        return Error{"the whole of " + source.label() + " at zoom " + std::to_string(s.zoom) + " takes " +
                     std::to_string(expected) + " columns, more than the " + std::to_string(s.column_limit) +
                     " that one picture can hold here; choose a larger --zoom" +
                     (options.width ? "" : " or a --width") + (s.height > kDefaultHeight ? " or a smaller --height" : "")};
    }
    s.expected_columns = expected;
    plan.modes_per_pass = std::max<std::uint64_t>(1, kPictureBudget / (std::max<std::uint64_t>(expected, 1) * column_bytes));
    return plan;
}

std::string picture_path(const Options& options, const AudioSource& source, std::uint32_t mode) {
    const std::filesystem::path file = source.name() + "-mode" + std::to_string(mode) + ".png";
    return (std::filesystem::path(options.out_dir) / file).string();
}

// Pushes the whole source once and renders the settings' modes.
Result<std::vector<ModePicture>> run_pass(AudioSource& source, const RenderSettings& settings, ProgressLine& progress) {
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

// Fits and writes the pictures of one pass; false when one failed.
bool write_pictures(const Options& options, const AudioSource& source, std::vector<ModePicture>& pictures) {
    bool all_written = true;
    for (ModePicture& picture : pictures) {
        if (!picture.image) {
            std::string message = "mode " + std::to_string(picture.mode) + " failed: the engine returned status " +
                                  std::to_string(picture.status) + " while rendering it";
            if (picture.mode >= 10 && source.channels() > 2) {
                message += " (modes 10 to 12 are drawn from mono or stereo input only)";
            }
            print_error(message);
            all_written = false;
            continue;
        }
        if (options.width && *options.width != picture.image->width()) {
            picture.image = fit_width(*picture.image, *options.width);
        }
        const TrackImage& image = *picture.image;
        const std::string path = picture_path(options, source, picture.mode);
        if (Status s = write_png(path, image); !s.ok()) {
            print_error(s.error());
            all_written = false;
            continue;
        }
        std::printf("wrote %s (%llu x %u)\n", path.c_str(), static_cast<unsigned long long>(image.width()),
                    image.height());
        picture.image.reset();  // free before the next picture is fitted
    }
    std::fflush(stdout);
    return all_written;
}

int run(const Options& options) {
    std::unique_ptr<AudioSource> source;
    if (options.input) {
        auto opened = open_audio_file(*options.input);
        if (!opened.ok()) {
            print_error(opened.error());
            return kExitFailure;
        }
        source = std::move(opened.value());
    } else {
        source = make_demo_source(options.demo_seconds.value_or(kDefaultDemoSeconds));
    }

    const std::uint32_t rate = source->rate();
    if (kv_mode_status(rate, 0) == kUnavailable) {
        print_error(source->label() + " has a sample rate of " + std::to_string(rate) +
                    " Hz; the engine accepts 8000 to 96000 Hz");
        return kExitFailure;
    }
    auto modes = choose_modes(options, rate);
    if (!modes.ok()) {
        print_error(source->label() + ": " + modes.error());
        return kExitFailure;
    }
    auto plan = make_plan(options, *source, modes.value());
    if (!plan.ok()) {
        print_error(plan.error());
        return kExitFailure;
    }
    std::error_code ec;
    std::filesystem::create_directories(options.out_dir, ec);
    if (ec || !std::filesystem::is_directory(options.out_dir)) {
        print_error("cannot create the output directory '" + options.out_dir + "'" +
                    (ec ? ": " + ec.message() : ""));
        return kExitFailure;
    }

    const auto hint = source->frames_hint();
    const bool long_track = !hint || static_cast<double>(*hint) / rate >= kProgressFromSeconds;
    const std::vector<std::uint32_t>& all = plan.value().settings.modes;
    const std::size_t per_pass = plan.value().modes_per_pass;
    const std::size_t passes = all.empty() ? 0 : (all.size() + per_pass - 1) / per_pass;
    bool all_written = true;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        if (pass > 0) {
            if (Status s = source->rewind(); !s.ok()) {
                print_error(s.error());
                return kExitFailure;
            }
        }
        RenderSettings settings = plan.value().settings;
        const auto first = all.begin() + static_cast<std::ptrdiff_t>(pass * per_pass);
        settings.modes.assign(first, first + static_cast<std::ptrdiff_t>(std::min(per_pass, all.size() - pass * per_pass)));
        std::string label = std::string(kProgram) + ": rendering " + source->label();
        if (passes > 1) label += " (pass " + std::to_string(pass + 1) + " of " + std::to_string(passes) + ")";
        ProgressLine progress(long_track, label, hint, rate);
        auto pictures = run_pass(*source, settings, progress);
        progress.finish();
        if (!pictures.ok()) {
            print_error(pictures.error());
            return kExitFailure;
        }
        all_written = write_pictures(options, *source, pictures.value()) && all_written;
    }
    if (passes == 0) print_error("no mode to render at " + std::to_string(rate) + " Hz");
    return all_written && passes > 0 ? kExitOk : kExitFailure;
}

}  // namespace
}  // namespace kelvane::render

int main(int argc, char** argv) {
    using namespace kelvane::render;
    auto options = parse_options(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (!options.ok()) {
        print_error(options.error());
        std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
        return kExitUsage;
    }
    if (options.value().help) {
        std::fputs(usage_text().c_str(), stdout);
        return kExitOk;
    }
    try {
        return run(options.value());
    } catch (const std::bad_alloc&) {
        print_error("out of memory");
    } catch (const std::exception& e) {
        print_error(e.what());
    }
    return kExitFailure;
}

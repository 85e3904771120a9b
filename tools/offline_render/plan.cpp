/*
 * Turns options and a source of known length into a Plan: choose_modes keeps the modes the engine
 * accepts at the rate, fitted_width and choose_zoom fix the picture geometry, and make_plan checks
 * the size against the memory budget and splits the modes into passes, each with the lanes
 * plan_lanes gives. measure_frames finds the length by decoding and leaves the source rewound for
 * the render.
 */
#include "tools/offline_render/plan.h"

#include <algorithm>
#include <cmath>

#include "engine/kv.h"
#include "tools/offline_render/lane_plan.h"
#include "tools/offline_render/mode_table.h"
#include "tools/offline_render/track_geometry.h"

namespace kelvane::render {
namespace {

// Frames per read in measure_frames; the buffer holds this many frames of every channel.
constexpr std::size_t kReadFrames = 16384;

}  // namespace

Result<ModeChoice> choose_modes(const Options& options, std::uint32_t rate) {
    ModeChoice choice;
    std::vector<std::uint32_t> requested = options.modes;
    if (options.all_modes) {
        // "All" replaces any listed modes with every mode from 0 to kModeCount - 1.
        requested.clear();
        for (std::uint32_t mode = 0; mode < kModeCount; ++mode) requested.push_back(mode);
    }
    std::vector<std::uint32_t> refused;
    for (std::uint32_t mode : requested) {
        // A zero status means the engine accepts this mode at this rate.
        if (kv_mode_status(rate, mode) == 0) {
            choice.modes.push_back(mode);
        } else if (options.all_modes) {
            choice.notes.push_back(mode_name(mode) + " skipped: it needs " + mode_rates_text(mode) + ", not " +
                                   std::to_string(rate) + " Hz");
        } else {
            refused.push_back(mode);
        }
    }
    // Every refused mode is named in one error, not just the first.
    if (!refused.empty()) {
        std::string list;
        for (std::uint32_t mode : refused) {
            list += (list.empty() ? "" : "; ") + mode_name(mode) + " needs " + mode_rates_text(mode);
        }
        return Error{(refused.size() == 1 ? "the requested mode is" : "the requested modes are") +
                     std::string(" not available at ") + std::to_string(rate) + " Hz: " + list};
    }
    return choice;
}

std::optional<std::uint32_t> fitted_width(const Options& options, std::uint64_t frames, std::uint32_t rate) {
    if (options.width) return options.width;
    if (options.pixels_per_second) {
        // 100 pixels per second over 441000 frames at 44100 Hz (10 s) gives 1000 columns; the
        // clamp keeps a very short track at one column at least.
        const double columns = std::round(*options.pixels_per_second * static_cast<double>(frames) / rate);
        return static_cast<std::uint32_t>(std::clamp<double>(columns, 1.0, static_cast<double>(kMaxImageWidth)));
    }
    // --zoom alone, with neither --width nor pixels per second, gives the full-resolution strip
    // and no fitted width.
    if (options.zoom) return std::nullopt;
    return kDefaultWidth;
}

std::uint32_t choose_zoom(const Options& options, std::optional<std::uint32_t> width, std::uint64_t frames,
                          std::uint32_t rate) {
    if (options.zoom) return *options.zoom;
    if (!width) return kDefaultZoom;
    // Tries the coarsest zoom first; if zoom 16 yields fewer columns than the width but 8 yields
    // enough, 8 is chosen, and 1 is the fallback even when it falls short.
    for (std::uint32_t zoom : {16u, 8u, 4u, 2u}) {
        if (columns_for_frames(frames, rate, zoom) >= *width) return zoom;
    }
    return 1;
}

Result<std::uint64_t> measure_frames(AudioSource& source) {
    std::vector<float> buffer(kReadFrames * source.channels());
    std::uint64_t frames = 0;
    while (true) {
        auto got = source.read(buffer);
        if (!got.ok()) return Error{got.error()};
        // A read of 0 frames marks the end of the source.
        if (got.value() == 0) break;
        frames += got.value();
    }
    // Rewound so the render that follows starts again at the first frame.
    if (Status s = source.rewind(); !s.ok()) return Error{s.error()};
    return frames;
}

Result<Plan> make_plan(const Options& options, const AudioSource& source, std::uint64_t frames,
                       const std::vector<std::uint32_t>& modes, std::uint64_t budget, std::uint32_t jobs) {
    Plan plan;
    RenderSettings& s = plan.settings;
    s.rate = source.rate();
    s.height = options.height;
    plan.width = fitted_width(options, frames, s.rate);
    // Checked on the unclamped product, since fitted_width clamps its result to kMaxImageWidth.
    if (options.pixels_per_second && *options.pixels_per_second * static_cast<double>(frames) / s.rate >
                                         static_cast<double>(kMaxImageWidth)) {
        return Error{source.label() + " at " + std::to_string(*options.pixels_per_second) +
                     " pixels per second would be wider than " + std::to_string(kMaxImageWidth) + " columns"};
    }
    s.zoom = choose_zoom(options, plan.width, frames, s.rate);
    s.window_columns = window_columns(s.rate, s.zoom, s.height);
    // Four bytes per pixel, one column being `height` pixels.
    const std::uint64_t column_bytes = std::uint64_t{s.height} * 4;
    // With the 2 GiB budget and height 250, each column takes 1000 bytes, so 2147483 columns fit,
    // clamped to 1000000.
    const std::uint64_t column_limit = std::clamp<std::uint64_t>(budget / column_bytes, 1, kMaxImageWidth);
    plan.expected_columns = columns_for_frames(frames, s.rate, s.zoom);
    if (plan.width) s.fit = FitTarget{plan.expected_columns, *plan.width};
    if (plan.expected_columns > column_limit) {
        return Error{source.label() + " at zoom " + std::to_string(s.zoom) + " needs " +
                     std::to_string(plan.expected_columns) + " columns, more than the " + std::to_string(column_limit) +
                     " that one picture of this height can hold; use a larger --zoom, a --width or a smaller --height"};
    }
    // Modes whose full-resolution pictures fit the budget together; 100000 columns of 1000 bytes
    // give 21 per pass under 2 GiB, never fewer than 1.
    const std::size_t per_pass = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, budget / (std::max<std::uint64_t>(plan.expected_columns, 1) * column_bytes)));
    // Consecutive slices of per_pass modes, each planned as its own pass with the same geometry
    // and thread count.
    for (std::size_t first = 0; first < modes.size(); first += per_pass) {
        LanePlanInput lanes;
        lanes.modes.assign(modes.begin() + static_cast<std::ptrdiff_t>(first),
                           modes.begin() + static_cast<std::ptrdiff_t>(std::min(modes.size(), first + per_pass)));
        lanes.rate = s.rate;
        lanes.expected_columns = plan.expected_columns;
        lanes.window_columns = s.window_columns;
        lanes.jobs = jobs;
        plan.passes.push_back(plan_lanes(lanes));
    }
    return plan;
}

}  // namespace kelvane::render

#include "tools/offline_render/plan.h"

#include <algorithm>

#include "engine/kv.h"
#include "tools/offline_render/track_geometry.h"

namespace kelvane::render {
namespace {

constexpr std::uint32_t kReadFrames = 4096;

}  // namespace

Result<ModeChoice> choose_modes(const Options& options, std::uint32_t rate) {
    ModeChoice choice;
    std::vector<std::uint32_t> requested = options.modes;
    if (options.all_modes) {
        requested.clear();
        for (std::uint32_t mode = 0; mode < kModeCount; ++mode) requested.push_back(mode);
    }
    std::vector<std::uint32_t> refused;
    for (std::uint32_t mode : requested) {
        if (kv_mode_status(rate, mode) == 0) {
            choice.modes.push_back(mode);
        } else if (options.all_modes) {
            choice.notes.push_back("mode " + std::to_string(mode) + " skipped: not available at " +
                                   std::to_string(rate) + " Hz");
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
    return choice;
}

std::uint32_t choose_zoom(const Options& options, std::uint64_t frames, std::uint32_t rate) {
    if (options.zoom) return *options.zoom;
    if (!options.width) return kDefaultZoom;
    for (std::uint32_t zoom : {16u, 8u, 4u, 2u}) {
        if (columns_for_frames(frames, rate, zoom) >= *options.width) return zoom;
    }
    return 1;
}

Result<std::uint64_t> measure_frames(AudioSource& source) {
    std::vector<float> buffer(std::size_t{kReadFrames} * source.channels());
    std::uint64_t frames = 0;
    while (true) {
        auto got = source.read(buffer);
        if (!got.ok()) return Error{got.error()};
        if (got.value() == 0) break;
        frames += got.value();
    }
    if (Status s = source.rewind(); !s.ok()) return Error{s.error()};
    return frames;
}

Result<Plan> make_plan(const Options& options, const AudioSource& source, std::uint64_t frames,
                       std::vector<std::uint32_t> modes, std::uint64_t budget) {
    Plan plan;
    RenderSettings& s = plan.settings;
    s.rate = source.rate();
    s.height = options.height;
    s.zoom = choose_zoom(options, frames, s.rate);
    s.modes = std::move(modes);
    const std::uint64_t column_bytes = std::uint64_t{s.height} * 4;
    s.column_limit = std::clamp<std::uint64_t>(budget / column_bytes, 1, kMaxImageWidth);
    const std::uint64_t expected = columns_for_frames(frames, s.rate, s.zoom);
    if (expected > s.column_limit) {
        return Error{source.label() + " at zoom " + std::to_string(s.zoom) + " needs " + std::to_string(expected) +
                     " columns, more than the " + std::to_string(s.column_limit) +
                     " that one picture of this height can hold; use a larger --zoom, a --width or a smaller --height"};
    }
    s.expected_columns = expected;
    plan.modes_per_pass = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, budget / (std::max<std::uint64_t>(expected, 1) * column_bytes)));
    return plan;
}

}  // namespace kelvane::render

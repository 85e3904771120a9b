#pragma once
// What one input renders: the modes, the zoom and width of the pictures,
// the windows, how many modes share a pass through the audio and the lanes
// of each pass.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/lane.h"
#include "tools/offline_render/options.h"
#include "tools/offline_render/result.h"

namespace kelvane::render {

// Bytes of full-resolution pictures held at once; more modes go to further passes.
constexpr std::uint64_t kPictureBudget = std::uint64_t{2} << 30;

struct ModeChoice {
    std::vector<std::uint32_t> modes;
    std::vector<std::string> notes;  // modes skipped from "all"
};

// The requested modes that the rate supports. Unsupported ones are an error
// when asked for by name or number and a note when "all" was asked for.
Result<ModeChoice> choose_modes(const Options& options, std::uint32_t rate);

// The width the whole track is fitted to; none for the full-resolution
// strip (--zoom alone).
std::optional<std::uint32_t> fitted_width(const Options& options, std::uint64_t frames, std::uint32_t rate);

// --zoom, or with a fitted width the coarsest zoom that still has at least
// one column per output column, so the fitting only merges neighbours.
std::uint32_t choose_zoom(const Options& options, std::optional<std::uint32_t> width, std::uint64_t frames,
                          std::uint32_t rate);

// The length of a source whose container does not state it: one decoding
// pass, then back to the start.
Result<std::uint64_t> measure_frames(AudioSource& source);

struct Plan {
    RenderSettings settings;
    std::optional<std::uint32_t> width;  // of the written pictures; none: as drawn
    std::uint64_t expected_columns = 0;
    std::vector<std::vector<LaneJob>> passes;  // the lanes of each pass
};

// `frames` is the expected length of the track (compressed formats may
// deliver a little more or less); `budget` bounds the bytes of pictures
// held at once; `jobs` the threads.
Result<Plan> make_plan(const Options& options, const AudioSource& source, std::uint64_t frames,
                       const std::vector<std::uint32_t>& modes, std::uint64_t budget, std::uint32_t jobs);

}  // namespace kelvane::render

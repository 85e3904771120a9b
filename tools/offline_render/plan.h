#pragma once
// What one run renders: the modes, the zoom, the memory of the pictures
// and how many modes share one pass through the audio.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/offline_render/audio_source.h"
#include "tools/offline_render/options.h"
#include "tools/offline_render/result.h"
#include "tools/offline_render/windowed_renderer.h"

namespace kelvane::render {

constexpr std::uint32_t kModeCount = 13;
// Bytes of stitched pictures held at once; more modes go to further passes.
constexpr std::uint64_t kPictureBudget = std::uint64_t{2} << 30;

struct ModeChoice {
    std::vector<std::uint32_t> modes;
    std::vector<std::string> notes;  // modes skipped from "all"
};

// The requested modes that the rate supports. Unsupported ones are an error
// when asked for by number and a note when "all" was asked for.
Result<ModeChoice> choose_modes(const Options& options, std::uint32_t rate);

// --zoom, or with --width the coarsest zoom that still has at least one
// column per output column, so the fitting only merges neighbours.
std::uint32_t choose_zoom(const Options& options, std::uint64_t frames, std::uint32_t rate);

// The length of a source whose container does not state it: one decoding
// pass, then back to the start.
Result<std::uint64_t> measure_frames(AudioSource& source);

struct Plan {
    RenderSettings settings;
    std::size_t modes_per_pass = 1;
};

// `frames` is the expected length of the track (compressed formats may
// deliver a little more or less); `budget` bounds the bytes of pictures
// held at once.
Result<Plan> make_plan(const Options& options, const AudioSource& source, std::uint64_t frames,
                       std::vector<std::uint32_t> modes, std::uint64_t budget);

}  // namespace kelvane::render

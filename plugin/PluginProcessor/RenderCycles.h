#pragma once
// Deep zoom: below one analysis row per column the lane shows the audio
// itself, the lowest and highest sample of every column as a bar, in the
// colours the current mode gives that moment. Render thread.
#include <cstdint>
#include <utility>
#include <vector>

#include "PluginProcessor/LaneRender.h"

namespace kelvane {

// Timeline samples [from, to) that are history frames from firstFrame on.
struct CycleStretch {
    std::int64_t from = 0, to = 0;
    std::uint64_t firstFrame = 0;
};

// Kept by the render loop and reused from frame to frame.
struct CycleBuffers {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges; // samples [first, end) of each image column
    std::vector<std::uint8_t> colours;                         // one-row columns the bars take their colours from
    std::vector<CycleStretch> stretches;                       // where the audio is, newest first
};

// The lane band at deep-zoom level params.deepZoom (1..4): each image column
// covers 1 / 2^level of an analysis row at 100 %. Transport-locked lanes are
// placed around the play position (or across a loop page) with the beat grid
// in `lock`; live lanes end with the newest audio at the right edge. 0, or an
// engine error from the colour render.
int renderCycles(LaneRender& lane, const ViewParams& params, std::uint8_t* pixels, LockView* lock,
                 const std::int64_t* position);

} // namespace kelvane

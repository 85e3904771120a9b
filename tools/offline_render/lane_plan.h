#pragma once
// How a run spreads over threads: one lane per family of the requested
// modes (each handle analysing only what its modes need), cheap families
// sharing a lane when threads are few, and the costliest split into
// stretches of windows when threads are left (a stretch analyses the track
// up to its end again: it costs processor time that only idle cores turn
// into speed). Every plan gives the same pictures; only the time differs.
#include <cstdint>
#include <vector>

#include "tools/offline_render/lane.h"

namespace kelvane::render {

struct LanePlanInput {
    std::vector<std::uint32_t> modes;
    std::uint32_t rate = 0;
    std::uint64_t expected_columns = 0;  // of the whole track
    std::uint32_t window_columns = 1;
    std::uint32_t jobs = 1;  // lanes at most
};

std::vector<LaneJob> plan_lanes(const LanePlanInput& input);

}  // namespace kelvane::render

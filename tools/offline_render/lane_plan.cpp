#include "tools/offline_render/lane_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

namespace kelvane::render {
namespace {

// Milliseconds per second of 44.1 kHz stereo music, measured with
// bench/offline_render/family_costs: analysis of the family, drawing of
// its first mode and of each further mode at the default picture size;
// and MiB a handle of the family holds (Traktor's cache of drawn columns
// apart: stretches split it between them).
struct FamilyCost {
    double analyse;
    double draw_first;
    double draw_more;
    double memory;
};
constexpr std::array<FamilyCost, kFamilyCount> kFamilyCosts = {{
    {0.53, 0.01, 0.0, 18.0},    // OG
    {0.49, 0.05, 0.0, 18.0},    // V1
    {0.24, 0.02, 0.0, 2.0},     // Modern
    {0.47, 1.1, 0.08, 25.0},    // Traktor: drawing rasterises each bucket, shared by its styles
    {0.56, 0.03, 0.02, 12.0},   // Rekordbox
    {0.89, 0.04, 0.035, 11.0},  // Expansion
}};
constexpr double kTraktorCacheMemory = 55.0;  // MiB for a 5-minute track at the default size
// Handles of all lanes together stay below this, so that a run at the
// default size stays well under 300 MiB with its pictures.
constexpr double kLaneMemoryBudget = 200.0;
// Decoding a compressed file costs about 1.3, shared by four readers: below
// this no lane needs to go, as none can run ahead of the audio.
constexpr double kDecodeCost = 0.35;
constexpr std::size_t kMaxStretches = 3;
// A further split must save this share of the lane's time.
constexpr double kWorthwhileSaving = 0.1;

struct Unit {
    std::vector<std::uint32_t> modes;
    double analyse = 0.0;  // per track
    double draw = 0.0;     // per track
    double memory = 0.0;   // per handle
    std::size_t stretches = 1;
    std::vector<double> bounds;  // stretches - 1 track shares, ascending
};

Unit unit_for(const std::vector<std::uint32_t>& modes) {
    Unit unit;
    unit.modes = modes;
    std::array<std::size_t, kFamilyCount> drawn{};
    for (std::uint32_t mode : modes) ++drawn[static_cast<std::size_t>(family_of(mode))];
    for (std::size_t f = 0; f < kFamilyCount; ++f) {
        if (drawn[f] == 0) continue;
        unit.analyse += kFamilyCosts[f].analyse;
        unit.draw += kFamilyCosts[f].draw_first + kFamilyCosts[f].draw_more * static_cast<double>(drawn[f] - 1);
        unit.memory += kFamilyCosts[f].memory;
    }
    return unit;
}

// Stretch i pushes the track up to its end a_i and draws from a_(i-1) to
// a_i: cost analyse * a_i + draw * (a_i - a_(i-1)). The bounds that give
// every stretch the same cost, and that cost.
double balance(double analyse, double draw, std::size_t stretches, std::vector<double>& bounds) {
    auto reach = [&](double cost, std::vector<double>* out) {
        double a = 0.0;
        for (std::size_t i = 0; i < stretches; ++i) {
            a = std::min(1.0, (cost + draw * a) / (analyse + draw));
            if (out != nullptr && i + 1 < stretches) out->push_back(a);
        }
        return a;
    };
    double low = 0.0;
    double high = analyse + draw;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2.0;
        (reach(mid, nullptr) >= 1.0 ? high : low) = mid;
    }
    bounds.clear();
    reach(high, &bounds);
    return high;
}

double unit_cost(const Unit& unit) {
    std::vector<double> ignored;
    return balance(unit.analyse, unit.draw, unit.stretches, ignored);
}

}  // namespace

std::vector<LaneJob> plan_lanes(const LanePlanInput& input) {
    if (input.modes.empty()) return {};
    if (input.jobs <= 1) return {LaneJob{input.modes}};

    std::vector<Unit> families;
    for (std::size_t f = 0; f < kFamilyCount; ++f) {
        std::vector<std::uint32_t> modes;
        for (std::uint32_t mode : input.modes) {
            if (static_cast<std::size_t>(family_of(mode)) == f) modes.push_back(mode);
        }
        if (!modes.empty()) families.push_back(unit_for(modes));
    }
    std::sort(families.begin(), families.end(),
              [](const Unit& a, const Unit& b) { return unit_cost(a) > unit_cost(b); });

    // Families share lanes where that keeps every lane within the costliest
    // family's time: fewer threads, no longer run. With fewer threads than
    // that needs, the least loaded lane takes the rest.
    const double capacity = unit_cost(families.front());
    std::vector<Unit> units;
    for (const Unit& family : families) {
        auto fits = std::find_if(units.begin(), units.end(), [&](const Unit& lane) {
            return unit_cost(lane) + unit_cost(family) <= capacity * (1.0 + 1e-9);
        });
        if (fits == units.end() && units.size() >= input.jobs) {
            fits = std::min_element(units.begin(), units.end(),
                                    [](const Unit& a, const Unit& b) { return unit_cost(a) < unit_cost(b); });
        }
        if (fits == units.end()) {
            units.push_back(family);
            continue;
        }
        std::vector<std::uint32_t> merged = fits->modes;
        merged.insert(merged.end(), family.modes.begin(), family.modes.end());
        std::sort(merged.begin(), merged.end());
        *fits = unit_for(merged);
    }

    // Threads left: the costliest lane gives up its cheapest family to a
    // lane of its own, or, holding one family, is split into stretches
    // while that pays and the memory allows.
    const std::uint64_t windows =
        std::max<std::uint64_t>(1, (input.expected_columns + input.window_columns - 1) / input.window_columns);
    double memory = 0.0;
    for (const Unit& family : families) memory += family.memory;
    if (std::any_of(input.modes.begin(), input.modes.end(),
                    [](std::uint32_t mode) { return family_of(mode) == Family::kTraktor; })) {
        memory += kTraktorCacheMemory;
    }
    std::size_t lanes = units.size();
    while (lanes < input.jobs) {
        auto costliest = std::max_element(units.begin(), units.end(),
                                          [](const Unit& a, const Unit& b) { return unit_cost(a) < unit_cost(b); });
        const auto held = std::find_if(families.rbegin(), families.rend(), [&](const Unit& family) {
            return family.modes.size() < costliest->modes.size() &&
                   std::includes(costliest->modes.begin(), costliest->modes.end(), family.modes.begin(),
                                 family.modes.end());
        });
        if (held != families.rend()) {
            std::vector<std::uint32_t> rest;
            std::set_difference(costliest->modes.begin(), costliest->modes.end(), held->modes.begin(),
                                held->modes.end(), std::back_inserter(rest));
            *costliest = unit_for(rest);
            units.push_back(*held);
            ++lanes;
            continue;
        }
        const double now = unit_cost(*costliest);
        Unit split = *costliest;
        ++split.stretches;
        if (now <= kDecodeCost || split.stretches > kMaxStretches ||
            split.stretches > windows || memory + split.memory > kLaneMemoryBudget ||
            unit_cost(split) > now * (1.0 - kWorthwhileSaving)) {
            break;
        }
        memory += split.memory;
        *costliest = split;
        ++lanes;
    }

    std::vector<LaneJob> plan;
    for (Unit& unit : units) {
        balance(unit.analyse, unit.draw, unit.stretches, unit.bounds);
        std::uint64_t first = 0;
        for (std::size_t i = 0; i < unit.stretches; ++i) {
            std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
            if (i + 1 < unit.stretches) {
                const auto share = static_cast<std::uint64_t>(std::llround(unit.bounds[i] * static_cast<double>(windows)));
                end = std::clamp<std::uint64_t>(share, first + 1, windows - (unit.stretches - 1 - i));
            }
            plan.push_back(LaneJob{unit.modes, first, end});
            first = end;
        }
    }
    return plan;
}

}  // namespace kelvane::render

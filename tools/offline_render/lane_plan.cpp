#include "tools/offline_render/lane_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kelvane::render {
namespace {

// Milliseconds per second of 44.1 kHz stereo music, measured with
// bench/offline_render: analysis of the family, drawing of its first mode
// and of each further mode.
struct FamilyCost {
    double analyse;
    double draw_first;
    double draw_more;
};
constexpr std::array<FamilyCost, kFamilyCount> kFamilyCosts = {{
    {1.6, 0.02, 0.0},   // OG
    {1.5, 0.03, 0.0},   // V1
    {0.7, 0.02, 0.0},   // Modern
    {3.4, 3.4, 0.1},    // Traktor: drawing rasterises every bucket once, shared by its styles
    {1.5, 0.1, 0.1},    // Rekordbox
    {2.4, 0.1, 0.1},    // Expansion
}};
constexpr std::size_t kMaxStretches = 4;
// A further split must save this share of the lane's time.
constexpr double kWorthwhileSaving = 0.1;

struct Unit {
    std::vector<std::uint32_t> modes;
    double analyse = 0.0;  // per track
    double draw = 0.0;     // per track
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

std::vector<LaneSpec> plan_lanes(const LanePlanInput& input) {
    if (input.modes.empty()) return {};
    if (input.jobs <= 1) return {LaneSpec{input.modes}};

    std::vector<Unit> units;
    for (std::size_t f = 0; f < kFamilyCount; ++f) {
        std::vector<std::uint32_t> modes;
        for (std::uint32_t mode : input.modes) {
            if (static_cast<std::size_t>(family_of(mode)) == f) modes.push_back(mode);
        }
        if (!modes.empty()) units.push_back(unit_for(modes));
    }
    // Fewer threads than families: the two cheapest share a lane.
    while (units.size() > input.jobs) {
        std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return unit_cost(a) < unit_cost(b); });
        std::vector<std::uint32_t> merged = units[0].modes;
        merged.insert(merged.end(), units[1].modes.begin(), units[1].modes.end());
        std::sort(merged.begin(), merged.end());
        units.erase(units.begin(), units.begin() + 2);
        units.push_back(unit_for(merged));
    }
    // Threads left: split the costliest lane into stretches while it pays.
    const std::uint64_t windows =
        std::max<std::uint64_t>(1, (input.expected_columns + input.window_columns - 1) / input.window_columns);
    std::size_t lanes = units.size();
    while (lanes < input.jobs) {
        auto costliest = std::max_element(units.begin(), units.end(),
                                          [](const Unit& a, const Unit& b) { return unit_cost(a) < unit_cost(b); });
        const double now = unit_cost(*costliest);
        Unit split = *costliest;
        ++split.stretches;
        if (split.stretches > kMaxStretches || split.stretches > windows ||
            unit_cost(split) > now * (1.0 - kWorthwhileSaving)) {
            break;
        }
        *costliest = split;
        ++lanes;
    }

    std::vector<LaneSpec> plan;
    for (Unit& unit : units) {
        balance(unit.analyse, unit.draw, unit.stretches, unit.bounds);
        std::uint64_t first = 0;
        for (std::size_t i = 0; i < unit.stretches; ++i) {
            std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
            if (i + 1 < unit.stretches) {
                const auto share = static_cast<std::uint64_t>(std::llround(unit.bounds[i] * static_cast<double>(windows)));
                end = std::clamp<std::uint64_t>(share, first + 1, windows - (unit.stretches - 1 - i));
            }
            plan.push_back(LaneSpec{unit.modes, first, end});
            first = end;
        }
    }
    return plan;
}

}  // namespace kelvane::render

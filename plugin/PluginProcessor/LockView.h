#pragma once
// Where a frame sits on the timeline: the play position and the beat grid.
#include <array>
#include <cstdint>
#include <string>

namespace kelvane {

struct LockView {
    bool active = false;  // placed on a timeline; the fields below are valid
    bool grid = false;    // beat information valid: the view may draw the grid
    int width = 0;        // pixels of the image this geometry refers to
    int playheadX = 0;    // column of the play position, image pixels
    int beatsPerBar = 4;  // time-signature numerator
    int laneCount = 0;    // 0 without stacking, else lanes including the own one
    std::array<std::string, 8> laneNames{}; // top to bottom
    std::int64_t playheadColumn = 0; // absolute column on the analysis grid
    std::int64_t position = 0;       // timeline samples shown at the play position
    double samplesPerColumn = 0.0;
    double pixelsPerBeat = 0.0;
    double beatAtPlayhead = 0.0;     // in units of the time signature's denominator

    bool operator==(const LockView&) const = default; // doubles compared exactly
};

} // namespace kelvane

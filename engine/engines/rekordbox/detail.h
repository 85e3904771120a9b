#pragma once
// BLUE and RGB as shapes: one centred bar per request column, its height
// from the real audio extent (or the entry heights before any signal), its
// colour pooled from the 150-per-second history.
#include <cstdint>
#include <vector>

#include "engine/engines/rekordbox/shape.h"
#include "engine/engines/rekordbox/sources.h"

namespace kv::rekordbox {

struct DetailRequest {
    float start;            // seconds at the left edge
    float span;             // seconds covered by all columns
    std::uint32_t columns;
    double scale;           // display height in scale units
};

// Replaces `shapes` with the shapes of `request` (columns without data get
// none). style: kBlueStyle or kRgbStyle.
void detail_source(const DetailSource& detail, int style, const PcmSource& pcm, const DetailRequest& request,
                   std::vector<Shape>& shapes);

}  // namespace kv::rekordbox

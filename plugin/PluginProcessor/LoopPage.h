#pragma once
// Bar-aligned loop pages: how long a page is, the zoom, deep zoom and speed
// that make one page fill the image, and where the page holding a position
// starts. Render thread; plain functions of the transport snapshot.
#include <cstdint>

#include "PluginProcessor/TransportSnapshot.h"

namespace kelvane {

struct LoopPage {
    double pageBeats = 0.0; // page length in beats of the time signature; 0: no page in force
    int zoomIndex = 0;      // 0..4: 2^zoomIndex analysis rows per column
    int deepZoom = 0;       // 0..4
    int speedPct = 100;     // 50..200

    bool active() const noexcept { return pageBeats > 0.0; }
};

// The page in force for one frame. Without loop mode, transport sync and
// valid beats, the user's zoom, deep zoom and speed pass through unchanged
// (pageBeats 0); with them, they are replaced for this frame only.
LoopPage deriveLoopPage(const TransportSnapshot& transport, double sampleRate, bool loopMode, bool transportSync,
                        int width, int zoomIndex, int deepZoom, int speedPct) noexcept;

// Timeline position (samples) of the start of the page holding `position`.
// Pages start at multiples of pageBeats counted from the host's quarter-note
// 0; a position exactly on a page start belongs to that page. Without a page
// or a tempo the position is returned as it is.
std::int64_t pageStart(const TransportSnapshot& transport, double sampleRate, double pageBeats,
                       std::int64_t position) noexcept;

} // namespace kelvane

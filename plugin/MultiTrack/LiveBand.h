#pragma once
// A lane band drawn live (the newest audio at the right edge, scroll speed
// 100) without rendering its whole width every frame: the last band moves
// left by the columns the engine added and only the newest columns are
// rendered again. In the modes whose columns never change once they are
// older than the newest few, that is exactly what a full live render
// draws; every other case (those modes, a band that reaches the oldest
// audio the engine keeps, another engine, size or mode) renders in full.
// Render thread of the subscribing instance only.
#include <cstdint>
#include <vector>

#include "engine/kv.h"

namespace kelvane {

class LiveBand {
public:
    // Columns of a live render that may still change as audio arrives.
    static constexpr int kUnsettledColumns = 66;

    // True for the modes whose older columns stay as they were drawn.
    static bool settlesColumns(int mode) noexcept;

    // Draws the live band as kv_render with position -1 and the band's
    // height as display scale would: 0 or the engine's error. `info` is the
    // render's (the right-edge frame as a full render reports it).
    int render(KvProcessor* engine, double sampleRate, int mode, int rowsPerColumn, int width, int height,
               std::uint8_t* pixels, KvRenderInfo& info);

    // Forgets the last band: the next render is a full one.
    void forget() noexcept { valid = false; }

    // Renders that moved the last band along instead of rendering in full.
    std::uint64_t movedRenders() const noexcept { return moved; }

    // Successful renders so far, and what the last one did: moved the band
    // before it `lastShift()` columns left and drew the newest
    // `lastRedrawn()` again (both 0 after a render in full).
    std::uint64_t renders() const noexcept { return count; }
    int lastShift() const noexcept { return shiftedBy; }
    int lastRedrawn() const noexcept { return redrawnColumns; }

private:
    int renderFull(KvProcessor* engine, int mode, int rowsPerColumn, int width, int height, std::uint8_t* pixels,
                   KvRenderInfo& info);

    bool valid = false;
    KvProcessor* engine = nullptr;
    int mode = -1, rowsPerColumn = 0, width = 0, height = 0;
    std::int64_t firstColumn = 0;    // engine column at the band's left edge
    std::uint64_t totalFrames = 0;   // the engine's frames at the last render
    // The last band, width x height RGBA, as a ring of columns: display
    // column x sits in column (ring + x) % width; moving along turns the ring.
    std::vector<std::uint8_t> band;
    int ring = 0;
    std::vector<std::uint8_t> newest; // the columns rendered again
    std::uint64_t moved = 0;
    std::uint64_t count = 0;
    int shiftedBy = 0, redrawnColumns = 0;
};

// A live band's render as a frame shows it: the band and its render count
// then (no band: the frame's band was drawn otherwise).
struct LiveBandRender {
    const LiveBand* band = nullptr;
    std::uint64_t render = 0;
};

} // namespace kelvane

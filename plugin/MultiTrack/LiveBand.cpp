/*
 * Keeps the last live band as a ring of columns, so a live render at scroll speed 100 renders only
 * the newest columns again. render first checks that engine, mode, rows, size and a positive
 * samples-per-column match the kept band and that the engine's frame count has not gone back;
 * otherwise renderFull draws the whole width and keeps it only when it succeeded in a settling
 * mode. On the moving path the newest columns are rendered into `newest`, the ring turns by the
 * shift, and each row is written both to the caller's pixels and back into the ring.
 */
#include "MultiTrack/LiveBand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PluginProcessor/LaneRender.h"

namespace kelvane {
namespace {

// Fields in order: mode, width, height, rows per column, the height again as the display scale,
// and position -1 for the newest audio at the right edge.
KvRenderRequest liveRequest(int mode, int width, int height, int rowsPerColumn) noexcept {
    return {static_cast<std::uint32_t>(mode), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
            static_cast<std::uint32_t>(rowsPerColumn), static_cast<double>(height), -1};
}

} // namespace

bool LiveBand::settlesColumns(int mode) noexcept {
    // Modes 7, 8 and 10 scale every column by what the whole window holds.
    return mode != 7 && mode != 8 && mode != 10;
}

int LiveBand::renderFull(KvProcessor* e, int m, int rows, int w, int h, std::uint8_t* pixels, KvRenderInfo& info) {
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    const KvRenderRequest request = liveRequest(m, w, h, rows);
    const int result = kv_render(e, &request, pixels, bytes, &info);
    // A failed render, or one in a mode whose columns rescale, leaves the band invalid so the next
    // call renders in full; any successful render still counts.
    valid = result == 0 && settlesColumns(m);
    if (result == 0) {
        ++count;
        shiftedBy = redrawnColumns = 0;
    }
    if (!valid) return result;
    // Only a kept render becomes the band, with ring 0 because display column x then sits in ring
    // column x.
    band.assign(pixels, pixels + bytes);
    ring = 0;
    engine = e;
    mode = m;
    rowsPerColumn = rows;
    width = w;
    height = h;
    firstColumn = info.first_column;
    totalFrames = info.total_frames;
    return 0;
}

int LiveBand::render(KvProcessor* e, double sampleRate, int m, int rows, int w, int h, std::uint8_t* pixels,
                     KvRenderInfo& info) {
    KvStats stats{};
    const double spc = samplesPerColumn(sampleRate, m, rows);
    const bool same = valid && e == engine && m == mode && rows == rowsPerColumn && w == width && h == height &&
                      spc > 0.0 && kv_stats(e, &stats) == 0 && stats.total_frames >= totalFrames;
    if (!same) return renderFull(e, m, rows, w, h, pixels, info);

    // The newest columns, as many as may have changed or arrived.
    const auto added = static_cast<int>(std::ceil(static_cast<double>(stats.total_frames - totalFrames) / spc)) + 1;
    const int redrawn = std::min(w, added + kUnsettledColumns);
    newest.resize(static_cast<std::size_t>(redrawn) * static_cast<std::size_t>(h) * 4);
    const KvRenderRequest request = liveRequest(m, redrawn, h, rows);
    KvRenderInfo narrow{};
    if (const int result = kv_render(e, &request, newest.data(), newest.size(), &narrow); result != 0) {
        valid = false;
        return result;
    }
    // The narrow render's left edge lies `redrawn` columns from the right edge, so the full band's
    // left edge is w - redrawn columns earlier. For example, w 800, redrawn 71 and narrow first
    // column 1000 give 271.
    const std::int64_t first = narrow.first_column + redrawn - w;
    const std::int64_t shift = first - firstColumn;
    // Columns at the oldest edge change as audio leaves the engine.
    const auto oldest = static_cast<std::int64_t>(std::ceil(static_cast<double>(stats.oldest_frame) / spc));
    // When the engine has dropped old audio and the band's left edge is within one column of the
    // oldest one, those columns may differ from what was kept.
    const bool reachesOldest = stats.oldest_frame > 0 && first <= oldest + 1;
    // Kept display columns 0..w-redrawn-1 come from old columns shift and onward, and must avoid
    // the old band's last 66 unsettled columns. That holds only while shift <= redrawn - 66, and a
    // negative shift means the band went back.
    if (shift < 0 || shift > redrawn - kUnsettledColumns || reachesOldest)
        return renderFull(e, m, rows, w, h, pixels, info);

    // The ring turns by the shift; the kept columns go out as they are and
    // the newest ones both out and into the ring.
    ring = static_cast<int>((ring + shift) % w);
    const int kept = w - redrawn;
    const int newestAt = (ring + kept) % w; // ring column of the first newest one
    // Head counts split a run where it wraps past the ring's end. For example, w 800, ring 750 and
    // redrawn 71 give kept 729, keptHead 50, newestAt 679 and newestHead 71.
    const int newestHead = std::min(redrawn, w - newestAt);
    const int keptHead = std::min(kept, w - ring);
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
    const auto bytes = [](int columns) { return static_cast<std::size_t>(columns) * 4; };
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = band.data() + static_cast<std::size_t>(y) * rowBytes;
        std::uint8_t* out = pixels + static_cast<std::size_t>(y) * rowBytes;
        const std::uint8_t* fresh = newest.data() + static_cast<std::size_t>(y) * bytes(redrawn);
        // The first two copies unwrap the kept columns, and the third appends the newest ones. The
        // last two overwrite the ring slots of the columns that scrolled out, wrapping at the
        // ring's end.
        std::memcpy(out, row + bytes(ring), bytes(keptHead));
        std::memcpy(out + bytes(keptHead), row, bytes(kept - keptHead));
        std::memcpy(out + bytes(kept), fresh, bytes(redrawn));
        std::memcpy(row + bytes(newestAt), fresh, bytes(newestHead));
        std::memcpy(row, fresh + bytes(newestHead), bytes(redrawn - newestHead));
    }
    firstColumn = first;
    totalFrames = narrow.total_frames;
    // The narrow render's info is passed on with its first column moved to the band's left edge,
    // so it reads as a full render's would.
    info = narrow;
    info.first_column = first;
    ++moved;
    ++count;
    shiftedBy = static_cast<int>(shift);
    redrawnColumns = redrawn;
    return 0;
}

} // namespace kelvane

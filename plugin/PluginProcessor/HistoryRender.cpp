/*
 * Rebuilds timeline columns by re-reading kept audio into a temporary engine made for one rate and
 * mode. renderHistoryRange resets that engine, feeds it a frame range and renders.
 * renderFromHistory and rebuildFromHistory both call it, and both start feeding on four-record
 * steps from a segment's start so the columns land on the live grid. rebuildFromHistory walks
 * segments newest first, keeping a sorted list of claimed timeline stretches so each stretch is
 * drawn by one segment only.
 */
#include "PluginProcessor/HistoryRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PluginProcessor/EngineColumns.h"
#include "PluginProcessor/RecordGrid.h"
#include "engine/mode_set.h"

namespace kelvane {
namespace {

// Frames read and pushed per slice, sizing the reused feed buffer.
constexpr std::uint64_t kFeedFrames = 4096;
constexpr int kMaxColumns = 8192;
constexpr double kPreRollSeconds = 38.0;
// Together with half the view width, or the whole width on a loop page, this sets how far either
// side of the centre is rebuilt.
constexpr int kSpanMargin = 80; // columns rebuilt beyond each side of the view

// Timeline stretches [first, end) in samples, kept sorted and apart.
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// [from, to) less every covered stretch.
Ranges uncovered(std::int64_t from, std::int64_t to, const Ranges& covered) {
    // Walks the sorted stretches left to right, emitting each gap; e.g. [0, 100) less {[20, 30),
    // [50, 60)} gives [0, 20), [30, 50), [60, 100).
    Ranges pieces;
    std::int64_t at = from;
    for (const auto& [a, b] : covered) {
        if (b <= at || a >= to) continue;
        if (a > at) pieces.emplace_back(at, a);
        // Taking the maximum keeps overlapping stretches from moving the cursor backwards.
        at = std::max(at, b);
        if (at >= to) break;
    }
    if (at < to) pieces.emplace_back(at, to);
    return pieces;
}

void cover(Ranges& covered, std::int64_t from, std::int64_t to) {
    covered.emplace_back(from, to);
    // Stretches are not merged; sorting alone keeps uncovered()'s left-to-right walk valid.
    std::sort(covered.begin(), covered.end());
}

// First frame to feed for columns up to history frame `upTo`: 38 s of
// pre-roll at most, never before the oldest kept frame or the segment, on a
// multiple of four records from the segment's start, where the engine's
// record grid lines up with the live one.
std::uint64_t feedStart(const PcmHistory& history, const PcmHistory::Segment& segment, std::int64_t upTo,
                        double sampleRate, std::uint64_t spr) {
    const auto preRoll = static_cast<std::int64_t>(kPreRollSeconds * sampleRate);
    std::int64_t from = std::max({static_cast<std::int64_t>(history.oldestFrame()),
                                  static_cast<std::int64_t>(segment.firstFrame), upTo - preRoll});
    const auto step = static_cast<std::int64_t>(4 * spr);
    const std::int64_t skipped = from - static_cast<std::int64_t>(segment.firstFrame);
    // Rounds up, so the start never falls before the oldest kept frame or the pre-roll bound; e.g.
    // first frame 1000, step 4000, bound 6500 gives 9000, which may lie past upTo.
    from = static_cast<std::int64_t>(segment.firstFrame) + (skipped + step - 1) / step * step;
    return static_cast<std::uint64_t>(from);
}

} // namespace

KvProcessor* HistoryEngine::get(double sampleRate, int wantedMode) {
    const auto wanted = static_cast<std::uint32_t>(sampleRate);
    // The handle is reused only for the same truncated rate and mode.
    if (handle != nullptr && rate == wanted && mode == wantedMode) return handle;
    release();
    // Only the family of the one mode it renders: a fraction of the work of
    // feeding every family.
    if (wantedMode >= 0 && wantedMode <= 12) handle = kv::create_for_modes(wanted, kv::mode_bit(wantedMode));
    rate = wanted;
    mode = wantedMode;
    return handle;
}

void HistoryEngine::release() noexcept {
    kv_destroy(handle);
    handle = nullptr;
    // Clearing rate and mode makes the next get build a fresh engine.
    rate = 0;
    mode = -1;
}

int renderHistoryRange(const HistoryRequest& r, std::uint64_t fromFrame, std::uint64_t toFrame, int columns,
                       std::int64_t position, KvRenderInfo& info, int* columnsOut) {
    KvProcessor* engine = r.engine != nullptr ? r.engine->get(r.sampleRate, r.mode) : nullptr;
    if (engine == nullptr) return -3;
    // A reset builds the engine's state anew: not needed while it is fresh.
    KvStats fresh{};
    // A reset is skipped only when stats succeed and report no frames; a failed stats call also
    // leads to a reset.
    if (kv_stats(engine, &fresh) != 0 || fresh.total_frames != 0)
        if (kv_reset(engine) != 0) return -3;

    std::vector<float>& feed = r.engine->feed;
    feed.resize(kFeedFrames * 2);
    // Slices of at most 4096 frames: 10000 frames go in as 4096, 4096 and 1808. A failure returns
    // early and leaves the frames pushed so far in the engine.
    for (std::uint64_t f = fromFrame; f < toFrame;) {
        const std::uint64_t n = std::min(kFeedFrames, toFrame - f);
        if (!r.history->read(f, n, feed.data())) return -3; // the frames left the history
        if (const int result = kv_push_interleaved(engine, feed.data(), static_cast<std::uint32_t>(n), 2); result != 0)
            return result;
        f += n;
    }

    if (columnsOut != nullptr) {
        KvStats stats{};
        if (const int result = kv_stats(engine, &stats); result != 0) return result;
        // The caller's column count is ignored here in favour of what the fed audio fills.
        columns = filledColumns(stats, samplesPerColumn(r.sampleRate, r.mode, r.rowsPerColumn));
        *columnsOut = columns;
    }
    return renderColumns(engine, {r.mode, r.rowsPerColumn, r.height}, columns, position, *r.pixels, info);
}

std::int64_t renderFromHistory(const HistoryRequest& r, std::uint64_t first, std::uint64_t length, int columns) {
    const auto& segments = r.history->segments();
    std::size_t index = 0;
    while (index < segments.size() && segments[index].firstFrame != first) ++index;
    if (index == segments.size()) return kNoHistoryColumn;

    const std::uint64_t spr = recordFrames(r.sampleRate);
    if (spr == 0) return kNoHistoryColumn;
    std::uint64_t skipped = std::max(first, r.history->oldestFrame()) - first;
    // Frames before the oldest kept one are skipped in whole four-record steps, rounded up: with
    // 1000-frame records, 2500 missing frames skip 4000.
    if (skipped >= 1) skipped = (skipped + 4 * spr - 1) / (4 * spr) * (4 * spr);
    const std::uint64_t feedFrom = first + skipped;
    // The feed runs to the segment's end, not only to first + length; `position` picks the wanted
    // frame.
    const std::uint64_t segmentEnd = index + 1 < segments.size() ? segments[index + 1].firstFrame : r.history->end();

    // Nothing can be drawn when the wanted end precedes the first fed frame or no fed frame lies
    // inside the segment.
    if (first + length < feedFrom || feedFrom >= segmentEnd) return kNoHistoryColumn;
    KvRenderInfo info{};
    // The engine counts from feedFrom, so this is the wanted frame's number in the engine.
    const auto position = static_cast<std::int64_t>(first + length - feedFrom);
    if (renderHistoryRange(r, feedFrom, segmentEnd, columns, position, info) != 0) return kNoHistoryColumn;
    // Adds the skipped frames back in columns, giving a number counted from the segment's first
    // frame: 4 records at 2 rows per column add 2 × kRowsPerRecord columns.
    return info.first_column +
           static_cast<std::int64_t>(skipped * kRowsPerRecord / (spr * static_cast<std::uint64_t>(r.rowsPerColumn)));
}

void rebuildFromHistory(const HistoryRequest& request, AnalysisTimeline& timeline, const RebuildView& view) {
    const PcmHistory& history = *request.history;
    const auto& segments = history.segments();
    const double spc = samplesPerColumn(request.sampleRate, request.mode, request.rowsPerColumn);
    const std::uint64_t spr = recordFrames(request.sampleRate);
    if (!(spc > 0.0) || spr == 0 || segments.empty()) return;

    // A copy, so renders go to the timeline's column buffer and the caller's request is untouched.
    HistoryRequest r = request;
    r.pixels = &timeline.columnBuffer;
    const bool live = view.frozenEnd < 0;
    // Segments starting at or after `limit` are ignored, and later ones are cut there; live, the
    // limit is kOpen.
    const std::uint64_t limit = live ? PcmHistory::kOpen : static_cast<std::uint64_t>(view.frozenEnd);

    // While live, the live updates draw the newest segment.
    Ranges covered;
    std::size_t remaining = segments.size();
    if (live) {
        const PcmHistory::Segment& newest = segments.back();
        if (newest.anchored) {
            const auto length = static_cast<std::int64_t>(history.segmentEnd(segments.size() - 1) - newest.firstFrame);
            // Marks the newest segment's stretch as covered up to one column past the newest drawn
            // position. The count of remaining segments drops even when that segment is not
            // anchored.
            const auto drawn = static_cast<std::int64_t>(static_cast<double>(timeline.newestPosition) + spc + 1.0);
            covered.emplace_back(newest.position, std::min(drawn, newest.position + length));
        }
        if (--remaining == 0) return;
    }

    // Samples either side of the centre: width 900, no loop page, speed 100 and spc 441 give (450
    // + 80) × 441 = 233730.
    const double span = static_cast<double>((view.loopPage ? view.width : view.width / 2) + kSpanMargin) * 100.0 /
                        std::clamp(view.speedPct, 50, 200) * spc;
    const auto wantedFrom = static_cast<std::int64_t>(std::floor(static_cast<double>(view.centre) - span));
    const auto wantedTo = static_cast<std::int64_t>(std::ceil(static_cast<double>(view.centre) + span));

    // Newest segment first, so a newer segment claims an overlapping stretch before older ones see
    // it.
    for (std::size_t i = remaining; i-- > 0;) {
        const PcmHistory::Segment& s = segments[i];
        if (!s.anchored || s.firstFrame >= limit) continue;
        const std::uint64_t segmentEnd = std::min(history.segmentEnd(i), limit);
        const auto length = static_cast<std::int64_t>(segmentEnd - s.firstFrame);
        const std::int64_t from = std::max(wantedFrom, s.position);
        const std::int64_t to = std::min(s.position + length, wantedTo);
        if (from >= to) continue;
        const auto frameOf = [&](std::int64_t p) { return p - s.position + static_cast<std::int64_t>(s.firstFrame); };
        // The segment's start in columns, rounded to the nearest.
        const auto offset = static_cast<std::int64_t>(std::floor(static_cast<double>(s.position) / spc + 0.5));

        for (const auto& [a, b] : uncovered(from, to, covered)) {
            // Each piece is claimed before rendering, so a failed render is not retried by an
            // older segment.
            cover(covered, a, b);
            const std::uint64_t last = static_cast<std::uint64_t>(
                std::min(frameOf(b) + static_cast<std::int64_t>(2 * spr), static_cast<std::int64_t>(segmentEnd)));
            const std::uint64_t first = feedStart(history, s, frameOf(b), request.sampleRate, spr);
            if (first >= last) continue; // the audio has left the history

            const std::int64_t start = std::max(frameOf(a), static_cast<std::int64_t>(first));
            const double needed = std::ceil(static_cast<double>(static_cast<std::int64_t>(last) - start) / spc) + 2.0;
            // Columns from the later of the piece's start and the feed start up to the last fed
            // frame, plus 2, kept within 2..8192.
            const int columns = static_cast<int>(std::clamp(needed, 2.0, double{kMaxColumns}));
            KvRenderInfo info{};
            if (renderHistoryRange(r, first, last, columns, -1, info) != 0) continue;

            // The first column saw only part of its audio: never stored.
            const std::int64_t base = offset +
                                      static_cast<std::int64_t>((first - s.firstFrame) * kRowsPerRecord /
                                                                (spr * static_cast<std::uint64_t>(r.rowsPerColumn))) +
                                      info.first_column;
            // Only columns overlapping [a, b) in samples are stored; neighbouring stretches keep
            // theirs.
            const auto lowest = static_cast<std::int64_t>(std::floor(static_cast<double>(a) / spc));
            const auto beyond = static_cast<std::int64_t>(std::ceil(static_cast<double>(b) / spc));
            const std::size_t rowBytes = static_cast<std::size_t>(columns) * 4;
            // Each store gets a pointer to column k in the first row and rowBytes as the stride to
            // the next row.
            for (int k = 1; k < columns; ++k) {
                const std::int64_t column = base + k;
                if (column >= lowest && column < beyond)
                    timeline.current.store(column, timeline.columnBuffer.data() + static_cast<std::size_t>(k) * 4,
                                           rowBytes);
            }
        }
    }
}

} // namespace kelvane

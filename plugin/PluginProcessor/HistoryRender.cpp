#include "PluginProcessor/HistoryRender.h"

#include <algorithm>
#include <cmath>

#include "PluginProcessor/RecordGrid.h"

namespace kelvane {
namespace {

constexpr std::uint64_t kFeedFrames = 4096;

} // namespace

KvProcessor* HistoryEngine::get(double sampleRate) {
    const auto wanted = static_cast<std::uint32_t>(sampleRate);
    if (handle != nullptr && rate == wanted) return handle;
    release();
    handle = kv_create(wanted);
    rate = wanted;
    return handle;
}

void HistoryEngine::release() noexcept {
    kv_destroy(handle);
    handle = nullptr;
    rate = 0;
}

int renderHistoryRange(KvProcessor* engine, HistoryEngine& scratch, const PcmHistory& history,
                       std::uint64_t fromFrame, std::uint64_t toFrame, double sampleRate, int mode,
                       int rowsPerColumn, int columns, int height, std::vector<std::uint8_t>& pixels,
                       KvRenderInfo& info, std::int64_t position, int* columnsOut) {
    if (engine == nullptr || kv_reset(engine) != 0) return -3;

    scratch.feed.resize(kFeedFrames * 2);
    for (std::uint64_t f = fromFrame; f < toFrame;) {
        const std::uint64_t n = std::min(kFeedFrames, toFrame - f);
        if (!history.read(f, n, scratch.feed.data())) return -3; // the frames left the history
        if (const int result = kv_push_interleaved(engine, scratch.feed.data(), static_cast<std::uint32_t>(n), 2);
            result != 0)
            return result;
        f += n;
    }

    if (columnsOut != nullptr) {
        KvStats stats{};
        if (const int result = kv_stats(engine, &stats); result != 0) return result;
        const double perColumn = rowsPerColumn * sampleRate *
                                 kv_mode_record_seconds(static_cast<std::uint32_t>(sampleRate), static_cast<std::uint32_t>(mode));
        const double filled = perColumn > 0.0 ? std::ceil(static_cast<double>(stats.total_frames - stats.oldest_frame) / perColumn) : 0.0;
        columns = filled < -63.0 ? 1 : static_cast<int>(std::min(filled + 64.0, 8192.0));
        *columnsOut = columns;
    }

    pixels.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(height) * 4);
    const KvRenderRequest request{static_cast<std::uint32_t>(mode), static_cast<std::uint32_t>(columns),
                                  static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(rowsPerColumn),
                                  static_cast<double>(height), position};
    return kv_render(engine, &request, pixels.data(), pixels.size(), &info);
}

std::int64_t renderFromHistory(HistoryEngine& engine, const PcmHistory& history, std::uint64_t first,
                               std::uint64_t length, double sampleRate, int mode, int rowsPerColumn, int columns,
                               int height, std::vector<std::uint8_t>& pixels) {
    const auto& segments = history.segments();
    std::size_t index = 0;
    while (index < segments.size() && segments[index].firstFrame != first) ++index;
    if (index == segments.size()) return kNoHistoryColumn;

    // Feeding starts on a multiple of four records from the segment's start,
    // where the engine's record grid lines up with the live one.
    const std::uint64_t spr = recordFrames(sampleRate);
    if (spr == 0) return kNoHistoryColumn;
    std::uint64_t skipped = std::max(first, history.oldestFrame()) - first;
    if (skipped >= 1) skipped = (skipped + 4 * spr - 1) / (4 * spr) * (4 * spr);
    const std::uint64_t feedFrom = first + skipped;
    const std::uint64_t segmentEnd = index + 1 < segments.size() ? segments[index + 1].firstFrame : history.end();

    if (first + length < feedFrom || feedFrom >= segmentEnd) return kNoHistoryColumn;
    KvRenderInfo info{};
    const auto position = static_cast<std::int64_t>(first + length - feedFrom);
    if (renderHistoryRange(engine.get(sampleRate), engine, history, feedFrom, segmentEnd, sampleRate, mode,
                           rowsPerColumn, columns, height, pixels, info, position, nullptr) != 0)
        return kNoHistoryColumn;
    return info.first_column + static_cast<std::int64_t>(skipped * kRowsPerRecord / (spr * static_cast<std::uint64_t>(rowsPerColumn)));
}

} // namespace kelvane

/*
 * Keeps columns for the current and the previous geometry, so that switching back can restore the
 * older set; anchorAt and engineRestarted bump resetCount, and invalidate drops both sets.
 */
#include "PluginProcessor/AnalysisTimeline.h"

#include <utility>

namespace kelvane {

int AnalysisTimeline::select(int mode, int rowsPerColumn, int height) {
    if (current.hasGeometry(mode, rowsPerColumn, height)) return kSame;
    std::swap(current, previous);
    if (current.hasGeometry(mode, rowsPerColumn, height)) {
        // A swapped-in set is restored only if no anchor or engine restart came after it was saved
        // and updated is set.
        if (current.savedResetCount != resetCount || !updated) return kStale;
        newestEngineColumn = current.savedEngineColumn;
        lastEngineTotal = current.savedEngineTotal;
        return kRestored;
    }
    current.reset(mode, rowsPerColumn, height);
    return kEmptied;
}

void AnalysisTimeline::invalidate() {
    anchored = updated = hasColumns = false;
    newestColumn = newestEngineColumn = 0;
    current.reset();
    previous.reset();
    ++invalidations;
}

void AnalysisTimeline::anchorAt(std::int64_t position) {
    anchored = true;
    anchorPosition = position;
    updated = false;
    ++resetCount;
}

void AnalysisTimeline::engineRestarted() {
    anchored = false;
    updated = false;
    ++resetCount;
}

} // namespace kelvane

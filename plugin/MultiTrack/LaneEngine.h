#pragma once
// A lane's engine analyses only the family of the mode the lane is drawn in.
// When the mode changes, an engine for the new mode is fed the lane's
// history again, a slice at a time, while the old one keeps serving renders
// in its own mode; once it has caught up with the history it takes over.
// While nobody views the lanes, the engine can be let go altogether
// (parked): the history keeps following, and the next use() catches up from
// it. Render thread of the subscribing instance only.
#include <cstdint>

#include "PluginProcessor/PcmHistory.h"
#include "engine/kv.h"

namespace kelvane {

class LaneEngine {
public:
    // Unusable when the engine refuses the rate.
    LaneEngine(double sampleRate, int mode);
    ~LaneEngine();
    LaneEngine(const LaneEngine&) = delete;
    LaneEngine& operator=(const LaneEngine&) = delete;

    bool usable() const noexcept { return canAnalyse; }
    // The engine to render with; null while parked (and until an engine
    // caught up after it).
    KvProcessor* handle() const noexcept { return current; }
    int mode() const noexcept { return currentMode; }
    // History frame of the engine's frame 0.
    std::uint64_t origin() const noexcept { return currentOrigin; }
    bool catchingUp() const noexcept { return pending != nullptr; }
    bool parked() const noexcept { return current == nullptr && canAnalyse; }

    // Lets the engines go; frames keep arriving in the history only.
    void park() noexcept;

    // Frames that were just appended to the history; a catching-up engine
    // reads them from there.
    void push(const float* interleaved, std::uint32_t frames) noexcept;

    // The analysis starts again at history frame `origin` (nothing appended
    // from there yet): an engine catching up takes over at once.
    void restart(std::uint64_t origin) noexcept;

    // The lane is drawn in `mode` from now on: unless that is the engine's
    // mode already, an engine for it starts catching up with the history
    // from the engine's origin (or, when that has left the history, from the
    // first frame kept on the same record grid).
    void use(int mode, const PcmHistory& history);

    // Feeds a catching-up engine at most `maxFrames` more frames; true when
    // it caught up and took over (origin() may have moved).
    bool catchUp(const PcmHistory& history, std::uint64_t maxFrames);

private:
    void drop(KvProcessor*& engine) noexcept;

    const double sampleRate;
    bool canAnalyse = false;
    KvProcessor* current = nullptr;
    int currentMode;
    std::uint64_t currentOrigin = 0;

    KvProcessor* pending = nullptr; // catching up, for pendingMode
    int pendingMode = -1;
    std::uint64_t pendingOrigin = 0;
    std::uint64_t pendingNext = 0; // next history frame it takes
};

} // namespace kelvane

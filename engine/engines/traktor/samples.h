#pragma once
// The analysed frames of the Traktor styles without storing them: the pushed
// frames stay in the shared frame history, the analyzer's state is kept
// every 4096 frames, and a range is analysed again from the nearest kept
// state when it is read. The analysis is deterministic, so a frame read
// back is the frame the first analysis produced, to the bit. That first
// analysis waits until a read needs the frames (or until they would leave
// the history), so frames drawn soon after they are pushed are analysed
// once.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/engines/traktor/dsp.h"
#include "engine/frame_history.h"
#include "engine/ring.h"

namespace kv::traktor {

constexpr std::uint64_t kCheckpointFrames = 4096;
constexpr float kInputLimit = 1e12f;  // inputs are clamped to +-1e12
constexpr float kPushGain = 1.0f;

class Samples {
public:
    // Frames a history must keep for `limit` samples: the checkpoint spacing more.
    static std::size_t frames_needed(std::size_t limit) { return limit + kCheckpointFrames; }

    // The newest `limit` analysed frames of `frames`, which must keep
    // frames_needed(limit) frames.
    Samples(std::uint32_t rate, std::size_t limit, const FrameHistory& frames);

    // Takes the next frame, which the caller has appended to the history.
    void push(float left, float right);
    // The same for a run of frames, at most a record's worth (a block).
    void push(std::span<const float> left, std::span<const float> right);

    std::uint64_t end_index() const { return pushed_; }
    // Absolute index of the oldest sample that can be read.
    std::uint64_t dropped() const { return pushed_ > limit_ ? pushed_ - limit_ : 0; }
    std::size_t size() const { return static_cast<std::size_t>(pushed_ - dropped()); }
    std::size_t limit() const { return limit_; }

    // Samples [start, start + out.size()) into `out`; false (nothing written)
    // unless all of them can be read. `read` continues from where the last
    // read ended (a steady scroll analyses each frame once); `copy` starts
    // afresh from a kept state.
    bool read(std::uint64_t start, std::span<dsp::Sample> out);
    bool copy(std::uint64_t start, std::span<dsp::Sample> out) const;

    std::uint64_t retained_bytes() const { return checkpoints_.retained_bytes(); }

private:
    // An analyzer part-way through the stream: `next` is the frame it takes
    // next, `last` the sample of the frame before, when known.
    struct Cursor {
        dsp::Analyzer analyzer;
        std::uint64_t next;
        dsp::Sample last;
        bool has_last;
    };

    bool fill(Cursor& cursor, std::uint64_t start, std::span<dsp::Sample> out) const;
    // Runs the cursor over frames [cursor.next, end), writing their samples
    // to `out` (when not null).
    void run(Cursor& cursor, std::uint64_t end, dsp::Sample* out) const;
    // The first analysis up to frame `end`, keeping the checkpoints, writing
    // the samples to `out` (when not null).
    void advance(std::uint64_t end, dsp::Sample* out);

    std::size_t limit_;
    FrameWindow frames_;
    // Frames pushed but not analysed yet, at most: a block more still leaves
    // them all in the history.
    std::uint64_t lag_limit_;
    Cursor first_;                     // the first analysis: every frame before first_.next
    Ring<dsp::Analyzer> checkpoints_;  // checkpoint c: the state before frame c x 4096
    std::uint64_t pushed_ = 0;
    std::optional<Cursor> cursor_;     // where the last read ended
};

}  // namespace kv::traktor

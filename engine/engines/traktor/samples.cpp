#include "engine/engines/traktor/samples.h"

#include <algorithm>

#include "engine/time_units.h"

namespace kv::traktor {

Samples::Samples(std::uint32_t rate, std::size_t limit, const FrameHistory& frames)
    : limit_(limit),
      frames_(frames, frames_needed(limit)),
      // Blocks end where a record does; the history keeps frames_needed(limit).
      lag_limit_(frames_needed(limit) - std::min<std::uint64_t>(limit, record_frames(rate))),
      first_{dsp::Analyzer(rate), 0, {}, false},
      checkpoints_(limit / kCheckpointFrames + 3, kElementsOnly) {}

// The frames are read back from the history when analysed.
void Samples::push(float, float) {
    ++pushed_;
    if (pushed_ - first_.next > lag_limit_) advance(pushed_ - lag_limit_, nullptr);
}

void Samples::push(std::span<const float> left, std::span<const float>) {
    pushed_ += left.size();
    if (pushed_ - first_.next > lag_limit_) advance(pushed_ - lag_limit_, nullptr);
}

void Samples::advance(std::uint64_t end, dsp::Sample* out) {
    while (first_.next < end) {
        // Up to the next checkpoint.
        if (first_.next % kCheckpointFrames == 0) checkpoints_.push(first_.analyzer);
        const std::uint64_t stop = std::min(end, (first_.next / kCheckpointFrames + 1) * kCheckpointFrames);
        const std::uint64_t from = first_.next;
        run(first_, stop, out);
        if (out != nullptr) out += stop - from;
    }
}

void Samples::run(Cursor& cursor, std::uint64_t end, dsp::Sample* out) const {
    if (cursor.next >= end) return;
    // Deinterleaved in pieces, so the analyzer takes runs of frames.
    constexpr std::size_t kPiece = 256;
    float left[kPiece], right[kPiece];
    dsp::Sample samples[kPiece];
    const FrameWindow::Runs runs = frames_.region(cursor.next, end);
    for (const std::span<const StereoFrame> frames : {runs.first, runs.second}) {
        for (std::size_t at = 0; at < frames.size(); at += kPiece) {
            const std::size_t n = std::min(kPiece, frames.size() - at);
            for (std::size_t i = 0; i < n; ++i) {
                left[i] = frames[at + i].left;
                right[i] = frames[at + i].right;
            }
            dsp::Sample* into = out != nullptr ? out : samples;
            cursor.analyzer.push(left, right, n, kInputLimit, kPushGain, into);
            cursor.last = into[n - 1];
            if (out != nullptr) out += n;
        }
    }
    cursor.has_last = true;
    cursor.next = end;
}

bool Samples::fill(Cursor& cursor, std::uint64_t start, std::span<dsp::Sample> out) const {
    if (out.empty()) return true;
    if (start < dropped() || start + out.size() > pushed_) return false;
    std::size_t done = 0;
    if (cursor.has_last && cursor.next == start + 1) {
        out[0] = cursor.last;  // the frame before a continued read
        done = 1;
    } else if (!(cursor.next <= start && start - cursor.next < kCheckpointFrames)) {
        if (start >= first_.next) {
            cursor = first_;  // no checkpoint there yet
        } else {
            const std::uint64_t c = start / kCheckpointFrames;
            cursor = Cursor{*checkpoints_.get(c), c * kCheckpointFrames, {}, false};
        }
    }
    run(cursor, start + done, nullptr);
    run(cursor, start + out.size(), out.data() + done);
    return true;
}

bool Samples::read(std::uint64_t start, std::span<dsp::Sample> out) {
    if (out.empty()) return true;
    if (start < dropped() || start + out.size() > pushed_) return false;
    if (!cursor_) cursor_ = first_;
    const std::uint64_t end = start + out.size();
    if (end <= first_.next) return fill(*cursor_, start, out);
    // Frames not analysed yet: the first analysis takes them and writes
    // them out; frames before it are read as usual.
    std::size_t done = 0;
    if (start < first_.next) {
        done = static_cast<std::size_t>(first_.next - start);
        fill(*cursor_, start, out.first(done));
    } else {
        advance(start, nullptr);
    }
    advance(end, out.data() + done);
    cursor_ = first_;
    return true;
}

bool Samples::copy(std::uint64_t start, std::span<dsp::Sample> out) const {
    Cursor cursor = first_;  // fill starts from a checkpoint unless this is near
    return fill(cursor, start, out);
}

}  // namespace kv::traktor

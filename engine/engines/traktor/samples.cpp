#include "engine/engines/traktor/samples.h"

#include <algorithm>

namespace kv::traktor {

Samples::Samples(std::uint32_t rate, std::size_t limit, const FrameHistory& frames)
    : limit_(limit),
      frames_(frames, frames_needed(limit)),
      analyzer_(rate),
      checkpoints_(limit / kCheckpointFrames + 3, kElementsOnly) {}

void Samples::push(float left, float right) {
    if (pushed_ % kCheckpointFrames == 0) checkpoints_.push(analyzer_);
    analyzer_.push(std::clamp(left, -kInputLimit, kInputLimit), std::clamp(right, -kInputLimit, kInputLimit),
                   kPushGain);
    ++pushed_;
}

void Samples::push(std::span<const float> left, std::span<const float> right) {
    std::size_t done = 0;
    while (done < left.size()) {
        // Up to the next checkpoint.
        if (pushed_ % kCheckpointFrames == 0) checkpoints_.push(analyzer_);
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(left.size() - done, kCheckpointFrames - pushed_ % kCheckpointFrames));
        analyzer_.push(left.data() + done, right.data() + done, n, kInputLimit, kPushGain, nullptr);
        pushed_ += n;
        done += n;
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
        const std::uint64_t c = start / kCheckpointFrames;
        cursor = Cursor{*checkpoints_.get(c), c * kCheckpointFrames, {}, false};
    }
    run(cursor, start + done, nullptr);
    run(cursor, start + out.size(), out.data() + done);
    return true;
}

bool Samples::read(std::uint64_t start, std::span<dsp::Sample> out) {
    if (!cursor_) {
        if (start < dropped() || start + out.size() > pushed_ || out.empty()) return out.empty();
        const std::uint64_t c = start / kCheckpointFrames;
        cursor_ = Cursor{*checkpoints_.get(c), c * kCheckpointFrames, {}, false};
    }
    return fill(*cursor_, start, out);
}

bool Samples::copy(std::uint64_t start, std::span<dsp::Sample> out) const {
    if (out.empty()) return true;
    if (start < dropped() || start + out.size() > pushed_) return false;
    const std::uint64_t c = start / kCheckpointFrames;
    Cursor cursor{*checkpoints_.get(c), c * kCheckpointFrames, {}, false};
    return fill(cursor, start, out);
}

}  // namespace kv::traktor

#include "tools/offline_render/progress.h"

#include <algorithm>
#include <cstdio>

namespace kelvane::render {

ProgressLine::ProgressLine(bool enabled, std::string label, std::optional<std::uint64_t> total_frames,
                           std::uint32_t rate)
    : enabled_(enabled), label_(std::move(label)), total_frames_(total_frames), rate_(rate) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(std::uint64_t frames_done) {
    if (!enabled_) return;
    const double seconds = static_cast<double>(frames_done) / rate_;
    if (total_frames_ && *total_frames_ > 0) {
        // Redrawn once per percent.
        const long percent = static_cast<long>(std::min<std::uint64_t>(100, frames_done * 100 / *total_frames_));
        if (percent == last_step_) return;
        last_step_ = percent;
        std::fprintf(stderr, "\r%s: %3ld%% (%.0f of %.0f s)", label_.c_str(), percent, seconds,
                     static_cast<double>(*total_frames_) / rate_);
    } else {
        // Length unknown: redrawn every ten seconds of audio.
        const long step = static_cast<long>(seconds / 10.0);
        if (step == last_step_) return;
        last_step_ = step;
        std::fprintf(stderr, "\r%s: %.0f s", label_.c_str(), seconds);
    }
    std::fflush(stderr);
    open_ = true;
}

void ProgressLine::finish() {
    if (!open_) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    open_ = false;
}

}  // namespace kelvane::render

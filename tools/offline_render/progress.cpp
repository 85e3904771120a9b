#include "tools/offline_render/progress.h"

#include <algorithm>
#include <cstdio>

namespace kelvane::render {

ProgressLine::ProgressLine(bool enabled, std::string label, std::uint64_t total_frames, std::uint32_t rate)
    : enabled_(enabled), label_(std::move(label)), total_frames_(total_frames), rate_(rate) {}

ProgressLine::~ProgressLine() { finish(); }

// Redrawn once per percent. Compressed formats may run a little past the
// stated length: the line then stays at 100%.
void ProgressLine::update(std::uint64_t frames_done) {
    if (!enabled_ || total_frames_ == 0) return;
    const long percent = static_cast<long>(std::min<std::uint64_t>(100, frames_done * 100 / total_frames_));
    if (percent == last_percent_) return;
    last_percent_ = percent;
    std::fprintf(stderr, "\r%s: %3ld%% (%.0f of %.0f s)", label_.c_str(), percent,
                 static_cast<double>(frames_done) / rate_, static_cast<double>(total_frames_) / rate_);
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

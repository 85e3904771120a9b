#pragma once
// One status line on standard error, rewritten in place while a long track
// is rendered.
#include <cstdint>
#include <string>

namespace kelvane::render {

class ProgressLine {
public:
    // Shown only when `enabled`, as a percentage of `total_frames`.
    ProgressLine(bool enabled, std::string label, std::uint64_t total_frames, std::uint32_t rate);
    ~ProgressLine();

    void update(std::uint64_t frames_done);
    // Ends the line so that later messages start on a fresh one.
    void finish();

private:
    bool enabled_;
    bool open_ = false;
    std::string label_;
    std::uint64_t total_frames_;
    std::uint32_t rate_;
    long last_percent_ = -1;
};

}  // namespace kelvane::render

/*
 * Shows a live progress line. Worker code bumps the atomic counters, and a drawer thread wakes
 * every 100 ms. Each time it turns the counters into a share and a time estimate and hands the
 * line to the console. stop sets the flag under the mutex, wakes and joins the thread, and clears
 * the line.
 */
#include "tools/offline_render/progress.h"

#include <algorithm>
#include <cmath>

namespace kelvane::render {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr double kAnalysisShare = 0.9;  // of the run; writing the files takes the rest
constexpr double kEstimateAfterSeconds = 1.0;
constexpr double kEstimateAfterShare = 0.03;

}  // namespace

Progress::Progress(Console& console, std::string label, std::uint64_t analysis_units, std::uint64_t files)
    : console_(console),
      label_(std::move(label)),
      analysis_units_(analysis_units),
      files_(files),
      start_(std::chrono::steady_clock::now()) {
    // The thread starts in the body, after every member is initialized, and only when the console
    // shows progress.
    if (console_.shows_progress()) drawer_ = std::thread([this] { draw_until_stopped(); });
}

Progress::~Progress() { stop(); }

void Progress::stop() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the mutex so the drawer cannot test it and then miss the notify.
        stopping_ = true;
    }
    stop_.notify_all();
    if (drawer_.joinable()) drawer_.join();
    console_.clear_live();
}

double Progress::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double Progress::share(std::uint64_t analysed, std::uint64_t analysis_units, std::uint64_t files_done,
                       std::uint64_t files) {
    // A zero total counts as finished. For example, 500 of 1000 units and 0 of 4 files give 0.9 ×
    // 0.5 + 0.1 × 0 = 0.45.
    const double analysis = analysis_units == 0 ? 1.0 : std::min(1.0, static_cast<double>(analysed) / analysis_units);
    const double writing = files == 0 ? 1.0 : std::min(1.0, static_cast<double>(files_done) / files);
    return kAnalysisShare * analysis + (1.0 - kAnalysisShare) * writing;
}

std::string Progress::line(double share, double seconds) {
    const int percent = static_cast<int>(std::floor(share * 100.0));
    std::string text = std::to_string(percent) + "%";
    // There is no estimate before one second, below 3% (which also keeps the division away from
    // zero) or at 100%. A share of 0.5 after 10 s gives ceil(10 × 0.5 / 0.5) = 10 seconds, shown
    // as "50%  0:10 left".
    if (seconds >= kEstimateAfterSeconds && share >= kEstimateAfterShare && share < 1.0) {
        const auto left = static_cast<long>(std::ceil(seconds * (1.0 - share) / share));
        char estimate[32];
        std::snprintf(estimate, sizeof estimate, "  %ld:%02ld left", left / 60, left % 60);
        text += estimate;
    }
    return text;
}

void Progress::draw_until_stopped() {
    std::unique_lock lock(mutex_);
    // wait_for returns true once stopping_ is set, which ends the loop; otherwise it times out
    // every 100 ms and the line is redrawn.
    while (!stop_.wait_for(lock, kRedraw, [this] { return stopping_; })) {
        const double done = share(analysed_.load(), analysis_units_, files_done_.load(), files_);
        console_.live(label_ + "  " + line(done, seconds()));
    }
}

}  // namespace kelvane::render

#pragma once
// The live progress line of one input on a terminal: the share of the
// whole run done (analysis of every lane, then the files written) and an
// estimate of the time left, redrawn a few times a second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools/offline_render/console.h"

namespace kelvane::render {

class Progress {
public:
    // `analysis_units`: frames times lanes over all passes; `files`: files to write.
    Progress(Console& console, std::string label, std::uint64_t analysis_units, std::uint64_t files);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    std::atomic<std::uint64_t>& analysed() { return analysed_; }
    void file_done() { ++files_done_; }
    double seconds() const;
    // Ends the line; the destructor does it too.
    void stop();

    // The share done (0 to 1) from the counters.
    static double share(std::uint64_t analysed, std::uint64_t analysis_units, std::uint64_t files_done,
                        std::uint64_t files);
    // "42%  0:03 left", without an estimate while too little is done.
    static std::string line(double share, double seconds);

private:
    void draw_until_stopped();

    Console& console_;
    std::string label_;
    std::uint64_t analysis_units_;
    std::uint64_t files_;
    std::atomic<std::uint64_t> analysed_{0};
    std::atomic<std::uint64_t> files_done_{0};
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread drawer_;
};

}  // namespace kelvane::render

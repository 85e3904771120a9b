#pragma once
// Everything the program says on standard error: errors and warnings
// always, notes and summaries unless quiet, and on a terminal one live
// progress line that other messages print above.
#include <mutex>
#include <string>

namespace kelvane::render {

class Console {
public:
    Console(bool quiet, bool terminal);

    void error(const std::string& message);
    void warning(const std::string& message);
    void note(const std::string& message);
    // The one line a run leaves per input, in a log as on a terminal.
    void summary(const std::string& message);

    bool shows_progress() const { return terminal_ && !quiet_; }
    void live(const std::string& line);
    void clear_live();

private:
    void print(const std::string& line);  // with mutex_ held

    std::mutex mutex_;
    bool quiet_;
    bool terminal_;
    bool live_shown_ = false;
};

}  // namespace kelvane::render

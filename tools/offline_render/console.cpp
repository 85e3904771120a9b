/*
 * Writes every message to standard error under one mutex, each line prefixed with the program
 * name. The live progress line is drawn with no newline and stays on screen. print erases it first
 * so any message takes its place, and the next live() call draws it again below.
 */
#include "tools/offline_render/console.h"

#include <cstdio>

namespace kelvane::render {

Console::Console(bool quiet, bool terminal) : quiet_(quiet), terminal_(terminal) {}

void Console::print(const std::string& line) {
    // The carriage return and the ANSI erase-to-end-of-line sequence clear the progress text, so
    // it does not trail the message.
    if (live_shown_) std::fputs("\r\x1b[K", stderr);
    live_shown_ = false;
    std::fprintf(stderr, "kelvane-render: %s\n", line.c_str());
    std::fflush(stderr);
}

void Console::error(const std::string& message) {
    std::lock_guard lock(mutex_);
    print(message);
}

void Console::warning(const std::string& message) {
    std::lock_guard lock(mutex_);
    print("warning: " + message);
}

void Console::note(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (!quiet_) print("note: " + message);
}

void Console::summary(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (!quiet_) print(message);
}

void Console::live(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!shows_progress()) return;
    // The trailing erase removes leftovers of a longer earlier line.
    std::fprintf(stderr, "\rkelvane-render: %s\x1b[K", line.c_str());
    std::fflush(stderr);
    live_shown_ = true;
}

void Console::clear_live() {
    std::lock_guard lock(mutex_);
    // Nothing to erase if no live line is on screen; erasing would blank a finished message line.
    if (!live_shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    live_shown_ = false;
}

}  // namespace kelvane::render

#pragma once
// Output files written under a temporary name beside their final one and
// renamed once complete, so that a file under its final name is always
// whole. Temporary files are removed when the file is abandoned and when
// the program is interrupted (SIGINT, SIGTERM, SIGHUP, or SIGPIPE when the
// list of files goes nowhere); only SIGKILL can leave one
// (".<name>.tmp-XXXXXX") behind.
#include <cstdio>
#include <span>
#include <string>

#include "tools/offline_render/result.h"

namespace kelvane::render {

// Call once at start, before any thread is started.
void remove_temporary_files_on_signals();

class AtomicFile {
public:
    static Result<AtomicFile> create(const std::string& path);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();

    std::FILE* stream() const { return stream_; }
    // Flushes, closes and renames the file to its final name.
    Status commit();

private:
    AtomicFile(std::string path, std::string temporary, std::FILE* stream, int slot);
    void abandon();

    std::string path_;
    std::string temporary_;
    std::FILE* stream_;
    int slot_;  // in the table the signal handler reads; -1 when none
};

// Writes `bytes` as the whole of the file at `path`.
Status write_file(const std::string& path, std::span<const char> bytes);

}  // namespace kelvane::render

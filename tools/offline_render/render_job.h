#pragma once
// One run of kelvane-render after its options are read: opens the input,
// plans, renders in one or more passes and writes the pictures. Messages
// go to standard error, the written files to standard output.
#include <cstdint>
#include <string>

#include "tools/offline_render/options.h"

namespace kelvane::render {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;      // nothing written: bad input, or every mode failed
constexpr int kExitUsage = 2;
constexpr int kExitSomeFailed = 3;   // some pictures written, some modes failed

void print_error(const std::string& message);

// The exit status: kExitOk when every requested picture was written.
int render_job(const Options& options, std::uint64_t picture_budget);

}  // namespace kelvane::render

#pragma once
// One input of a kelvane-render run after its options are read: opens it,
// plans, renders in one or more passes and writes the pictures and peaks
// data. Messages go to the console, the written files to standard output.
#include <cstdint>
#include <string>

#include "tools/offline_render/console.h"
#include "tools/offline_render/options.h"

namespace kelvane::render {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;     // an input not rendered, or a file not written
constexpr int kExitUsage = 2;
constexpr int kExitSomeFailed = 3;  // some modes failed, the other pictures written
constexpr int kExitEndedEarly = 4;  // all written, but an input ended early

// The status of several inputs: the first of 1, 3, 4 that any of them had.
int combined_status(int a, int b);

// `input` as given on the command line ("-": standard input), empty for
// the demo signal. Returns the input's exit status.
int render_input(const Options& options, const std::string& input, Console& console, std::uint64_t picture_budget,
                 std::uint32_t jobs);

}  // namespace kelvane::render

// kelvane-render: draws whole audio files, or the demo beat, with the
// waveform engine into one PNG per mode and, on request, peaks data.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#include "tools/offline_render/atomic_file.h"
#include "tools/offline_render/console.h"
#include "tools/offline_render/options.h"
#include "tools/offline_render/output_names.h"
#include "tools/offline_render/plan.h"
#include "tools/offline_render/render_job.h"

namespace {

using kelvane::render::Options;

// The cores this process may run on (taskset and container limits included).
std::uint32_t available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::uint32_t>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// --jobs as given; else the cores that the machine's load (over the last
// minute) leaves idle, at least two: on a busy machine more threads only
// add work that the other programs' share of the cores cannot absorb.
std::uint32_t threads_for(const Options& options) {
    if (options.jobs) return *options.jobs;
    const std::uint32_t cores = available_cores();
    double load = 0.0;
    if (::getloadavg(&load, 1) != 1) load = 0.0;
    const double idle = std::floor(static_cast<double>(cores) - load);
    return static_cast<std::uint32_t>(std::clamp(idle, 2.0, std::max(2.0, static_cast<double>(cores))));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvane::render;
    auto parsed = parse_options(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    Console console(parsed.ok() && parsed.value().quiet, ::isatty(STDERR_FILENO) == 1);
    if (!parsed.ok()) {
        console.error(parsed.error());
        std::fputs("Try 'kelvane-render --help'.\n", stderr);
        return kExitUsage;
    }
    const Options& options = parsed.value();
    if (options.help || options.version || options.list_modes) {
        if (options.help) std::fputs(usage_text().c_str(), stdout);
        if (options.version) std::fputs(version_text().c_str(), stdout);
        if (options.list_modes) std::fputs(list_modes_text().c_str(), stdout);
        return kExitOk;
    }
    if (const auto clash = name_clash(options.inputs)) {
        console.error(*clash);
        std::fputs("Try 'kelvane-render --help'.\n", stderr);
        return kExitUsage;
    }
    remove_temporary_files_on_signals();
    const std::uint32_t jobs = threads_for(options);
    std::vector<std::string> inputs = options.inputs;
    if (inputs.empty()) inputs.emplace_back();  // the demo
    int status = kExitOk;
    for (const std::string& input : inputs) {
        try {
            status = combined_status(status, render_input(options, input, console, kPictureBudget, jobs));
        } catch (const std::bad_alloc&) {
            console.error("out of memory");
            status = kExitFailure;
        } catch (const std::exception& e) {
            console.error(e.what());
            status = kExitFailure;
        }
    }
    return status;
}

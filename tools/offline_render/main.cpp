// kelvane-render: renders a whole audio file, or the demo beat, into one
// PNG per engine mode.
#include <cstdio>
#include <exception>
#include <new>

#include "tools/offline_render/options.h"
#include "tools/offline_render/plan.h"
#include "tools/offline_render/render_job.h"

int main(int argc, char** argv) {
    using namespace kelvane::render;
    auto options = parse_options(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (!options.ok()) {
        print_error(options.error());
        std::fputs("Try 'kelvane-render --help'.\n", stderr);
        return kExitUsage;
    }
    if (options.value().help) {
        std::fputs(usage_text().c_str(), stdout);
        return kExitOk;
    }
    try {
        return render_job(options.value(), kPictureBudget);
    } catch (const std::bad_alloc&) {
        print_error("out of memory");
    } catch (const std::exception& e) {
        print_error(e.what());
    }
    return kExitFailure;
}

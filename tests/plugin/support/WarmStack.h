#pragma once
// The stack of a host's long-running audio thread is in memory: a test thread
// standing in for one writes its stack first, so that page faults it counts
// are the processor's, not the new thread's.
#include <cstddef>

namespace kelvane::test {

[[gnu::noinline]] inline void warmStack() {
    volatile char stack[256 * 1024];
    for (std::size_t i = 0; i < sizeof(stack); i += 1024) stack[i] = 0;
}

} // namespace kelvane::test

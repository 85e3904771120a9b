#pragma once
// Counts what real-time code must never do, on the calling thread and only
// while an ArmedScope lives there: heap allocation and release (operator
// new/delete everywhere; malloc and free where no sanitizer owns them), mutex
// and semaphore locking, and system calls (trapped by a seccomp filter on a
// probe thread, then carried out as asked). Linked into its own test binary,
// which it changes for good: its operator new, malloc and pthread lock
// functions replace the system's.
#include <cstdint>
#include <functional>
#include <string>

namespace kelvane::test {

struct RealtimeCounts {
    std::uint64_t allocations = 0;
    std::uint64_t releases = 0;
    std::uint64_t locks = 0;
    std::uint64_t systemCalls = 0;
    long firstSystemCall = -1; // its number, for the failure message

    bool clean() const noexcept { return allocations == 0 && releases == 0 && locks == 0 && systemCalls == 0; }
};

// Counting is on for the calling thread while one of these lives.
class ArmedScope {
public:
    ArmedScope() noexcept;
    ~ArmedScope();
    ArmedScope(const ArmedScope&) = delete;
    ArmedScope& operator=(const ArmedScope&) = delete;
};

// What the calling thread did while armed since the last reset.
RealtimeCounts countsOnThisThread() noexcept;
void resetCountsOnThisThread() noexcept;

// Minor and major page faults the calling thread has taken so far. A page
// first written on the audio thread costs a fault there (blocks over 1 ms).
std::uint64_t pageFaultsOnThisThread() noexcept;

// True when malloc and free themselves are counted in this build (not under
// a sanitizer, which brings its own).
bool countsMalloc() noexcept;

// True in sanitizer builds. Their runtime makes system calls of its own the
// first time a check meets a new dynamic type (UBSan's vptr check, for one).
bool sanitizerRuntime() noexcept;

// Runs `body` on a new thread every system call of which traps, is counted
// when armed, and is then carried out; only sigaltstack passes uncounted.
// The thread cannot start threads of its own. When the kernel refuses the
// filter, `body` runs all the same with allocations and locks counted, and
// the result is false with `error` saying why.
bool runWithSystemCallTrap(const std::function<void()>& body, std::string& error);

} // namespace kelvane::test

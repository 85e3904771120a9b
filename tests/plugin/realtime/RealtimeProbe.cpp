/*
 * Counts, for each thread, heap allocations and releases, lock calls and system calls, but only
 * while that thread is armed. It does this by replacing operator new and delete, by replacing
 * malloc and free outside sanitizer builds, and by wrapping the pthread and semaphore lock
 * functions, each of which bumps a thread_local counter. System calls are counted by
 * runWithSystemCallTrap on a fresh thread. That thread installs a seccomp filter that traps every
 * call except those issued from one assembly stub. The SIGSYS handler counts each trapped call and
 * reissues it through that stub, so the thread still gets the real result.
 */
#include "RealtimeProbe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace kelvane::test {
namespace {

// Zero-initialised per thread, so every new thread starts disarmed with zero counts; plain fields
// suffice because no other thread touches them.
struct ThreadCounts {
    bool armed;
    RealtimeCounts counts;
};

// Static TLS of the executable: reading it allocates nothing and is safe in a
// signal handler.
thread_local ThreadCounts tls{};

// Each counter moves only while the flag is set; disarmed calls cost one load.
void countAllocation() noexcept {
    if (tls.armed) ++tls.counts.allocations;
}
void countRelease() noexcept {
    if (tls.armed) ++tls.counts.releases;
}
void countLock() noexcept {
    if (tls.armed) ++tls.counts.locks;
}

} // namespace

// Sums minor and major faults for the calling thread alone; a failed getrusage reads as 0.
std::uint64_t pageFaultsOnThisThread() noexcept {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
}

// The flag is a bool, not a depth, so when a nested scope ends, the thread is disarmed even though
// the outer scope is still alive.
ArmedScope::ArmedScope() noexcept { tls.armed = true; }
ArmedScope::~ArmedScope() { tls.armed = false; }
RealtimeCounts countsOnThisThread() noexcept { return tls.counts; }
// Assigning `{}` also puts firstSystemCall back to -1 through its default initialiser.
void resetCountsOnThisThread() noexcept { tls.counts = {}; }

} // namespace kelvane::test

using kelvane::test::countAllocation;
using kelvane::test::countLock;
using kelvane::test::countRelease;

// ---- operator new and delete, every form ------------------------------------

namespace {

// Size 0 becomes 1 because malloc(0) may return null, while new must return a distinct pointer.
// Outside sanitizer builds the replaced malloc below counts too, so one `new int` counts 2
// allocations; with one more malloc that makes the 3 the probe test expects.
void* allocate(std::size_t size) {
    countAllocation();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// posix_memalign needs a multiple of sizeof(void*), so on x86-64 a requested alignment of 4
// becomes 8.
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    countAllocation();
    void* p = nullptr;
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
    return p;
}

// Deleting null is not counted, matching delete's no-op on null.
void release(void* p) noexcept {
    if (p == nullptr) return;
    countRelease();
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms reuse the throwing path and turn bad_alloc into null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, a);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& tag) noexcept {
    return operator new(size, a, tag);
}
// Every delete form funnels into release and ignores the size and alignment; blocks from malloc
// and posix_memalign are both returned with free.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

// ---- malloc and free, where no sanitizer brings its own ----------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool kelvane::test::countsMalloc() noexcept { return false; }
// The sanitizer interposes malloc itself, so here only operator new and delete are counted.
bool kelvane::test::sanitizerRuntime() noexcept { return true; }
#else
bool kelvane::test::countsMalloc() noexcept { return true; }
bool kelvane::test::sanitizerRuntime() noexcept { return false; }

// glibc's allocator under its own names, so forwarding needs no lookup.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

// Counted first and then forwarded. realloc counts as an allocation even when it shrinks a block.
extern "C" void* malloc(std::size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    countAllocation();
    return __libc_realloc(p, size);
}
// Null frees are not counted, matching release.
extern "C" void free(void* p) {
    if (p != nullptr) countRelease();
    __libc_free(p);
}
#endif

// ---- locks -------------------------------------------------------------------

namespace {

// RTLD_NEXT skips this binary's definitions, so the lookup yields the library's lock function
// rather than the wrapper.
template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The real function is resolved on first use and cached. Two threads racing on the first call may
// each call dlsym, but both store the same pointer. Every call is counted before forwarding, so a
// failed trylock still counts, and unlock functions are not wrapped: one lock/unlock pair counts
// 1.
#define KELVANE_FORWARD_LOCK(name, Params, args)                                   \
    extern "C" int name Params {                                                    \
        using Fn = int(*) Params;                                                   \
        static std::atomic<Fn> next{nullptr};                                        \
        Fn fn = next.load(std::memory_order_acquire);                                \
        if (fn == nullptr) {                                                         \
            fn = real<Fn>(#name);                                                    \
            next.store(fn, std::memory_order_release);                               \
        }                                                                            \
        countLock();                                                                 \
        return fn args;                                                              \
    }

KELVANE_FORWARD_LOCK(pthread_mutex_lock, (pthread_mutex_t * m), (m))
KELVANE_FORWARD_LOCK(pthread_mutex_trylock, (pthread_mutex_t * m), (m))
KELVANE_FORWARD_LOCK(pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
KELVANE_FORWARD_LOCK(pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
KELVANE_FORWARD_LOCK(pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
KELVANE_FORWARD_LOCK(pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
KELVANE_FORWARD_LOCK(pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
KELVANE_FORWARD_LOCK(pthread_spin_lock, (pthread_spinlock_t * l), (l))
KELVANE_FORWARD_LOCK(pthread_spin_trylock, (pthread_spinlock_t * l), (l))
KELVANE_FORWARD_LOCK(sem_wait, (sem_t * s), (s))
KELVANE_FORWARD_LOCK(sem_trywait, (sem_t * s), (s))
KELVANE_FORWARD_LOCK(sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))

#undef KELVANE_FORWARD_LOCK

// ---- system calls ------------------------------------------------------------

#if defined(__x86_64__) && defined(__linux__)

// The one place system calls may come from once the filter is in: a plain
// syscall instruction, followed by the label the filter lets through.
extern "C" long kelvane_probe_syscall(long number, long a, long b, long c, long d, long e, long f);
// The address of the instruction right after `syscall`. The kernel reports it as the instruction
// pointer, and the filter lets it through.
extern "C" char kelvane_probe_syscall_return[];
// Moves the C arguments into syscall order. The number goes into rax, the fourth argument moves
// from rcx to r10 because `syscall` overwrites rcx, and the seventh argument is read from the
// stack at 8(%rsp) into r9.
asm(R"(
    .text
    .globl kelvane_probe_syscall
    .type kelvane_probe_syscall, @function
kelvane_probe_syscall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    syscall
    .globl kelvane_probe_syscall_return
kelvane_probe_syscall_return:
    ret
    .size kelvane_probe_syscall, . - kelvane_probe_syscall
)");

namespace {

// Reads the arguments from the saved registers in syscall order (rdi, rsi, rdx, r10, r8, r9). It
// writes the result, or a negative errno, into the saved rax, so after rt_sigreturn the trapped
// code sees it as the call's return. Only the first counted call records its number.
void onTrappedSystemCall(int, siginfo_t* info, void* context) {
    auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const long number = info->si_syscall;
    if (kelvane::test::tls.armed) {
        auto& counts = kelvane::test::tls.counts;
        if (counts.systemCalls++ == 0) counts.firstSystemCall = number;
    }
    long result;
    switch (number) {
        case SYS_clone:
        case SYS_clone3:
        case SYS_fork:
        case SYS_vfork:
            result = -ENOSYS; // a new thread cannot continue from a signal handler
            break;
        default:
            result = kelvane_probe_syscall(number, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
                                           registers[REG_R10], registers[REG_R8], registers[REG_R9]);
    }
    registers[REG_RAX] = result;
}

// The filter traps any other architecture. It allows calls from the gate, comparing the 64-bit
// address as two 32-bit halves, and it allows rt_sigreturn and sigaltstack. Everything else traps.
// No-new-privs is set first so that an unprivileged process may install the filter. Without a
// thread-sync flag the filter covers only the calling thread and the threads it later creates.
bool installTrap(std::string& error) {
    const auto gate = reinterpret_cast<std::uint64_t>(kelvane_probe_syscall_return);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(gate), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(gate >> 32), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 2, 0), // leaving the handler
        // Changing the handler's own stack cannot be done from within the
        // handler, so this one is let through (and not counted).
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sigaltstack, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The BPF program length is a count of instructions, held in an unsigned short.
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
        error = std::string("seccomp filter refused: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

// The SIGSYS handler is set process-wide before the thread starts, and it stays installed after
// return. SA_ONSTACK runs it on the alternate stack set up below. The result is true only when
// both that stack and the filter are in place; the body runs either way.
bool kelvane::test::runWithSystemCallTrap(const std::function<void()>& body, std::string& error) {
    struct sigaction action{};
    action.sa_sigaction = onTrappedSystemCall;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    const bool handled = sigaction(SIGSYS, &action, nullptr) == 0;
    if (!handled) error = "cannot handle SIGSYS";

    // The handler runs on a stack of its own, so that nothing the trapped
    // thread does to its own stack (glibc releases it at exit) reaches it.
    std::vector<char> handlerStack(256 * 1024);
    bool trapped = false;
    // The filter is installed inside the probe thread, so only that thread is trapped. The filter
    // ends with the thread at join.
    std::thread probe([&] {
        stack_t own{}, previous{};
        own.ss_sp = handlerStack.data();
        own.ss_size = handlerStack.size();
        const bool ownStack = handled && sigaltstack(&own, &previous) == 0;
        if (handled && !ownStack) error = "cannot set the handler's stack";
        trapped = ownStack && installTrap(error);
        body();
        if (ownStack) sigaltstack(&previous, nullptr); // what the thread had (a sanitizer releases it at exit)
    });
    probe.join();
    return trapped;
}

#else

// Without the trap, allocations and locks are still counted, on a thread of their own just as on
// x86-64.
bool kelvane::test::runWithSystemCallTrap(const std::function<void()>& body, std::string& error) {
    error = "system calls are trapped on x86-64 Linux only";
    std::thread(body).join();
    return false;
}

#endif

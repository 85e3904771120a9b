#include "PluginProcessor/AudioThreadBuffer.h"

#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define KELVANE_HAS_MMAN 1
#endif

namespace kelvane {
namespace {

std::size_t pageSize() noexcept {
#ifdef KELVANE_HAS_MMAN
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size > 0) return static_cast<std::size_t>(size);
#endif
    return 4096;
}

} // namespace

AudioThreadBuffer::AudioThreadBuffer(std::size_t count) {
    const std::size_t page = pageSize();
    bytes = (count * sizeof(float) + page - 1) / page * page;
    if (bytes == 0) bytes = page;
#ifdef KELVANE_HAS_MMAN
    // A mapping of its own: page-aligned, zeroed, shared with nothing else,
    // so that locking it or keeping it from children touches nobody else's.
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
        floats = static_cast<float*>(memory);
        mapped = true;
        return;
    }
#endif
    floats = static_cast<float*>(::operator new(bytes, std::align_val_t{page}));
    for (std::size_t i = 0; i < bytes / sizeof(float); ++i) floats[i] = 0.0f;
}

AudioThreadBuffer::~AudioThreadBuffer() {
#ifdef KELVANE_HAS_MMAN
    if (mapped) {
        ::munmap(floats, bytes); // unlocks the pages too
        return;
    }
#endif
    ::operator delete(floats, std::align_val_t{pageSize()});
}

void AudioThreadBuffer::makeResident() noexcept {
    // Volatile, so that writing back what is there is not left out.
    volatile float* pages = floats;
    const std::size_t step = pageSize() / sizeof(float);
    for (std::size_t i = 0; i < bytes / sizeof(float); i += step) pages[i] = pages[i];
#ifdef KELVANE_HAS_MMAN
    if (mapped) {
        (void)::mlock(floats, bytes);
#ifdef MADV_DONTFORK
        (void)::madvise(floats, bytes, MADV_DONTFORK);
#endif
    }
#endif
}

} // namespace kelvane

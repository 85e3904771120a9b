#include "tools/offline_render/block_slots.h"

#include <sys/mman.h>

#include <cstdint>

namespace kelvane::render {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

BlockSlots::BlockSlots(std::size_t count, std::size_t floats) : floats_(floats) {
    if (count == 0 || floats == 0) return;
    const std::size_t used = count * floats * sizeof(float);
    bytes_ = used + kHugePage;  // room to start on a huge page boundary
    void* mapping = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    mapping_ = mapping;
    const auto start = (reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
    first_ = reinterpret_cast<float*>(start);
    // A hint: where huge pages are off, the pages come 4 KiB at a time as usual.
    ::madvise(first_, (used + kHugePage - 1) & ~(kHugePage - 1), MADV_HUGEPAGE);
    count_ = count;
}

BlockSlots::~BlockSlots() {
    if (mapping_ != nullptr) ::munmap(mapping_, bytes_);
}

}  // namespace kelvane::render

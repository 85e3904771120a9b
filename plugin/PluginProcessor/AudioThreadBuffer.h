#pragma once
// Storage the audio thread writes, in whole pages of its own, so that it can
// be kept in memory: a page first written on the audio thread costs a page
// fault there, and so does every page shared copy-on-write with a child
// process after the host (or JUCE, asking gsettings) forked.
#include <cstddef>
#include <type_traits>

namespace kelvane {

class AudioThreadBuffer {
public:
    // Zeroed floats; throws std::bad_alloc when no memory can be had.
    explicit AudioThreadBuffer(std::size_t floats);
    ~AudioThreadBuffer();
    AudioThreadBuffer(const AudioThreadBuffer&) = delete;
    AudioThreadBuffer& operator=(const AudioThreadBuffer&) = delete;

    float* data() noexcept { return floats; }
    const float* data() const noexcept { return floats; }

    // Message thread, while no other thread uses the buffer: writes every
    // page (keeping its contents), so none is missing or shared with a child
    // forked before; then, where the system allows it, locks the pages in
    // memory and keeps them out of children forked later. Refusals are
    // ignored: the pages are still written.
    void makeResident() noexcept;

private:
    float* floats = nullptr;
    std::size_t bytes = 0; // whole pages
    bool mapped = false;   // from mmap (else from operator new)
};

// `count` slots of T in an AudioThreadBuffer: the storage of a ring the audio
// thread writes. T is plain data whose all-zero bytes are a valid value.
template <typename T>
class AudioThreadSlots {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit AudioThreadSlots(std::size_t count)
        : buffer((count * sizeof(T) + sizeof(float) - 1) / sizeof(float)) {}

    T* data() noexcept { return reinterpret_cast<T*>(buffer.data()); }
    const T* data() const noexcept { return reinterpret_cast<const T*>(buffer.data()); }

    // See AudioThreadBuffer::makeResident().
    void makeResident() noexcept { buffer.makeResident(); }

private:
    AudioThreadBuffer buffer; // zeroed, page-aligned
};

} // namespace kelvane

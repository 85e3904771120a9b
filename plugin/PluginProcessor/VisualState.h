#pragma once
// Where the processor, its render thread and every view of an instance meet:
// finished frames, the size the views want, and the instance's settings and
// status. Shared (by shared pointer) with every user-interface object, so it
// may outlive the processor.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include <juce_graphics/juce_graphics.h>

#include "PluginProcessor/FrameSlots.h"
#include "PluginProcessor/LockView.h"
#include "PluginProcessor/TransportSeqLock.h"

namespace kelvane {

class VisualState {
public:
    static constexpr int kMinWidth = 64, kMaxWidth = 8192;
    static constexpr int kMinHeight = 63, kMaxHeight = 512;

    // Message thread: a view announces the size it shows; 0 x 0 when hidden or gone.
    void request(const void* view, int width, int height);

    // Message thread: gives a view the newest acceptable frame; true when
    // `image` (or `*lock`) changed.
    bool copyLatest(juce::Image& image, std::uint64_t& serial, LockView* lock);

    // Render thread: finishes a frame written into a slot taken from `slots`.
    // Published (true) when freeze and generation are still those the frame was
    // rendered with; otherwise the slot is freed.
    bool publishFrame(int slot, std::uint64_t renderGeneration, bool renderFreeze);

    // Render thread: frees a slot whose render failed; the error becomes
    // `status` while the generation is still current.
    void discardFrame(int slot, int error, std::uint64_t renderGeneration);

    FrameSlots slots; // render thread writes, message thread reads

    std::atomic<std::uint64_t> publishedFrames{0}; // render thread
    std::atomic<std::uint64_t> displayedSerial{0}; // message thread (copyLatest)
    std::atomic<int> requestedWidth{900};          // message thread (request)
    std::atomic<int> requestedHeight{180};         // message thread (request)
    std::atomic<int> viewCount{0};                 // message thread (request)
    std::atomic<bool> processorAlive{true};        // processor destructor

    // Parameter mirrors: any thread the host changes parameters on.
    std::atomic<bool> freeze{false}, brightnessSync{false}, transportSync{false}, stemMode{false};
    std::atomic<int> engine{0}, waveformStyle{0}, waveformStyleV2{0}, zoom{0};

    // View settings: message thread (user interface) and state restore.
    std::atomic<bool> pinned{false}, pinTop{false}, pinInPlace{false};
    std::atomic<int> editorWidth{0}, editorHeight{0}; // 0: none stored yet
    std::atomic<int> detachedX{0}, detachedY{0}, detachedWidth{0}, detachedHeight{0};
    std::atomic<int> deepZoom{0};   // 0..4
    std::atomic<int> speedPct{100}; // 50..200
    std::atomic<bool> loopMode{false};

    std::atomic<bool> nonRealtime{false};         // host: audio comes offline, as fast as it can be made
    std::atomic<bool> transportPaused{false};     // processor: capture paused by transport sync
    std::atomic<int> transportState{0};           // audio thread: 0 none, 1 stopped, 2 playing
    std::atomic<std::uint64_t> droppedFrames{0};  // audio thread: frames the capture ring refused
    TransportSeqLock transport;                   // audio thread writes, render thread reads
    std::atomic<std::uint64_t> generation{0};     // any thread: bumped by every settings change
    std::atomic<int> activeLanes{0};              // render thread: lanes in the last frame
    std::atomic<int> status{0};                   // render thread: 0 fine, else last engine error

    // Wakes the render thread early from a wait: a first view appeared, or
    // the thread is to stop.
    juce::WaitableEvent renderWake;

private:
    // Message thread only (copyLatest): the last accepted frame.
    struct Cache {
        juce::Image image, matchedImage;
        int mode = 0;
        LockView lock;
        std::uint64_t serial = 0;
    } cache;

    // Message thread only (request): size per requesting view.
    std::unordered_map<const void*, std::pair<int, int>> views;
};

} // namespace kelvane

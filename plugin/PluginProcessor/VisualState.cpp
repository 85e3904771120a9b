/*
 * Links views, the render thread and frame slots. request keeps each view's size and publishes the
 * largest, clamped to the limits. publishFrame and discardFrame finish a slot the render thread
 * filled. copyLatest accepts only frames of the current generation that fit the freeze setting,
 * caches the accepted frame and builds its brightness-matched image lazily.
 */
#include "PluginProcessor/VisualState.h"

#include <algorithm>

#include "SharedUi/BrightnessMatch.h"

namespace kelvane {

void VisualState::request(const void* view, int width, int height) {
    if (width <= 0 || height <= 0)
        views.erase(view);
    else
        views[view] = {width, height};

    // Starting at the minimums means no views give 64 x 63.
    int maxWidth = kMinWidth, maxHeight = kMinHeight;
    for (const auto& [key, size] : views) {
        maxWidth = std::max(maxWidth, size.first);
        maxHeight = std::max(maxHeight, size.second);
    }
    requestedWidth.exchange(std::clamp(maxWidth, kMinWidth, kMaxWidth));
    requestedHeight.exchange(std::clamp(maxHeight, kMinHeight, kMaxHeight));
    // An unviewed instance's render thread may wait long: a first view
    // should not wait for it.
    if (viewCount.exchange(static_cast<int>(views.size())) == 0 && !views.empty()) renderWake.signal();
}

bool VisualState::publishFrame(int slot, std::uint64_t renderGeneration, bool renderFreeze) {
    // A settings change or a freeze toggle during the render makes the frame stale, so its slot is
    // freed instead.
    if (freeze.load() != renderFreeze || generation.load() != renderGeneration) {
        slots.release(slot);
        return false;
    }
    status.exchange(0);
    Frame& frame = slots[slot];
    frame.generation = renderGeneration;
    // fetch_add returns the old count, so the first serial is 1.
    frame.serial = publishedFrames.fetch_add(1) + 1;
    frame.frozen = renderFreeze;
    slots.publish(slot);
    return true;
}

void VisualState::discardFrame(int slot, int error, std::uint64_t renderGeneration) {
    slots.release(slot);
    // An error from a stale generation does not overwrite the status.
    if (error != 0 && generation.load() == renderGeneration) status.exchange(error);
}

bool VisualState::copyLatest(juce::Image& image, std::uint64_t& serial, LockView* lock) {
    if (const int slot = slots.acquireLatestForReading(); slot >= 0) {
        const Frame& frame = slots[slot];
        // While frozen, only frames rendered frozen are taken. A rejected frame leaves the cache
        // as it was.
        if (frame.generation == generation.load() && (!freeze.load() || frame.frozen)) {
            cache.image = frame.image;
            cache.matchedImage = frame.matchedImage;
            cache.mode = frame.mode;
            cache.lock = frame.lock;
            cache.serial = frame.serial;
            displayedSerial.exchange(frame.serial);
        }
        slots.release(slot);
    }

    serial = cache.serial;
    if (cache.image.isNull()) return false;

    const bool matching = brightnessSync.load();
    // Matched once per accepted frame when the frame brought no matched image.
    if (matching && cache.matchedImage.isNull())
        cache.matchedImage = matchWaveformBrightness(cache.image, cache.mode);
    const juce::Image& source = matching ? cache.matchedImage : cache.image;

    // Nothing changed: the caller already holds this same image and lock.
    if (image == source && (lock == nullptr || *lock == cache.lock)) return false;

    image = source;
    if (lock != nullptr) *lock = cache.lock;
    return true;
}

} // namespace kelvane

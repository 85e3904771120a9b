/*
 * Keeps one instance's entry on the bus: a name that falls back to its join number, the subscriber
 * feeds that publish() sends each block to, and weakly held analyses shared per rate and mode. One
 * mutex guards the name, feeds and analyses. Subscribe and unsubscribe copy the feed count into an
 * atomic, so the audio thread can read it without locking.
 */
#include "MultiTrack/TrackSource.h"

#include <algorithm>

namespace kelvane {

juce::String TrackSource::name() const {
    const std::lock_guard<std::mutex> lock(mutex);
    if (trackName.isNotEmpty()) return trackName;
    // Join number 0 reads "Track 1".
    return "Track " + juce::String(id + 1);
}

void TrackSource::setName(const juce::String& newName) {
    const std::lock_guard<std::mutex> lock(mutex);
    trackName = newName;
}

std::shared_ptr<LaneAnalysis> TrackSource::analysis(double sampleRate, int mode) {
    const auto find = [&]() -> std::shared_ptr<LaneAnalysis> {
        // Expired entries are pruned on every search, so the list does not grow as lanes drop
        // their analyses.
        std::erase_if(analyses, [](const auto& a) { return a.expired(); });
        for (const auto& weak : analyses)
            if (auto a = weak.lock(); a->rate() == sampleRate && a->mode() == mode) return a;
        return nullptr;
    };
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto found = find()) return found;
    }
    // Made outside the lock: publishing does not wait for an engine being built.
    auto made = std::make_shared<LaneAnalysis>(store, sampleRate, mode);
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto found = find()) return found; // another lane was quicker
    // Only a weak reference is kept: the analysis lives as long as some lane holds it.
    analyses.push_back(made);
    return made;
}

void TrackSource::subscribe(std::shared_ptr<TrackFeed> feed) {
    const std::lock_guard<std::mutex> lock(mutex);
    feeds.push_back(std::move(feed));
    subscribers.exchange(static_cast<int>(feeds.size()));
}

void TrackSource::unsubscribe(const std::shared_ptr<TrackFeed>& feed) {
    const std::lock_guard<std::mutex> lock(mutex);
    feeds.erase(std::remove(feeds.begin(), feeds.end(), feed), feeds.end());
    subscribers.exchange(static_cast<int>(feeds.size()));
}

void TrackSource::publish(std::uint32_t epoch, std::int64_t position, bool anchored, const float* interleaved,
                          std::uint32_t frames) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Zero frames reach no feed.
    if (frames == 0) return;
    const std::uint64_t written = store->written();
    // The stream index of the first published frame, since these frames are the newest in the
    // store: 1000 written and 256 frames gives 744. With fewer written than frames, it is 0.
    const std::uint64_t streamFrame = written >= frames ? written - frames : 0;
    for (const auto& feed : feeds) feed->push(epoch, position, anchored, interleaved, frames, streamFrame);
}

} // namespace kelvane

#pragma once
// One instance's place on the multi-track bus: its name, its sample rate and
// the feeds of the other instances that listen to it. Shared between the bus
// registry, its instance and the lanes of other instances.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_core/juce_core.h>

#include "MultiTrack/LaneAnalysis.h"
#include "MultiTrack/TrackFeed.h"
#include "PluginProcessor/PcmStore.h"

namespace kelvane {

class TrackSource {
public:
    explicit TrackSource(int joinNumber) : id(joinNumber), store(std::make_shared<PcmStore>()) {}

    const int id; // join number, unique in the process

    // Any thread: the host's track name, or "Track <id + 1>" while it gave none.
    juce::String name() const;
    void setName(const juce::String& trackName);

    // Any thread, lock-free: the instance's rate; 0 while it is not prepared.
    double sampleRate() const noexcept { return rate.load(); }
    void setSampleRate(double sampleRate) noexcept { rate.exchange(sampleRate); }

    // Any thread, lock-free (the audio thread reads it).
    int subscriberCount() const noexcept { return subscribers.load(); }

    // Subscriber's render thread.
    void subscribe(std::shared_ptr<TrackFeed> feed);
    void unsubscribe(const std::shared_ptr<TrackFeed>& feed);

    // Publisher's render thread: the same frames into every feed; never waits
    // for a subscriber. The frames are the newest appended to audio().
    void publish(std::uint32_t epoch, std::int64_t position, bool anchored, const float* interleaved,
                 std::uint32_t frames);

    // The instance's drained audio: its render thread appends (through its
    // PcmHistory), the lanes of other instances read it.
    const std::shared_ptr<PcmStore>& audio() const noexcept { return store; }

    // Subscribers' render threads: the analysis of this instance's audio in
    // `mode` at `sampleRate` that lanes share; made when no lane holds one.
    std::shared_ptr<LaneAnalysis> analysis(double sampleRate, int mode);

private:
    std::atomic<double> rate{0.0};
    std::atomic<int> subscribers{0}; // feeds.size(), written under the mutex
    const std::shared_ptr<PcmStore> store;

    mutable std::mutex mutex; // guards trackName and feeds
    juce::String trackName;
    std::vector<std::shared_ptr<TrackFeed>> feeds;
    std::vector<std::weak_ptr<LaneAnalysis>> analyses; // held by lanes only
};

} // namespace kelvane

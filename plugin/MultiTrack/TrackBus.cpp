/*
 * Holds the joined sources in a function-local static registry behind one mutex. join hands out
 * ids counting up from 0 and appends, leave erases by pointer identity, and sources returns a copy
 * so callers iterate without the lock. Leaving removes only the registry's reference.
 */
#include "MultiTrack/TrackBus.h"

#include <algorithm>
#include <mutex>

namespace kelvane {
namespace {

struct Registry {
    std::mutex mutex; // guards everything below
    std::vector<std::shared_ptr<TrackSource>> sources;
    int nextId = 0;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

std::shared_ptr<TrackSource> TrackBus::join() {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    auto source = std::make_shared<TrackSource>(r.nextId++);
    r.sources.push_back(source);
    return source;
}

void TrackBus::leave(const std::shared_ptr<TrackSource>& source) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    // Leaving with a source not in the list changes nothing.
    r.sources.erase(std::remove(r.sources.begin(), r.sources.end(), source), r.sources.end());
}

std::vector<std::shared_ptr<TrackSource>> TrackBus::sources() {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.sources;
}

} // namespace kelvane

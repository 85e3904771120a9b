#pragma once
// The process-wide registry through which instances loaded in one host
// process find each other. All instances share it because they share the one
// loaded plug-in module.
#include <memory>
#include <vector>

#include "MultiTrack/TrackSource.h"

namespace kelvane {

class TrackBus {
public:
    // Processor constructor: a new source with the next join number.
    static std::shared_ptr<TrackSource> join();

    // Processor destructor: removes the source; lanes holding it keep a valid object.
    static void leave(const std::shared_ptr<TrackSource>& source);

    // Any thread: the sources, in join order.
    static std::vector<std::shared_ptr<TrackSource>> sources();
};

} // namespace kelvane

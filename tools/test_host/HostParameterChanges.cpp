/*
 * Implements IParameterChanges with a fixed capacity. The queues are allocated once in the
 * constructor, and only the first used of them are live. add and addParameterData reuse the queue
 * whose id matches and otherwise take the next free one, failing once all are taken. Each queue
 * holds at most one point, at sample offset 0. Both classes answer queryInterface with themselves
 * and ignore reference counts.
 */
#include "test_host/HostParameterChanges.h"

namespace kelvane::testhost {

using namespace Steinberg;

HostParameterChanges::HostParameterChanges(int capacity) : queues(static_cast<std::size_t>(capacity)) {}

bool HostParameterChanges::add(Vst::ParamID id, Vst::ParamValue value) noexcept {
    // Linear search; each parameter gets at most one queue.
    for (int i = 0; i < used; ++i)
        if (queues[static_cast<std::size_t>(i)].id == id) {
            queues[static_cast<std::size_t>(i)].value = value; // the latest value wins
            return true;
        }
    // When full, nothing is stored and the caller learns it from false.
    if (used == static_cast<int>(queues.size())) return false;
    Queue& q = queues[static_cast<std::size_t>(used++)];
    q.id = id;
    q.value = value;
    q.hasPoint = true;
    return true;
}

Vst::IParamValueQueue* PLUGIN_API HostParameterChanges::getParameterData(int32 index) {
    return index >= 0 && index < used ? &queues[static_cast<std::size_t>(index)] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API HostParameterChanges::addParameterData(const Vst::ParamID& id, int32& index) {
    for (int i = 0; i < used; ++i)
        if (queues[static_cast<std::size_t>(i)].id == id) {
            index = i;
            return &queues[static_cast<std::size_t>(i)];
        }
    if (used == static_cast<int>(queues.size())) return nullptr;
    index = used;
    Queue& q = queues[static_cast<std::size_t>(used++)];
    q.id = id;
    // A queue taken here has no point until the plug-in calls addPoint, so any stale value stays
    // hidden.
    q.hasPoint = false;
    return &q;
}

tresult PLUGIN_API HostParameterChanges::queryInterface(const TUID iid, void** object) {
    if (FUnknownPrivate::iidEqual(iid, Vst::IParameterChanges::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *object = this;
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API HostParameterChanges::Queue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) {
    // Only point 0 exists, and it is always reported at offset 0.
    if (!hasPoint || index != 0) return kResultFalse;
    sampleOffset = 0;
    pointValue = value;
    return kResultTrue;
}

// The sample offset is ignored. Points added at offsets 10 and then 200 leave one point, with the
// second value, at offset 0.
tresult PLUGIN_API HostParameterChanges::Queue::addPoint(int32, Vst::ParamValue pointValue, int32& index) {
    value = pointValue;
    hasPoint = true;
    index = 0;
    return kResultTrue;
}

tresult PLUGIN_API HostParameterChanges::Queue::queryInterface(const TUID iid, void** object) {
    if (FUnknownPrivate::iidEqual(iid, Vst::IParamValueQueue::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *object = this;
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

} // namespace kelvane::testhost

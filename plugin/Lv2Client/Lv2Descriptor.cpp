// The LV2 entry point of the plug-in's audio part. Every host feature is
// optional, so plain hosts (an offline file processor) can run it too.
#include <algorithm>
#include <cstring>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>

#include "Lv2Client/Lv2Instance.h"
#include "Lv2Client/Lv2Uris.h"

namespace {

using kelvane::lv2::Lv2Instance;

// A null list ends the search, as does its terminating null entry; an absent feature yields null,
// so every feature stays optional.
const void* featureData(const LV2_Feature* const* features, const char* uri) {
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

// The host's largest block, when it tells; the processor does not depend on it.
int maxBlockLength(const LV2_Options_Option* options, const LV2_URID_Map* map) {
    // 4096 is used when the host gives no map, no options, or no matching option.
    constexpr int fallback = 4096;
    if (options == nullptr || map == nullptr) return fallback;
    const LV2_URID key = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    // The options array ends at key 0; only an Int option of int32 size counts, and zero or
    // negative values become 1.
    for (auto* o = options; o->key != 0; ++o)
        if (o->key == key && o->type == intType && o->size == sizeof(int32_t))
            return std::max(1, *static_cast<const int32_t*>(o->value));
    return fallback;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*>(featureData(features, LV2_OPTIONS__options));
    // map may be null here; the instance then runs but cannot store or retrieve its state.
    return new Lv2Instance(rate, maxBlockLength(options, map), map);
}

// The handle is always the Lv2Instance pointer that instantiate returned.
Lv2Instance& instance(LV2_Handle handle) { return *static_cast<Lv2Instance*>(handle); }

const void* extensionData(const char* uri) {
    // Built once; both callbacks forward to the instance and ignore the flags and feature
    // arguments.
    static const LV2_State_Interface state{
        [](LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle s, uint32_t, const LV2_Feature* const*) {
            return instance(h).store(store, s);
        },
        [](LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle s, uint32_t,
           const LV2_Feature* const*) { return instance(h).retrieve(retrieve, s); }};
    // The state interface is the only extension offered; any other URI gets null.
    return std::strcmp(uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // The slots follow LV2_Descriptor order: URI, instantiate, connect_port, activate, run,
    // deactivate, cleanup, extension_data. cleanup's delete runs the destructor, which deactivates
    // a still-active instance.
    static const LV2_Descriptor descriptor{
        kelvane::lv2::pluginUri,
        instantiate,
        [](LV2_Handle h, uint32_t port, void* data) { instance(h).connect(port, data); },
        [](LV2_Handle h) { instance(h).activate(); },
        [](LV2_Handle h, uint32_t frames) { instance(h).run(frames); },
        [](LV2_Handle h) { instance(h).deactivate(); },
        [](LV2_Handle h) { delete static_cast<Lv2Instance*>(h); },
        extensionData};
    // The library exposes a single plug-in, at index 0.
    return index == 0 ? &descriptor : nullptr;
}

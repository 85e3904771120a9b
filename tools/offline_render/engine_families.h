#pragma once
// Which engine modes share one analysis, and the engine handle a lane
// drives for a set of modes.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kv.h"
#include "engine/mode_set.h"

namespace kelvane::render {

using ModeMask = std::uint32_t;
using kv::mode_bit;

// The analyses behind the modes; one handle feeds a family once for all
// of its modes.
enum class Family { kOg, kV1, kModern, kTraktor, kRekordbox, kExpansion };
constexpr std::size_t kFamilyCount = 6;

Family family_of(std::uint32_t mode);

struct EngineDeleter {
    void operator()(KvProcessor* engine) const { kv_destroy(engine); }
};
using EngineHandle = std::unique_ptr<KvProcessor, EngineDeleter>;

// A handle at `rate` that analyses only what the modes of `modes` need;
// null for a rate the engine refuses.
EngineHandle create_engine(std::uint32_t rate, ModeMask modes);

}  // namespace kelvane::render

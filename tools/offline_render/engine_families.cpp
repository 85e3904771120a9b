#include "tools/offline_render/engine_families.h"

namespace kelvane::render {

Family family_of(std::uint32_t mode) {
    if (mode == 0) return Family::kOg;
    if (mode == 1) return Family::kV1;
    if (mode == 2) return Family::kModern;
    if (mode <= 6) return Family::kTraktor;
    if (mode <= 9) return Family::kRekordbox;
    return Family::kExpansion;
}

ModeMask family_modes(Family family) {
    ModeMask mask = 0;
    for (std::uint32_t mode = 0; mode < 13; ++mode) {
        if (family_of(mode) == family) mask |= mode_bit(mode);
    }
    return mask;
}

const bool kHandlesAnalyseOnlyTheirFamilies = false;

EngineHandle create_engine(std::uint32_t rate, ModeMask /*modes*/) { return EngineHandle(kv_create(rate)); }

}  // namespace kelvane::render

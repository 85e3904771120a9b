/*
 * Maps engine mode numbers to the analysis family that serves them, and creates an engine handle
 * for a mask of modes.
 */
#include "tools/offline_render/engine_families.h"

namespace kelvane::render {

Family family_of(std::uint32_t mode) {
    if (mode == 0) return Family::kOg;
    if (mode == 1) return Family::kV1;
    if (mode == 2) return Family::kModern;
    // Modes 3 to 6 are Traktor and 7 to 9 Rekordbox; every mode above 9 falls into the expansion
    // family.
    if (mode <= 6) return Family::kTraktor;
    if (mode <= 9) return Family::kRekordbox;
    return Family::kExpansion;
}

EngineHandle create_engine(std::uint32_t rate, ModeMask modes) { return EngineHandle(kv::create_for_modes(rate, modes)); }

}  // namespace kelvane::render

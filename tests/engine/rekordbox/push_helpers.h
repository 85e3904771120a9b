#pragma once
// Feeding the Rekordbox analysis directly, frame by frame.
#include <cstddef>
#include <vector>

#include "engine/engines/rekordbox/analysis.h"

namespace kvtest {

// Interleaved stereo into an analysis.
inline void push_stereo(kv::rekordbox::Analysis& analysis, const std::vector<float>& stereo) {
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) analysis.push(stereo[i], stereo[i + 1]);
}

inline void push_silence(kv::rekordbox::Analysis& analysis, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) analysis.push(0.0f, 0.0f);
}

}  // namespace kvtest

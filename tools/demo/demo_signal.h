#pragma once
// A short deterministic beat (kick, snare, hats and a bass line at 120 bpm,
// and a chord pad beside it)
// for demonstrations without an audio file. Every sample is a function of its
// frame index alone, so the signal can be made whole or block by block.
#include <cstdint>
#include <span>
#include <vector>

namespace kelvane::demo {

// The beat as a whole, or one of its instruments alone, as they would sit
// on separate tracks of a song. The pad is not part of the mix.
enum class DemoPart { mix, drums, bass, pad };

// Fills `out` with interleaved stereo frames starting at `first_frame`;
// out.size() / 2 frames are written. Samples stay within -1 to 1.
void demo_signal_block(std::uint32_t rate, std::uint64_t first_frame, std::span<float> out);
void demo_part_block(DemoPart part, std::uint32_t rate, std::uint64_t first_frame, std::span<float> out);

// `seconds` of interleaved stereo at `rate`, rounded to whole frames.
std::vector<float> demo_signal(std::uint32_t rate, double seconds);

}  // namespace kelvane::demo

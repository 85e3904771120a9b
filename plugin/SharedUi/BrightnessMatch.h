#pragma once
// Brightness matching: lifts the dimmer engine modes with a curve of their own,
// keeping hues and the heights of the waveform.
#include <juce_graphics/juce_graphics.h>

namespace kelvane {

// A matched copy of `source` for the engine mode that rendered it (clamped to
// 0..12); a null source gives a null image. Message thread.
juce::Image matchWaveformBrightness(const juce::Image& source, int mode);

// The same, written into `target`, which is reused when it is an unshared ARGB
// image of the source's size and the source is ARGB too. Render thread.
void matchWaveformBrightness(const juce::Image& source, int mode, juce::Image& target);

} // namespace kelvane

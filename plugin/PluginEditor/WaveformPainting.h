#pragma once
// Drawing one frame of the waveform view: the picture in its layout, the beat
// grid and play position of a locked frame, lane labels and status messages.
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "PluginProcessor/LockView.h"

namespace kelvane {

// Paints a view `width` x `height`. A non-zero `status` (no engine at this
// rate, or an engine error) shows only its message; a null `image` shows that
// no audio has arrived yet. Image columns map 1:1 to view columns and its
// height is stretched to the view's. A frame locked to the timeline for this
// image width is centred with its grid and play-position marker; any other is
// drawn with its newest (right) end at the right edge. Message thread.
void paintWaveform(juce::Graphics& g, int width, int height, const juce::Image& image, const LockView& lock,
                   int status);

// The rows picked for one pair of heights, kept by the caller from frame to
// frame (the same few sizes come again and again).
struct StretchedRows {
    int from = 0;
    int to = 0;
    std::vector<int> rows;
};

// `image` with its height stretched to `height` by whole rows, the rows the
// stretched paint above picks, so that painting `target` 1:1 shows the same
// pixels (a scaled image fill costs far more than copying rows). `target` is
// reused when its size and format fit.
void stretchRows(const juce::Image& image, int height, juce::Image& target, StretchedRows& picked);

} // namespace kelvane

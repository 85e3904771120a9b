#pragma once
// What the host saves with its project: the parameter tree ("KelvaneState",
// one "PARAM" child per parameter) with the twelve view settings on its root.
// A restored tree is made fit to apply first: states of the first release are
// completed, every parameter value is finite and in range, and whatever a
// later version may have added is kept, but only within a budget, so that
// junk in one project can never grow the states saved after it.
#include <cstddef>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor/VisualState.h"

namespace kelvane::projectState {

// Unknown attributes and children kept on restore, counted as JUCE writes
// them. With the known content (under 1 KiB) a saved state stays far below
// the size a state may have to be read at all (StateScreening.h).
inline constexpr std::size_t kKeptUnknownBytes = 64 * 1024;

// Message thread: sets the twelve view settings on `root` from `visual`,
// after the root's other attributes and in their fixed order.
void writeViewSettings(juce::ValueTree& root, const VisualState& visual);

// Message thread: stores the twelve view settings of `root` into `visual`,
// with their defaults where missing and their limits applied.
void readViewSettings(const juce::ValueTree& root, VisualState& visual);

// Message thread: makes a restored tree fit for replaceState. Of several
// children with one parameter's ID only the last (the one JUCE applies) is
// kept; unknown attributes and children are kept in order while they fit
// kKeptUnknownBytes; parameters added after the first release get a "PARAM"
// child with value 0 when missing; every parameter's value becomes its
// default when missing or not finite and is clamped into its range.
void prepareForRestore(juce::ValueTree& root, juce::AudioProcessorValueTreeState& parameters);

} // namespace kelvane::projectState

#pragma once
// The editor's size: where a new editor takes it from, its limits, and where
// a closing editor leaves it for the next instance.
#include "PluginProcessor/VisualState.h"

namespace kelvane::editorSize {

inline constexpr int kMinWidth = 120, kMaxWidth = 8192;
inline constexpr int kMinHeight = 48, kMaxHeight = 4320;
inline constexpr int kDefaultWidth = 900, kDefaultHeight = 250;

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// The size stored in the instance's state (`editorWidth` and `editorHeight`,
// both above 0), else the last size any editor closed at ("lastEditorWidth",
// "lastEditorHeight"), else 900 x 250; clamped to the limits. Message thread.
Size initial(const VisualState& visual);

// Remembers the size for new editors, both values in one write; nothing when
// either is 0 or less. Message thread (refused elsewhere).
void remember(int width, int height);

} // namespace kelvane::editorSize

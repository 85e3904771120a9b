/*
 * Picks a new editor's size from the instance's state, else from the saved preferences, else from
 * the defaults, clamped to the limits. It also saves a closing editor's size for later editors.
 */
#include "PluginEditor/EditorSize.h"

#include <algorithm>

#include "PluginProcessor/Preferences.h"

namespace kelvane::editorSize {

Size initial(const VisualState& visual) {
    int width = visual.editorWidth.load();
    int height = visual.editorHeight.load();
    if (width <= 0 || height <= 0) {
        width = Preferences::get(Preferences::lastEditorWidth, kDefaultWidth);
        height = Preferences::get(Preferences::lastEditorHeight, kDefaultHeight);
    }
    // A saved 50 x 20 becomes 120 x 48.
    return {std::clamp(width, kMinWidth, kMaxWidth), std::clamp(height, kMinHeight, kMaxHeight)};
}

void remember(int width, int height) {
    if (width <= 0 || height <= 0) return;
    Preferences::set({{Preferences::lastEditorWidth, width}, {Preferences::lastEditorHeight, height}});
}

} // namespace kelvane::editorSize

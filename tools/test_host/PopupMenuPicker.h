#pragma once
// Choosing an item from a plug-in's pop-up menu (a combo box's list) the way
// a user does, with the real pointer: click to open it, move the pointer down
// the list until the wanted item lights up, click it. The menu may belong to
// any client on the display (a plug-in's own GUI library included): it is
// found as the new pop-up window on the screen. Message thread: the message
// loop runs while it waits.
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane::testhost {

class PopupMenuPicker {
public:
    // Clicks at `opener` (screen pixels), waits for the pop-up and picks its
    // selectable item number `index` (0 first; headings do not count). False
    // with `error` set when the pop-up or the item does not show.
    bool pick(juce::Point<int> opener, int index, juce::String& error);

private:
    // Rows of the selectable items found so far, relative to the pop-up's
    // top: a pop-up opened from the same place has the same layout.
    std::vector<juce::Range<int>> rows;
};

} // namespace kelvane::testhost

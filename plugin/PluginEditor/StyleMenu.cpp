/*
 * Turns the style table into popup items, turning each id-0 row into a section heading.
 */
#include "PluginEditor/StyleMenu.h"

namespace kelvane {

void addStyleItems(juce::PopupMenu& menu, int tickedId) {
    for (const StyleMenuRow& row : styleMenu) {
        if (row.id == 0)
            menu.addSectionHeader(row.text);
        else
            menu.addItem(row.id, row.text, true, row.id == tickedId);
    }
}

} // namespace kelvane

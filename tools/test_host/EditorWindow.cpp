/*
 * Hosts a plug-in editor as the owned content of a native-titled window at the top-left corner;
 * the window is resizable only when the editor is.
 */
#include "test_host/EditorWindow.h"

namespace kelvane::testhost {

EditorWindow::EditorWindow(const juce::String& title, std::unique_ptr<juce::AudioProcessorEditor> editor)
    : DocumentWindow(title, juce::Colours::black, DocumentWindow::closeButton, true), hosted(editor.get()) {
    setUsingNativeTitleBar(true);
    setContentOwned(editor.release(), true); // the window keeps the editor's size
    setResizable(hosted->isResizable(), false);
    setTopLeftPosition(0, 0);
    setVisible(true);
}

// Clearing the owned content deletes the editor while the window still exists.
EditorWindow::~EditorWindow() { clearContentComponent(); }

} // namespace kelvane::testhost

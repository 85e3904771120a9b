#pragma once
// A host's window around a hosted plug-in's editor: it takes the editor's
// size, follows the editor when the plug-in resizes it, and reports a click
// on its close button. Message thread.
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvane::testhost {

class EditorWindow final : public juce::DocumentWindow {
public:
    // Shows `editor` in a new window titled `title`, on the desktop.
    EditorWindow(const juce::String& title, std::unique_ptr<juce::AudioProcessorEditor> editor);

    // Deletes the editor (the plug-in learns that its editor closed).
    ~EditorWindow() override;

    juce::AudioProcessorEditor& editor() const noexcept { return *hosted; }

    // True once the user clicked the window's close button.
    bool closeRequested() const noexcept { return closeClicked; }

    void closeButtonPressed() override { closeClicked = true; }

private:
    juce::AudioProcessorEditor* hosted; // owned as the window's content
    bool closeClicked = false;
};

} // namespace kelvane::testhost

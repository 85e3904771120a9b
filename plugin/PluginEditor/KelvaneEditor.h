#pragma once
// The window the host opens for the plug-in: a title strip with the toolbar
// over the live waveform. While the floating window is open the waveform
// lives there and this editor shows none of its own. It shares the visual
// state, the control bridge and the floating window's controller with the
// processor and never keeps the processor itself beyond what
// juce::AudioProcessorEditor holds. Message thread.
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginEditor/DetachedController.h"
#include "PluginEditor/WaveformControls.h"
#include "PluginEditor/WaveformView.h"
#include "PluginProcessor/VisualState.h"

class KelvaneProcessor;

class KelvaneEditor final : public juce::AudioProcessorEditor, private juce::ChangeListener, private juce::Timer {
public:
    explicit KelvaneEditor(KelvaneProcessor& processor);
    ~KelvaneEditor() override;

    // Shows the embedded view unless the floating window is open, refreshes
    // the toolbar, then lays out and repaints.
    void updatePresentation();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The embedded view, or null while the floating window is open.
    kelvane::WaveformView* waveformView() const noexcept { return view.get(); }
    kelvane::WaveformControls& toolbar() noexcept { return controls; }

private:
    // The controller's window opened or closed.
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // Paints what the view does not cover again. An X server drops what was
    // drawn before the host mapped the window, and the expose that should
    // follow can go missing between the host's and the plug-in's event
    // loops; the view repaints itself with every frame, the strip would not.
    void timerCallback() override;

    std::shared_ptr<kelvane::VisualState> visual;
    std::shared_ptr<kelvane::DetachedController> detached;
    std::unique_ptr<kelvane::WaveformView> view;
    kelvane::WaveformControls controls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvaneEditor)
};

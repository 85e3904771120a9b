#pragma once
// The window the host opens for the plug-in: a title strip over the live
// waveform. It shares the visual state with the processor and never keeps the
// processor itself beyond what juce::AudioProcessorEditor holds. Message thread.
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginEditor/WaveformView.h"
#include "PluginProcessor/VisualState.h"

class KelvaneProcessor;

class KelvaneEditor final : public juce::AudioProcessorEditor {
public:
    explicit KelvaneEditor(KelvaneProcessor& processor);
    ~KelvaneEditor() override;

    // Makes sure the embedded waveform view exists, then lays out and repaints.
    void updatePresentation();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The embedded view, or null.
    kelvane::WaveformView* waveformView() const noexcept { return view.get(); }

private:
    std::shared_ptr<kelvane::VisualState> visual;
    std::unique_ptr<kelvane::WaveformView> view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvaneEditor)
};

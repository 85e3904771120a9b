#pragma once
// The plug-in's audio processor. It passes the audio through untouched,
// captures it for the render thread, owns the parameter tree and shares
// VisualState, ControlBridge and the floating window's DetachedController with
// the user interface and its TrackSource with the multi-track bus. Allocated with 64-byte alignment (the capture
// counters each sit on a cache line of their own).
#include <atomic>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "MultiTrack/TrackSource.h"
#include "PluginEditor/DetachedController.h"
#include "PluginProcessor/AudioCapture.h"
#include "PluginProcessor/ControlBridge.h"
#include "PluginProcessor/PcmHistory.h"
#include "PluginProcessor/TransportSnapshot.h"
#include "PluginProcessor/VisualState.h"

class KelvaneProcessor final : public juce::AudioProcessor,
                               private juce::Thread,
                               public juce::AudioProcessorValueTreeState::Listener {
public:
    KelvaneProcessor();
    ~KelvaneProcessor() override;

    // The processor's listeners, not the render thread's.
    using juce::AudioProcessor::addListener;
    using juce::AudioProcessor::removeListener;

    // The eight host parameters, in the host's order.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    // Message thread.
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void setNonRealtime(bool isNonRealtime) noexcept override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Audio thread: the block is captured and the buffer left as it is.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    const juce::String getName() const override { return "Kelvane"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    // Message thread: the editor with the live waveform.
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    // Any thread the host uses: the track name reaches the bus.
    void updateTrackProperties(const TrackProperties& properties) override;

    // The host's state thread (normally the message thread).
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Any thread: the engine mode the three choice parameters select.
    int waveformMode() const noexcept;

    // Message thread: writes the choice parameters so that waveformMode()
    // yields `mode` (clamped to 0..12) and remembers it as "lastStyle".
    void selectWaveformMode(int mode);

    // Message thread: sets a parameter by ID to a plain value, telling the host
    // within a gesture only when the value changes; unknown IDs are ignored.
    void setPlainValue(const char* parameterID, float plainValue);

    // Any thread the host changes parameters on: mirrors the plain value into
    // VisualState and bumps its generation. Never blocks, never allocates.
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // Any thread.
    const std::shared_ptr<kelvane::VisualState>& visualState() const noexcept { return visual; }
    const std::shared_ptr<kelvane::ControlBridge>& controlBridge() const noexcept { return bridge; }
    const std::shared_ptr<kelvane::DetachedController>& detachedController() const noexcept { return detached; }
    juce::AudioProcessorValueTreeState& parameters() noexcept { return treeState; }
    const std::shared_ptr<kelvane::TrackSource>& trackSource() const noexcept { return source; }

    // The capture's hand-offs, for the render thread's drain.
    kelvane::AudioCapture& audioCapture() noexcept { return captureState; }

    // Render thread only (or while it is stopped).
    kelvane::PcmHistory& pcmHistory() noexcept { return history; }

    // Message thread: stops the render thread ("Kelvane analysis") and waits
    // for it; prepareToPlay() starts it again.
    void stopAnalysis();
    bool isAnalysing() const { return isThreadRunning(); }

private:
    // The render thread: drains the capture and publishes frames.
    void run() override;

    // Audio thread: reads the host's transport for this block, publishes its
    // state and applies the pause rule.
    kelvane::HostTransport updateTransport() noexcept;

    // Audio thread: never locks, allocates or waits.
    template <typename Sample>
    void capture(const juce::AudioBuffer<Sample>& buffer) noexcept;

    // Any thread: capture pauses while transport sync is on and the host is stopped.
    void refreshTransportPause() noexcept;

    // Destructor: the floating window goes with the processor.
    void closeDetachedWindow();

    juce::AudioProcessorValueTreeState treeState;
    std::shared_ptr<kelvane::VisualState> visual;
    std::shared_ptr<kelvane::ControlBridge> bridge;
    std::shared_ptr<kelvane::DetachedController> detached; // may outlive the processor
    std::shared_ptr<kelvane::TrackSource> source; // on the bus from construction to destruction
    kelvane::AudioCapture captureState;
    kelvane::PcmHistory history;

    // Plain values read directly (relaxed) by the processing side.
    std::atomic<float>* engineValue = nullptr;
    std::atomic<float>* waveformStyleValue = nullptr;
    std::atomic<float>* waveformStyleV2Value = nullptr;
    std::atomic<float>* freezeValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvaneProcessor)
};

/*
 * The plugin's audio processor: it captures each block and the host transport into captureState
 * and runs a RenderLoop on its own thread. Parameter changes are mirrored into the shared
 * VisualState, each bumping its generation so the loop sees new settings. The user interface
 * reaches parameters only through the ControlBridge, which the destructor disconnects first.
 * prepareToPlay and releaseResources stop the render thread before touching capture state.
 */
#include "PluginProcessor/KelvaneProcessor.h"

#include "MultiTrack/TrackBus.h"
#include "PluginProcessor/HostTransport.h"
#include "PluginEditor/KelvaneEditor.h"
#include "PluginProcessor/ModeMapping.h"
#include "PluginProcessor/ParameterIds.h"
#include "PluginProcessor/Preferences.h"
#include "PluginProcessor/ProjectState.h"
#include "PluginProcessor/RenderLoop.h"
#include "PluginProcessor/StateScreening.h"

using namespace kelvane;

KelvaneProcessor::KelvaneProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread("Kelvane analysis"),
      treeState(*this, nullptr, "KelvaneState", layout()),
      visual(std::make_shared<VisualState>()),
      bridge(std::make_shared<ControlBridge>(*this)),
      detached(std::make_shared<DetachedController>(visual, bridge)),
      source(TrackBus::join()),
      history(source->audio()) {
    // Raw parameter atoms, handed by reference to the render loop and read by waveformMode().
    engineValue = treeState.getRawParameterValue(ids::engine);
    waveformStyleValue = treeState.getRawParameterValue(ids::waveformStyle);
    waveformStyleV2Value = treeState.getRawParameterValue(ids::waveformStyleV2);
    freezeValue = treeState.getRawParameterValue(ids::freeze);

    // Every parameter in ids::all reports to parameterChanged(); the destructor removes the same
    // set.
    for (const char* id : ids::all) treeState.addParameterListener(id, this);

    // A new instance starts in the last chosen mode; a state the host restores
    // afterwards overrides it.
    if (const auto write = restoreWriteForLastStyle(Preferences::get(Preferences::lastStyle, 0)))
        setPlainValue(write->id, static_cast<float>(write->value));
}

KelvaneProcessor::~KelvaneProcessor() {
    // Cuts the bridge first, so no user-interface call reaches the processor while it is being
    // torn down; the render thread is stopped before the source leaves the bus.
    bridge->disconnect();
    for (const char* id : ids::all) treeState.removeParameterListener(id, this);
    stopAnalysis();
    source->setSampleRate(0.0);
    TrackBus::leave(source);
    // Marks the processor gone in the shared VisualState, which user-interface holders of it can
    // still read.
    visual->processorAlive.exchange(false);
    closeDetachedWindow();
}

void KelvaneProcessor::closeDetachedWindow() {
    // The window lives on the message thread; the posted call keeps the
    // controller alive until it runs. Without a message manager there is no window.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr) return;
    // On the message thread the window closes at once; elsewhere the close is posted, the lambda
    // holding its own copy of the controller.
    if (messages->isThisTheMessageThread())
        detached->close();
    else
        juce::MessageManager::callAsync([controller = detached] { controller->close(); });
}

void KelvaneProcessor::prepareToPlay(double sampleRate, int) {
    // The render thread must stop before captureState is prepared again, and the source's rate
    // stays 0 until capture is ready.
    stopAnalysis();
    source->setSampleRate(0.0); // the bus ignores the source meanwhile
    VisualState& v = *visual;
    v.transportState.exchange(HostTransport::kNone);
    refreshTransportPause();
    // A new generation makes the render loop treat every setting as changed.
    v.generation.fetch_add(1);
    captureState.prepare(sampleRate);
    v.droppedFrames.exchange(0);
    v.status.exchange(0);
    source->setSampleRate(sampleRate);
    // The render thread starts only after capture state and the source's rate are set.
    startThread(Priority::normal);
}

void KelvaneProcessor::releaseResources() {
    stopAnalysis();
    source->setSampleRate(0.0);
}

void KelvaneProcessor::setNonRealtime(bool isNonRealtime) noexcept {
    AudioProcessor::setNonRealtime(isNonRealtime);
    visual->nonRealtime.exchange(isNonRealtime);
}

void KelvaneProcessor::stopAnalysis() {
    // Signals exit, wakes the thread from either wait it may be in, then waits with no timeout.
    signalThreadShouldExit();
    notify();
    visual->renderWake.signal();
    waitForThreadToExit(-1);
}

void KelvaneProcessor::run() {
    // The loop is built anew on each thread run, taking the rate captureState held when the run
    // began.
    RenderLoop loop({*this, captureState, *visual, *source, history, captureState.sampleRate(), *engineValue,
                     *waveformStyleValue, *waveformStyleV2Value, *freezeValue});
    loop.run();
}

bool KelvaneProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto& in = layouts.getMainInputChannelSet();
    const bool monoOrStereo = in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
    // Input must be mono or stereo, and output the same set.
    return monoOrStereo && layouts.getMainOutputChannelSet() == in;
}

// Both precisions share one capture path.
void KelvaneProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { capture(buffer); }

void KelvaneProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { capture(buffer); }

template <typename Sample>
void KelvaneProcessor::capture(const juce::AudioBuffer<Sample>& buffer) noexcept {
    const HostTransport transport = updateTransport();
    // The subscriber count lets capture know how many lanes read this source.
    captureState.capture(buffer, transport, *visual, source->subscriberCount());
}

HostTransport KelvaneProcessor::updateTransport() noexcept {
    const HostTransport transport = readHostTransport(getPlayHead());
    // The transport state is published before recomputing the pause, which reads it.
    visual->transportState.exchange(transport.state);
    refreshTransportPause();
    return transport;
}

void KelvaneProcessor::updateTrackProperties(const TrackProperties& properties) { source->setName(properties.name); }

void KelvaneProcessor::getStateInformation(juce::MemoryBlock& destData) {
    auto state = treeState.copyState();
    // View settings not held by parameters are written into the copy, so the saved state carries
    // them.
    projectState::writeViewSettings(state, *visual);
    if (const auto xml = state.createXml()) copyXmlToBinary(*xml, destData);
}

void KelvaneProcessor::setStateInformation(const void* data, int sizeInBytes) {
    // A project file may hold anything: what the XML reader cannot take
    // safely is refused, and the instance keeps its state.
    if (!stateScreening::isSafeToParse(data, sizeInBytes)) return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    // A tree whose root tag differs from this processor's state is refused.
    if (xml == nullptr || !xml->hasTagName(treeState.state.getType())) return;
    auto state = juce::ValueTree::fromXml(*xml);
    projectState::prepareForRestore(state, treeState);
    // Reads view settings, then writes them back, so replaceState installs the values actually
    // applied.
    projectState::readViewSettings(state, *visual);
    projectState::writeViewSettings(state, *visual); // the stored tree holds what is in force
    treeState.replaceState(state);
    // Tells the host the program changed, so it refreshes its view of every parameter.
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

int KelvaneProcessor::waveformMode() const noexcept {
    // Relaxed loads: the three choices are combined without ordering between them.
    return modeFromChoices(engineValue->load(std::memory_order_relaxed),
                           waveformStyleValue->load(std::memory_order_relaxed),
                           waveformStyleV2Value->load(std::memory_order_relaxed));
}

void KelvaneProcessor::selectWaveformMode(int mode) {
    mode = clampMode(mode);
    // Each parameter write goes through setPlainValue; the clamped mode is then remembered for new
    // instances.
    for (const auto& write : writesForMode(mode)) setPlainValue(write.id, static_cast<float>(write.value));
    Preferences::set({{Preferences::lastStyle, mode}});
}

void KelvaneProcessor::setPlainValue(const char* parameterID, float plainValue) {
    auto* parameter = treeState.getParameter(parameterID);
    if (parameter == nullptr) return;
    // Plain values map to the 0..1 range, so an out-of-range value ends up as whatever
    // convertTo0to1 returns.
    const float normalised = parameter->convertTo0to1(plainValue);
    // An unchanged value sends no gesture and no host notification.
    if (normalised == parameter->getValue()) return; // an unordered pair counts as different
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(normalised);
    parameter->endChangeGesture();
}

void KelvaneProcessor::parameterChanged(const juce::String& parameterID, float newValue) {
    VisualState& v = *visual;
    // Switch parameters count as on above 0.5.
    const bool on = newValue > 0.5f;
    const auto index = [newValue] { return truncateChoice(newValue); };

    if (parameterID == ids::freeze) {
        v.freeze.exchange(on);
    } else if (parameterID == ids::engine) {
        v.engine.exchange(index());
    } else if (parameterID == ids::waveformStyle) {
        v.waveformStyle.exchange(index());
    } else if (parameterID == ids::waveformStyleV2) {
        v.waveformStyleV2.exchange(index());
    } else if (parameterID == ids::zoom) {
        v.zoom.exchange(index());
    } else if (parameterID == ids::brightnessSync) {
        v.brightnessSync.exchange(on);
    } else if (parameterID == ids::transportSync) {
        v.transportSync.exchange(on);
        // Turning transport sync on or off can change the pause state, so it is recomputed at
        // once.
        refreshTransportPause();
    } else if (parameterID == ids::stemMode) {
        v.stemMode.exchange(on);
    }
    // Every change reported here bumps the generation, including parameters not mirrored above.
    v.generation.fetch_add(1);
}

void KelvaneProcessor::refreshTransportPause() noexcept {
    VisualState& v = *visual;
    // Paused only while transport sync is on and the stored transport state equals 1.
    const bool paused = v.transportSync.load() && v.transportState.load() == 1;
    // The generation moves only when the pause state actually flips.
    if (v.transportPaused.exchange(paused) != paused) v.generation.fetch_add(1);
}

juce::AudioProcessorEditor* KelvaneProcessor::createEditor() { return new KelvaneEditor(*this); }

// The host's entry point: each call makes a new processor instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new KelvaneProcessor(); }

// Requires the processor's alignment to be at least 64 bytes.
static_assert(alignof(KelvaneProcessor) >= 64, "the capture counters need cache lines of their own");

/*
 * Builds the host's editor from the processor's shared visual state, control bridge and
 * floating-window controller. The embedded WaveformView exists only while that window is closed:
 * updatePresentation creates or drops it whenever the controller broadcasts a change. Layout comes
 * from titleStrip. The toolbar sits in the strip and the view sits below it. A one-second timer
 * repaints whatever the view does not cover.
 */
#include "PluginEditor/KelvaneEditor.h"

#include "PluginEditor/EditorSize.h"
#include "PluginEditor/TitleStrip.h"
#include "PluginProcessor/KelvaneProcessor.h"

using namespace kelvane;

namespace {
constexpr int kStripRepaintMs = 1000;
}

KelvaneEditor::KelvaneEditor(KelvaneProcessor& processor)
    : AudioProcessorEditor(processor),
      visual(processor.visualState()),
      detached(processor.detachedController()),
      controls(visual, processor.controlBridge(), detached, false) {
    // Read before anything resizes the editor, since resized() overwrites the stored editor size.
    const editorSize::Size size = editorSize::initial(*visual);
    setOpaque(true);
    setResizable(true, true);
    setResizeLimits(editorSize::kMinWidth, editorSize::kMinHeight, editorSize::kMaxWidth, editorSize::kMaxHeight);
    addAndMakeVisible(controls);
    detached->addChangeListener(this);
    // Runs before setSize, so the view already exists when the first resized() lays it out.
    updatePresentation();
    setSize(size.width, size.height);
    startTimer(kStripRepaintMs);
}

KelvaneEditor::~KelvaneEditor() {
    // The timer and the listener are removed first, so neither can call into a half-destroyed
    // editor.
    stopTimer();
    editorSize::remember(getWidth(), getHeight());
    detached->removeChangeListener(this);
    // Drops the view before any member destructor runs, ahead of the toolbar it would otherwise
    // outlive.
    view.reset();
}

void KelvaneEditor::changeListenerCallback(juce::ChangeBroadcaster*) { updatePresentation(); }

void KelvaneEditor::updatePresentation() {
    if (detached->isOpen()) {
        // While the floating window shows the waveform, the editor keeps no view of its own.
        view.reset();
    } else if (view == nullptr) {
        view = std::make_unique<WaveformView>(visual);
        addAndMakeVisible(*view);
    }
    controls.refresh();
    resized();
    repaint();
}

void KelvaneEditor::timerCallback() {
    if (view != nullptr)
        repaint(0, 0, getWidth(), titleStrip::kHeight);
    else
        repaint();
}

void KelvaneEditor::resized() {
    const int w = getWidth(), h = getHeight();
    // A zero or negative size is not stored.
    if (w > 0 && h > 0) {
        // Saved with the instance's state.
        visual->editorWidth.exchange(w);
        visual->editorHeight.exchange(h);
    }
    controls.setBounds(titleStrip::toolbarBounds(w));
    if (view != nullptr) view->setBounds(titleStrip::viewBounds(w, h));
}

void KelvaneEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colours::black);
    titleStrip::paint(g, getWidth());
}

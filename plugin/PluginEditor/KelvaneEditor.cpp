#include "PluginEditor/KelvaneEditor.h"

#include "PluginEditor/EditorSize.h"
#include "PluginEditor/TitleStrip.h"
#include "PluginProcessor/KelvaneProcessor.h"

using namespace kelvane;

KelvaneEditor::KelvaneEditor(KelvaneProcessor& processor)
    : AudioProcessorEditor(processor), visual(processor.visualState()) {
    const editorSize::Size size = editorSize::initial(*visual);
    setOpaque(true);
    setResizable(true, true);
    setResizeLimits(editorSize::kMinWidth, editorSize::kMinHeight, editorSize::kMaxWidth, editorSize::kMaxHeight);
    updatePresentation();
    setSize(size.width, size.height);
}

KelvaneEditor::~KelvaneEditor() {
    editorSize::remember(getWidth(), getHeight());
    view.reset();
}

void KelvaneEditor::updatePresentation() {
    if (view == nullptr) {
        view = std::make_unique<WaveformView>(visual);
        addAndMakeVisible(*view);
    }
    resized();
    repaint();
}

void KelvaneEditor::resized() {
    const int w = getWidth(), h = getHeight();
    if (w > 0 && h > 0) {
        // Saved with the instance's state.
        visual->editorWidth.exchange(w);
        visual->editorHeight.exchange(h);
    }
    if (view != nullptr) view->setBounds(titleStrip::viewBounds(w, h));
}

void KelvaneEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colours::black);
    titleStrip::paint(g, getWidth());
}

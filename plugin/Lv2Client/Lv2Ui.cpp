/*
 * Shows the processor's editor as a child of the host's window and keeps the two sizes in step in
 * both directions. On each idle it runs JUCE's pending messages, then writes every parameter whose
 * plain value changed to its control port.
 */
#include "Lv2Client/Lv2Ui.h"

#include <cmath>
#include <limits>

#include "Lv2Client/Lv2Instance.h"
#include "Lv2Client/Lv2Ports.h"

namespace kelvane::lv2 {

Lv2Ui::Lv2Ui(Lv2Instance& instance, LV2UI_Widget parent, LV2UI_Write_Function write, LV2UI_Controller hostController,
             const LV2UI_Resize* resize)
    : processor(instance.processor()),
      writeFunction(write),
      controller(hostController),
      hostResize(resize),
      editor(processor.createEditorIfNeeded()),
      // Nothing sent yet: the first idle tells the host every current value.
      sentValues(static_cast<std::size_t>(processor.getParameters().size()),
                 std::numeric_limits<float>::quiet_NaN()) {
    setOpaque(true);
    if (editor != nullptr) {
        setSize(editor->getWidth(), editor->getHeight());
        addAndMakeVisible(*editor);
        editor->addComponentListener(this);
    }
    // The component is embedded as a native child of the host's parent window.
    addToDesktop(0, parent);
    setVisible(true);
    // The host is told the starting size only when it offered resizing.
    if (hostResize != nullptr) hostResize->ui_resize(hostResize->handle, getWidth(), getHeight());
}

Lv2Ui::~Lv2Ui() {
    if (editor != nullptr) {
        editor->removeComponentListener(this);
        // The processor is told about the editor before the editor is destroyed.
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }
    removeFromDesktop();
}

void Lv2Ui::idle() {
    eventLoop->processPendingEvents();
    sendParameterChanges();
}

void Lv2Ui::sendParameterChanges() {
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i) {
        const float value = plainValue(*parameters[i]);
        auto& sent = sentValues[static_cast<std::size_t>(i)];
        // NaN never compares equal, so on the first idle every parameter is written.
        if (value == sent) continue;
        sent = value;
        // Control ports start at firstParameterPort in parameter order, and protocol 0 means a
        // plain float value.
        writeFunction(controller, firstParameterPort + static_cast<std::uint32_t>(i), sizeof(float), 0, &value);
    }
}

int Lv2Ui::resizeFromHost(int width, int height) {
    // The flag stops componentMovedOrResized from sending the host back the size it just sent.
    const juce::ScopedValueSetter<bool> scope(resizingFromHost, true);
    setSize(width, height);
    return 0;
}

void Lv2Ui::resized() {
    if (editor == nullptr) return;
    const juce::ScopedValueSetter<bool> scope(resizingFromHost, true);
    // The editor may be held to its own limits, so it can end up smaller than the window.
    editor->setBoundsConstrained(getLocalBounds());
}

void Lv2Ui::componentMovedOrResized(juce::Component&, bool, bool wasResized) {
    if (!wasResized || resizingFromHost || editor == nullptr) return;
    // The editor changed its own size (its corner resizer): the window follows.
    setSize(editor->getWidth(), editor->getHeight());
    if (hostResize != nullptr) hostResize->ui_resize(hostResize->handle, getWidth(), getHeight());
}

} // namespace kelvane::lv2

#pragma once
// The plug-in's editor inside an LV2 host's window. It reaches the processor
// through the host's instance access, runs JUCE's messages when the host
// idles, follows resizes both ways and tells the host about every parameter
// the editor changes, so that the host's control ports agree.
#include <cstdint>
#include <memory>
#include <vector>

#include <lv2/ui/ui.h>

#include "Lv2Client/MessageLoop.h"

namespace kelvane::lv2 {

class Lv2Instance;

class Lv2Ui final : private juce::Component, private juce::ComponentListener {
public:
    Lv2Ui(Lv2Instance& instance, LV2UI_Widget parent, LV2UI_Write_Function write, LV2UI_Controller controller,
          const LV2UI_Resize* hostResize);
    ~Lv2Ui() override;

    // The X window the host embeds.
    LV2UI_Widget widget() { return reinterpret_cast<LV2UI_Widget>(getWindowHandle()); }

    // The host's UI thread, which is JUCE's message thread while a UI exists.
    void idle();
    int resizeFromHost(int width, int height);

private:
    void resized() override;
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void sendParameterChanges();

    juce::SharedResourcePointer<juce::HostDrivenEventLoop> eventLoop;
    juce::AudioProcessor& processor;
    LV2UI_Write_Function writeFunction;
    LV2UI_Controller controller;
    const LV2UI_Resize* hostResize;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::vector<float> sentValues; // the plain value last written to each control port
    bool resizingFromHost = false;
};

} // namespace kelvane::lv2

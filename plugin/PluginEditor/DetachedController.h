#pragma once
// Owns the floating waveform window of one plug-in instance and tells its
// listeners (the editor) whenever the window opens or closes. Created by the
// processor and shared with the editor; toolbars and the window itself hold
// it weakly, so it may outlive both the editor and the processor. Message
// thread.
#include <memory>

#include <juce_events/juce_events.h>

#include "PluginProcessor/ControlBridge.h"
#include "PluginProcessor/VisualState.h"

namespace kelvane {

class DetachedWindow;

class DetachedController final : public juce::ChangeBroadcaster,
                                 public std::enable_shared_from_this<DetachedController> {
public:
    DetachedController(std::shared_ptr<VisualState> visualState, std::shared_ptr<ControlBridge> controlBridge);
    ~DetachedController() override;

    DetachedController(const DetachedController&) = delete;
    DetachedController& operator=(const DetachedController&) = delete;

    // Shows the window (creating it when closed) without taking focus;
    // nothing once the processor is gone. Broadcasts synchronously.
    void open();

    // Destroys the window, if any. Broadcasts synchronously.
    void close();

    // open() when closed, close() when open.
    void toggle();

    bool isOpen() const noexcept { return window != nullptr; }

    // The open window, or null.
    DetachedWindow* openWindow() const noexcept { return window.get(); }

private:
    std::shared_ptr<VisualState> visual;
    std::shared_ptr<ControlBridge> bridge;
    std::unique_ptr<DetachedWindow> window;
};

} // namespace kelvane

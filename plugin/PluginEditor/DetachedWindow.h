#pragma once
// The floating waveform window: a borderless window filled by a waveform
// view, with the toolbar over its top-right corner while the pointer is over
// it. It can be dragged by the waveform and resized, pinned full width to the
// nearest screen edge or pinned where it is; pinned, it floats above other
// windows. Its size and pin settings live in the VisualState. It closes only
// through its controller, asynchronously, and closes itself once the
// processor is gone. Message thread.
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginEditor/WaveformControls.h"
#include "PluginEditor/WaveformView.h"
#include "PluginProcessor/ControlBridge.h"
#include "PluginProcessor/VisualState.h"

namespace kelvane {

class DetachedController;

class DetachedWindow final : public juce::ResizableWindow, private juce::Timer {
public:
    static constexpr int kMinWidth = 40, kMaxWidth = 8192, kMinHeight = 12, kMaxHeight = 4320;
    static constexpr int kMaxDefaultWidth = 1200, kDefaultHeight = 160;

    DetachedWindow(std::shared_ptr<VisualState> visualState, std::shared_ptr<ControlBridge> controlBridge,
                   std::weak_ptr<DetachedController> controller);
    ~DetachedWindow() override;

    // Level, resizability and bounds follow the pin settings.
    void applyPosition();

    // Asks the controller, asynchronously, to close this window.
    void userTriedToCloseWindow() override;

    void resized() override;

    // Dragging the window by its waveform (not while pinned).
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;

    WaveformView& waveformView() noexcept { return view; }
    WaveformControls& toolbar() noexcept { return controls; }

private:
    void timerCallback() override;
    void pinChanged();
    bool draggable(const juce::MouseEvent& event) const;

    std::shared_ptr<VisualState> visual;
    std::weak_ptr<DetachedController> detached;
    int appliedPinned = -1; // pinned state last applied to resizability and level
    bool closeRequested = false;
    juce::Point<int> openedAt;     // where it was placed when it opened
    juce::uint32 placementUntil = 0; // millisecond counter until which it goes back there; 0 never
    WaveformView view;
    WaveformControls controls;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer dragConstrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DetachedWindow)
};

} // namespace kelvane

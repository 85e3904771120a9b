#pragma once
// The component that puts finished frames on screen. It asks the visual state
// for frames of its own size, takes the newest one on every display refresh
// and paints it. Everything here runs on the message thread.
#include <cstdint>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginEditor/WaveformPainting.h"
#include "PluginProcessor/LockView.h"
#include "PluginProcessor/VisualState.h"

namespace kelvane {

class WaveformView final : public juce::Component, public juce::Timer {
public:
    explicit WaveformView(std::shared_ptr<VisualState> visualState);
    ~WaveformView() override;

    // Announces the view's size (0 x 0 while not showing) and, when showing,
    // takes the newest frame; repaints when it changed or while the status
    // shows an error.
    void present();

    // Presents only after 100 ms without a display refresh, then every 16 ms
    // until refreshes come again; meanwhile it ticks every 100 ms.
    void timerCallback() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    // The view's size while showing, else 0 x 0.
    void announceSize(bool showing);
    // isShowing(), with its X round trip at most every second.
    bool showingNow();

    std::shared_ptr<VisualState> visual;
    juce::VBlankAttachment vblank;
    std::int64_t lastRefreshPresentNs = 0; // steady clock
    bool minimised = false;                // the window, at the last look
    bool minimisedKnown = false;           // false: look again at the next present
    std::int64_t minimisedCheckedNs = 0;   // steady clock of the last look
    juce::Image image;                     // null until the first frame
    juce::Image stretched;                 // `image` at the view's height, when they differ
    StretchedRows stretchedRows;           // the rows `stretched` takes
    std::uint64_t serial = 0;
    LockView lockView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveformView)
};

} // namespace kelvane

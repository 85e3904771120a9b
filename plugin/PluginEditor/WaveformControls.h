#pragma once
// The waveform toolbar, in the editor's title strip and along the top of the
// floating window: style, freeze, zoom and deep zoom, fine speed, host sync
// and loop pages, brightness matching, multi-track stacking, pinning,
// detaching, and a pop-up menu with all of it (the only control left when
// the toolbar is narrow). Parameters change only through the ControlBridge;
// the other view settings are atomic stores into the VisualState. It holds
// no settings of its own and reads everything back from the VisualState 30
// times a second. Message thread.
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginEditor/ToolbarState.h"
#include "PluginProcessor/ControlBridge.h"
#include "PluginProcessor/VisualState.h"
#include "SharedUi/IconButton.h"
#include "SharedUi/MonoLookAndFeel.h"

namespace kelvane {

class DetachedController;

class WaveformControls final : public juce::Component, private juce::Timer {
public:
    // The toolbar is narrower than this in compact layout (style box, zoom
    // label, speed, multi-track, pin and detach give way to the menu button).
    static constexpr int kFullWidthInEditor = 492, kFullWidthInDetachedWindow = 532;
    // Below this only the menu button is left.
    static constexpr int kMinCompactWidth = 120;

    enum class ButtonId { freeze, zoomOut, zoomIn, sync, brightness, multiTrack, pin, detach, menu };

    WaveformControls(std::shared_ptr<VisualState> visualState, std::shared_ptr<ControlBridge> controlBridge,
                     std::weak_ptr<DetachedController> controller, bool inDetachedWindow);
    ~WaveformControls() override;

    // Called after every change of the pinning fields (the floating window
    // sets it).
    std::function<void()> onPinChanged;

    // Brings every control in line with the VisualState; repaints only what changed.
    void refresh();

    // Negative: zoom in (into the audio cycles below zoom 0); else zoom out.
    void zoomBy(int direction);
    void toggleLoop();
    void setPinned(bool pinned, bool inPlace);

    // The pop-up menu as it would open now, and the action of each of its ids.
    juce::PopupMenu menu();
    void showMenu();
    void performMenuAction(int id);

    // The pop-up menu is open (until its result arrives).
    bool menuOpen() const noexcept { return menuShowing; }
    // The style box's list is open.
    bool styleListOpen() const noexcept { return styleBox.isPopupActive(); }
    bool inDetachedWindow() const noexcept { return detachedVariant; }

    // The child controls, for the window that holds the toolbar and for tests.
    juce::ComboBox& styles() noexcept { return styleBox; }
    juce::Label& zoomLevel() noexcept { return zoomLabel; }
    juce::Slider& speed() noexcept { return speedSlider; }
    IconButton& button(ButtonId id) noexcept;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // The pointer over the toolbar or any of its controls, or gone from them.
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;

    // The toolbar holds the shared tooltip window now.
    bool holdsTooltipWindow() const noexcept { return tooltipWindow.has_value(); }

private:
    // Refreshes on the display's refreshes (a message JUCE sends anyway),
    // at most every kRefreshMs; the timer refreshes only while they do not
    // come (no window, or a display that sends none).
    void timerCallback() override;
    void displayRefreshed();

    // After a handler: the controls may disagree with the state even when
    // the state did not change (a toggle whose parameter was refused).
    void refreshAll();
    void apply(const ToolbarState& s);
    ToolbarState current() const;
    bool commandHeld(IconButton& b) const;

    void styleChosen();
    void syncClicked();
    void pinClicked();
    void detachClicked();
    void setParameter(const char* id, bool on);
    // Repaints the window a closed pop-up lay over: an editor embedded in a
    // host window may not be told that the area is visible again.
    void repaintUnderPopups();

    std::shared_ptr<VisualState> visual;
    std::shared_ptr<ControlBridge> bridge;
    std::weak_ptr<DetachedController> detached;
    const bool detachedVariant;
    bool menuShowing = false;
    bool styleListWasOpen = false;
    std::optional<ToolbarState> shown; // what the controls show now
    juce::VBlankAttachment vblank;
    std::int64_t lastRefreshMs = 0;  // steady clock
    std::int64_t lastDisplayRefreshMs = 0;

    // Declared before the controls: they must outlive them and their menus.
    MonoLookAndFeel lookAndFeel;
    // Held only while the pointer is over the toolbar, which alone has
    // tooltips: the window polls the pointer (X round trips) while it exists.
    std::optional<juce::SharedResourcePointer<juce::TooltipWindow>> tooltipWindow;

    juce::ComboBox styleBox;
    juce::Label zoomLabel;
    juce::Slider speedSlider;
    IconButton freezeButton, zoomOutButton, zoomInButton, syncButton, brightnessButton, multiTrackButton, pinButton,
        detachButton, menuButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveformControls)
};

} // namespace kelvane

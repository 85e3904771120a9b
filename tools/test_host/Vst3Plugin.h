#pragma once
// A VST3 plug-in driven through its own interfaces, as a DAW drives it: the
// module's entry point and factory, its audio component and edit controller
// connected to each other, processing on an audio thread, and editor views in
// windows of the host. Unlike JUCE's hosting classes it lets the host release
// the audio component while an editor is still open.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include "test_host/HostParameterChanges.h"

namespace Steinberg::Vst {
class HostApplication;
}

namespace kelvane::testhost {

class Vst3EditorWindow;
class HostComponentHandler;

class Vst3Plugin {
public:
    // Loads the bundle, creates its first audio effect's component and
    // controller, initialises both, connects them and hands the controller
    // the component's state. Null with `error` set on failure. Message thread.
    static std::unique_ptr<Vst3Plugin> load(const juce::File& bundle, juce::String& error);

    // Releases whatever is still held, component first, then the controller,
    // then leaves the module. Editor windows must be closed by then.
    ~Vst3Plugin();

    Vst3Plugin(const Vst3Plugin&) = delete;
    Vst3Plugin& operator=(const Vst3Plugin&) = delete;

    // Message thread: stereo in and out, 32-bit, realtime; activates the
    // component and starts processing. False when the plug-in refuses.
    bool startProcessing(double sampleRate, int maxBlockSize);

    // Audio thread, between startProcessing and stopProcessing: one block of
    // stereo audio, replaced by the plug-in's output.
    void process(float* const* channels, int frames);

    // Message thread: stops processing and deactivates the component.
    void stopProcessing();

    // Message thread: disconnects, terminates and releases the audio
    // component (stopping it first); the controller and its views stay.
    void releaseComponent();

    bool hasComponent() const noexcept { return component != nullptr; }

    // Message thread: the controller's editor in a new window of the host,
    // attached and visible; null with `error` set when there is none.
    std::unique_ptr<Vst3EditorWindow> openEditor(juce::String& error);

    // One parameter change the plug-in asked the host for (performEdit).
    struct Edit {
        Steinberg::Vst::ParamID id = 0;
        Steinberg::Vst::ParamValue value = 0.0; // normalised
    };

    // Message thread: every change the plug-in's controls made, in order.
    std::vector<Edit> edits() const;

    // Message thread: a change made on the host's side (automation, its own
    // controls): the controller learns it at once, the processor with the
    // next block.
    void setParameterFromHost(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue normalised);

    // Any thread: when the last block that carried host changes was processed.
    std::chrono::steady_clock::time_point hostChangesApplied() const noexcept;

private:
    Vst3Plugin() = default;
    bool create(const juce::File& bundle, juce::String& error);

    juce::DynamicLibrary library;
    bool entered = false;
    // The SDK's host application does not count references: owned here, and
    // kept until the plug-in's objects are gone.
    std::unique_ptr<Steinberg::Vst::HostApplication> hostApplication;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentConnection, controllerConnection;
    std::unique_ptr<HostComponentHandler> componentHandler;
    bool processing = false;

    // Host changes waiting for the next block, and the block's copy of them.
    std::mutex pendingMutex;
    std::vector<Edit> pending;
    HostParameterChanges blockChanges{16};
    std::atomic<std::int64_t> appliedAt{0}; // steady clock, nanoseconds

    // Audio thread only, sized by startProcessing.
    std::vector<std::vector<float>> outputs;
    std::vector<float*> outputPointers;
    Steinberg::Vst::ProcessContext context{};
};

// A top-level host window with a plug-in's editor view attached inside it.
// It is the view's frame (resize requests) and, on Linux, the run loop the
// plug-in registers its event sources and timers with. Message thread.
class Vst3EditorWindow final : public juce::Component,
                               private Steinberg::IPlugFrame,
                               private Steinberg::Linux::IRunLoop {
public:
    // Puts the window on the desktop at the view's size and attaches the view.
    explicit Vst3EditorWindow(Steinberg::IPtr<Steinberg::IPlugView> editorView);

    // Removes and releases the view, then leaves the desktop.
    ~Vst3EditorWindow() override;

    bool isAttached() const noexcept { return attached; }

    // The view's own idea of its size.
    juce::Rectangle<int> viewSize() const;

    // A resize asked for by the host (as when the user drags the window's
    // edge): the view constrains the size, then both take it. Returns the
    // size they took.
    juce::Rectangle<int> resizeFromHost(int width, int height);

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

private:
    // IPlugFrame: a resize asked for by the plug-in.
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    // IRunLoop: the plug-in's file descriptors and timers, served by this
    // process's message loop.
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // The window owns itself; references from the plug-in are not counted.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    struct TimerCall;

    Steinberg::IPtr<Steinberg::IPlugView> view;
    bool attached = false;
    std::map<int, std::vector<Steinberg::Linux::IEventHandler*>> eventHandlers;
    std::vector<std::unique_ptr<TimerCall>> timers;
};

} // namespace kelvane::testhost

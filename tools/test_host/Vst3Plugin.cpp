/*
 * Hosts a VST3 audio effect directly through the SDK. load opens the bundle's binary, creates the
 * component and the edit controller from its factory, connects them and gives the controller the
 * component's state. startProcessing sets up stereo 32-bit real-time processing. process then runs
 * one block in place, together with any parameter changes queued by setParameterFromHost, while
 * HostComponentHandler records the controller's own edits. openEditor embeds the plug-in's view in
 * a Vst3EditorWindow, which also serves as the view's frame and run loop, driving its timers and
 * file descriptors from the JUCE message loop.
 */
#include "test_host/Vst3Plugin.h"

#include <algorithm>
#include <cstring>

#include <pluginterfaces/vst/vstspeaker.h>
// The SDK's own host classes warn under -Wextra.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wextra"
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>
#pragma GCC diagnostic pop

#include "test_host/FactoryInfo.h"

namespace kelvane::testhost {

using namespace Steinberg;

// Receives the controller's parameter edits and keeps them, as a host would
// record them for its automation. Owned by the plug-in object, so references
// are not counted.
class HostComponentHandler final : public Vst::IComponentHandler {
public:
    // beginEdit and endEdit are accepted but not recorded; only performEdit values are kept.
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override {
        // performEdit can arrive from the plug-in's editor while edits() copies the list, so both
        // take this lock.
        const std::lock_guard lock(mutex);
        edits.push_back({id, value});
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

    // Answers only for IComponentHandler and FUnknown, handing out this object itself.
    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override {
        if (FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    // The counts are constant because the unique_ptr in Vst3Plugin owns this object, not the
    // plug-in's references.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    mutable std::mutex mutex;
    std::vector<Vst3Plugin::Edit> edits;
};

namespace {

template <typename Interface>
IPtr<Interface> queryFrom(FUnknown* object) {
    Interface* result = nullptr;
    // A successful queryInterface adds a reference; IPtr with false adopts it instead of adding
    // another, so it is released when the IPtr goes. A null object or a refusal gives an empty
    // pointer.
    if (object == nullptr || object->queryInterface(Interface::iid, reinterpret_cast<void**>(&result)) != kResultOk)
        return {};
    return IPtr<Interface>(result, false);
}

constexpr int kStereo = 2;

} // namespace

// If create fails partway, the partly built plugin is destroyed here, and its destructor undoes
// only the steps that completed.
std::unique_ptr<Vst3Plugin> Vst3Plugin::load(const juce::File& bundle, juce::String& error) {
    std::unique_ptr<Vst3Plugin> plugin(new Vst3Plugin());
    if (!plugin->create(bundle, error)) return nullptr;
    return plugin;
}

bool Vst3Plugin::create(const juce::File& bundle, juce::String& error) {
    const juce::File binary = bundleBinary(bundle);
    if (!library.open(binary.getFullPathName())) {
        error = "cannot load " + binary.getFullPathName();
        return false;
    }
    using Entry = bool (*)(void*);
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(library.getFunction("ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactory>(library.getFunction("GetPluginFactory"));
    // ModuleExit is required up front so the destructor can count on finding it.
    if (entry == nullptr || getFactory == nullptr || library.getFunction("ModuleExit") == nullptr) {
        error = "missing ModuleEntry, ModuleExit or GetPluginFactory";
        return false;
    }
    if (!entry(library.getNativeHandle())) {
        error = "ModuleEntry failed";
        return false;
    }
    // entered is set only after ModuleEntry succeeded, so the destructor calls ModuleExit exactly
    // when entry ran.
    entered = true;
    // The factory pointer is adopted without an extra reference, as with queryFrom.
    factory = IPtr<IPluginFactory>(getFactory(), false);
    if (factory == nullptr) {
        error = "no factory";
        return false;
    }

    TUID effect{};
    bool found = false;
    // The first class whose category is the audio effect category is used; any later ones are
    // ignored.
    for (int32 i = 0; i < factory->countClasses() && !found; ++i) {
        PClassInfo info{};
        if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0) {
            std::memcpy(effect, info.cid, sizeof(TUID));
            found = true;
        }
    }
    if (!found) {
        error = "no audio effect class in the factory";
        return false;
    }

    // One HostApplication is the context for both initialize calls and is kept until both objects
    // are terminated.
    hostApplication = std::make_unique<Vst::HostApplication>();
    FUnknown* hostContext = hostApplication.get();
    Vst::IComponent* rawComponent = nullptr;
    if (factory->createInstance(effect, Vst::IComponent::iid, reinterpret_cast<void**>(&rawComponent)) != kResultOk ||
        rawComponent == nullptr) {
        error = "cannot create the audio component";
        return false;
    }
    component = IPtr<Vst::IComponent>(rawComponent, false);
    if (component->initialize(hostContext) != kResultOk) {
        error = "the audio component did not initialise";
        return false;
    }
    // processor stays empty if the component has no IAudioProcessor; startProcessing then refuses
    // to start.
    processor = queryFrom<Vst::IAudioProcessor>(component);

    TUID controllerId{};
    Vst::IEditController* rawController = nullptr;
    // Short-circuiting: the controller is created only when the component names its class.
    if (component->getControllerClassId(controllerId) != kResultOk ||
        factory->createInstance(controllerId, Vst::IEditController::iid, reinterpret_cast<void**>(&rawController)) !=
            kResultOk ||
        rawController == nullptr) {
        error = "cannot create the edit controller";
        return false;
    }
    controller = IPtr<Vst::IEditController>(rawController, false);
    if (controller->initialize(hostContext) != kResultOk) {
        error = "the edit controller did not initialise";
        return false;
    }
    // The handler is set after the controller is initialised, so it receives edits from then on.
    componentHandler = std::make_unique<HostComponentHandler>();
    controller->setComponentHandler(componentHandler.get());

    componentConnection = queryFrom<Vst::IConnectionPoint>(component);
    controllerConnection = queryFrom<Vst::IConnectionPoint>(controller);
    // Connected both ways, and only when both sides support connection points, so they can
    // exchange messages.
    if (componentConnection != nullptr && controllerConnection != nullptr) {
        componentConnection->connect(controllerConnection);
        controllerConnection->connect(componentConnection);
    }

    // The controller starts from the component's state, as after loading a project.
    MemoryStream state;
    if (component->getState(&state) == kResultOk) {
        // getState leaves the stream at its end; seeking back to the start lets setComponentState
        // read all of it.
        state.seek(0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState(&state);
    }
    return true;
}

Vst3Plugin::~Vst3Plugin() {
    // The component is released first, then the controller: its handler is detached before
    // terminate, so no edit reaches a handler about to be destroyed.
    releaseComponent();
    if (controller != nullptr) {
        controller->setComponentHandler(nullptr);
        controller->terminate();
    }
    controller = nullptr;
    controllerConnection = nullptr;
    factory = nullptr;
    hostApplication.reset();
    // ModuleExit runs last, after every plug-in object has been released, because their code lives
    // in the library.
    if (entered)
        if (auto exit = reinterpret_cast<bool (*)()>(library.getFunction("ModuleExit"))) exit();
}

bool Vst3Plugin::startProcessing(double sampleRate, int maxBlockSize) {
    // Refuses a second start while processing, and a component without an audio processor.
    if (processor == nullptr || processing) return false;
    Vst::SpeakerArrangement in = Vst::SpeakerArr::kStereo, out = Vst::SpeakerArr::kStereo;
    // Only one stereo input and one stereo output are asked for; any answer other than kResultTrue
    // ends setup.
    if (processor->setBusArrangements(&in, 1, &out, 1) != kResultTrue) return false;
    component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);

    // maxBlockSize bounds every later process call, since the output buffers are sized to it.
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate};
    if (processor->setupProcessing(setup) != kResultOk) return false;

    outputs.assign(kStereo, std::vector<float>(static_cast<std::size_t>(maxBlockSize)));
    outputPointers.clear();
    for (auto& o : outputs) outputPointers.push_back(o.data());
    context = {};
    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    // The flags mark which context fields are valid: playing at 120 bpm in 4/4, matching how
    // projectTimeMusic is advanced below.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid |
                    Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid;

    // setActive comes before setProcessing; if activation fails, processing stays false.
    if (component->setActive(true) != kResultOk) return false;
    processor->setProcessing(true);
    processing = true;
    return true;
}

void Vst3Plugin::process(float* const* channels, int frames) {
    Vst::AudioBusBuffers in{};
    in.numChannels = kStereo;
    // AudioBusBuffers takes non-const pointers, so the cast is needed; the plug-in reads its input
    // straight from the caller's buffers.
    in.channelBuffers32 = const_cast<float**>(channels);
    Vst::AudioBusBuffers out{};
    out.numChannels = kStereo;
    // Output goes to separate buffers and is copied over the caller's channels at the end, so the
    // caller gets the result in place.
    out.channelBuffers32 = outputPointers.data();

    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.processContext = &context;
    // The host's own changes go with the block (a test host may wait here).
    blockChanges.clear();
    // try_to_lock means the audio thread never waits for setParameterFromHost; edits queued while
    // the lock is held stay pending for a later block.
    if (std::unique_lock lock(pendingMutex, std::try_to_lock); lock.owns_lock()) {
        for (const Edit& e : pending) blockChanges.add(e.id, e.value);
        pending.clear();
    }
    // Parameter changes are passed only when there are any.
    if (!blockChanges.empty()) data.inputParameterChanges = &blockChanges;
    processor->process(data);
    // The timestamp is taken after process returns, so hostChangesApplied reports when changes had
    // reached the processor.
    if (!blockChanges.empty())
        appliedAt.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());

    context.projectTimeSamples += frames;
    // At 120 bpm there are 2 quarter notes per second: 48000 samples at 48000 Hz gives 2.0. The
    // context advances after process, so the first block sees position 0.
    context.projectTimeMusic = static_cast<double>(context.projectTimeSamples) / context.sampleRate * 2.0;
    // Copies frames samples per channel from buffers sized at maxBlockSize, so frames must not
    // exceed it.
    for (int ch = 0; ch < kStereo; ++ch)
        std::memcpy(channels[ch], outputPointers[static_cast<std::size_t>(ch)], sizeof(float) * static_cast<std::size_t>(frames));
}

void Vst3Plugin::stopProcessing() {
    // Does nothing unless processing, so it can be called from releaseComponent at any time.
    if (!processing) return;
    // The reverse of startProcessing's order: processing stops before deactivation.
    processor->setProcessing(false);
    component->setActive(false);
    processing = false;
}

void Vst3Plugin::releaseComponent() {
    if (component == nullptr) return;
    stopProcessing();
    // The connections are undone in both directions before the component is terminated, mirroring
    // how they were made.
    if (componentConnection != nullptr && controllerConnection != nullptr) {
        componentConnection->disconnect(controllerConnection);
        controllerConnection->disconnect(componentConnection);
    }
    component->terminate();
    componentConnection = nullptr;
    processor = nullptr;
    component = nullptr;
}

std::vector<Vst3Plugin::Edit> Vst3Plugin::edits() const {
    // Returns a copy under the handler's lock, so the caller can read it while edits keep
    // arriving.
    const std::lock_guard lock(componentHandler->mutex);
    return componentHandler->edits;
}

void Vst3Plugin::setParameterFromHost(Vst::ParamID id, Vst::ParamValue normalised) {
    // The controller is told first so its editor shows the value; the same change is then queued
    // for the processor's next block.
    if (controller != nullptr) controller->setParamNormalized(id, normalised);
    const std::lock_guard lock(pendingMutex);
    pending.push_back({id, normalised});
}

std::chrono::steady_clock::time_point Vst3Plugin::hostChangesApplied() const noexcept {
    // Before any change has been applied the stored 0 converts to the steady clock's epoch.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(appliedAt.load()));
}

std::unique_ptr<Vst3EditorWindow> Vst3Plugin::openEditor(juce::String& error) {
    if (controller == nullptr) {
        error = "no controller";
        return nullptr;
    }
    IPlugView* raw = controller->createView(Vst::ViewType::kEditor);
    if (raw == nullptr) {
        error = "the controller has no editor view";
        return nullptr;
    }
    // The reference createView returned is adopted rather than added to.
    IPtr<IPlugView> view(raw, false);
    // This window can only host a view that embeds into an X11 window id.
    if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
        error = "the view cannot be embedded in an X11 window";
        return nullptr;
    }
    auto window = std::make_unique<Vst3EditorWindow>(view);
    // On failure the window is destroyed on return, and since it never attached its destructor
    // skips removed().
    if (!window->isAttached()) {
        error = "the view did not attach to its window";
        return nullptr;
    }
    return window;
}

// ---------------------------------------------------------------------------

// Calls a plug-in timer from this process's message loop.
struct Vst3EditorWindow::TimerCall final : private juce::Timer {
    // The timer fires on the message thread, so the plug-in's onTimer runs there.
    TimerCall(Linux::ITimerHandler* h, int milliseconds) : handler(h) { startTimer(milliseconds); }
    ~TimerCall() override { stopTimer(); }
    void timerCallback() override { handler->onTimer(); }
    Linux::ITimerHandler* const handler;
};

Vst3EditorWindow::Vst3EditorWindow(IPtr<IPlugView> editorView) : view(std::move(editorView)) {
    setOpaque(true);
    ViewRect size{};
    view->getSize(&size);
    // At least 1 by 1, even if the view reports a zero size.
    setSize(std::max(1, size.getWidth()), std::max(1, size.getHeight()));
    // The window is put on the desktop and shown first so it has a native X window for the view to
    // attach to.
    addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    setVisible(true);
    // The frame is set before attaching, so the view can already ask for a resize or query
    // IRunLoop while it attaches.
    view->setFrame(this);
    attached = view->attached(getWindowHandle(), kPlatformTypeX11EmbedWindowID) == kResultOk;
}

Vst3EditorWindow::~Vst3EditorWindow() {
    // The view is removed only if it attached; timers and descriptor callbacks are dropped only
    // after it is removed and released.
    if (attached) view->removed();
    view->setFrame(nullptr);
    view = nullptr;
    timers.clear();
    for (const auto& [fd, handlers] : eventHandlers) juce::LinuxEventLoop::unregisterFdCallback(fd);
    eventHandlers.clear();
    removeFromDesktop();
}

juce::Rectangle<int> Vst3EditorWindow::viewSize() const {
    ViewRect size{};
    view->getSize(&size);
    return {size.getWidth(), size.getHeight()};
}

juce::Rectangle<int> Vst3EditorWindow::resizeFromHost(int width, int height) {
    ViewRect size{0, 0, width, height};
    // Asking 500 by 300 of a view that constrains it to 480 by 300 gives a 480 by 300 window and
    // returns that size; a view that cannot resize gets the request as given.
    if (view->canResize() == kResultTrue) view->checkSizeConstraint(&size);
    setSize(size.getWidth(), size.getHeight());
    view->onSize(&size);
    return {size.getWidth(), size.getHeight()};
}

tresult PLUGIN_API Vst3EditorWindow::resizeView(IPlugView* incoming, ViewRect* newSize) {
    // Only this window's own view may resize it.
    if (incoming != view.get() || newSize == nullptr) return kInvalidArgument;
    setSize(newSize->getWidth(), newSize->getHeight());
    // The host confirms the size it took.
    ViewRect taken{0, 0, getWidth(), getHeight()};
    // The view is told the size the window actually took, which may differ from the one it asked
    // for.
    view->onSize(&taken);
    return kResultTrue;
}

tresult PLUGIN_API Vst3EditorWindow::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
    if (handler == nullptr) return kInvalidArgument;
    // operator[] creates an empty list the first time a descriptor is seen.
    auto& handlers = eventHandlers[fd];
    // One JUCE callback is registered per descriptor, with its first handler; later handlers on
    // the same descriptor only join the list.
    if (handlers.empty())
        juce::LinuxEventLoop::registerFdCallback(fd, [this](int descriptor) {
            const auto found = eventHandlers.find(descriptor);
            if (found == eventHandlers.end()) return;
            // The loop runs over a copy, so a handler that unregisters itself inside onFDIsSet
            // does not break the iteration.
            for (auto* h : std::vector<Linux::IEventHandler*>(found->second)) h->onFDIsSet(descriptor);
        });
    handlers.push_back(handler);
    return kResultTrue;
}

tresult PLUGIN_API Vst3EditorWindow::unregisterEventHandler(Linux::IEventHandler* handler) {
    if (handler == nullptr) return kInvalidArgument;
    // The handler is removed from every descriptor, and a descriptor whose list becomes empty is
    // unregistered and erased.
    for (auto it = eventHandlers.begin(); it != eventHandlers.end();) {
        auto& handlers = it->second;
        handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
        if (handlers.empty()) {
            juce::LinuxEventLoop::unregisterFdCallback(it->first);
            it = eventHandlers.erase(it);
        } else {
            ++it;
        }
    }
    // Succeeds even when the handler was never registered.
    return kResultTrue;
}

tresult PLUGIN_API Vst3EditorWindow::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
    // A null handler or an interval of 0 ms is rejected.
    if (handler == nullptr || milliseconds == 0) return kInvalidArgument;
    // Each registration gets its own timer, so registering the same handler twice gives two
    // timers.
    timers.push_back(std::make_unique<TimerCall>(handler, static_cast<int>(milliseconds)));
    return kResultTrue;
}

tresult PLUGIN_API Vst3EditorWindow::unregisterTimer(Linux::ITimerHandler* handler) {
    const auto before = timers.size();
    // Removes every timer of this handler; kInvalidArgument means it had none.
    timers.erase(std::remove_if(timers.begin(), timers.end(), [handler](const auto& t) { return t->handler == handler; }),
                 timers.end());
    return timers.size() < before ? kResultTrue : kInvalidArgument;
}

tresult PLUGIN_API Vst3EditorWindow::queryInterface(const TUID iid, void** object) {
    // IPlugFrame and FUnknown both resolve to the frame side of this object.
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *object = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    // The plug-in finds its run loop by asking its frame for IRunLoop, which this same object
    // provides.
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        *object = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

} // namespace kelvane::testhost

#pragma once
// One instance of the LV2 plug-in: the real KelvaneProcessor behind the
// host's ports. Audio passes through untouched; control ports drive the
// parameters; the host's transport events are its play head; the state is
// the processor's own saved state.
#include <cstdint>
#include <memory>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "Lv2Client/Lv2Transport.h"
#include "Lv2Client/MessageLoop.h"

namespace kelvane::lv2 {

class Lv2Instance {
public:
    // `map` may be null: the plug-in then runs, but cannot save its state.
    Lv2Instance(double sampleRate, int maxBlockSize, const LV2_URID_Map* map);
    ~Lv2Instance();

    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    // Instantiation thread.
    void connect(std::uint32_t port, void* data) noexcept;
    void activate();
    void deactivate();

    // Audio thread: never locks, allocates or waits (beyond what the
    // processor's parameter listeners do).
    void run(std::uint32_t frames) noexcept;

    // The host's state thread, never while run() is running.
    LV2_State_Status store(LV2_State_Store_Function storeFn, LV2_State_Handle handle);
    LV2_State_Status retrieve(LV2_State_Retrieve_Function retrieveFn, LV2_State_Handle handle);

    juce::AudioProcessor& processor() noexcept { return *plugin; }

private:
    void applyControlPorts() noexcept;

    // JUCE is initialised, and its message loop runs, as long as any instance lives.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<juce::MessageThread> messageThread;

    double rate;
    int maxBlock;
    const LV2_URID_Map* uridMap;
    Lv2Transport transport;
    std::unique_ptr<juce::AudioProcessor> plugin;
    LV2_URID stateUrid = 0, chunkUrid = 0;

    const float* inputs[2] = {};
    float* outputs[2] = {};
    std::vector<const float*> controls;  // one per parameter, null until connected
    std::vector<float> lastControlValues; // what each port held when last applied
    const LV2_Atom_Sequence* transportEvents = nullptr;
    juce::MidiBuffer midi;
    bool active = false;
};

} // namespace kelvane::lv2

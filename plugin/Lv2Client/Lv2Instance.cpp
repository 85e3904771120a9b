/*
 * Lv2Instance wraps a processor created for the LV2 wrapper type. The host hands port buffers to
 * connect, and activate prepares the processor at the stored rate and largest block. Each run
 * applies changed control-port values, feeds transport events into the Lv2Transport that serves as
 * the processor's play head, copies input to output, processes in place, and then advances the
 * transport. store and retrieve keep the processor's state as one atom chunk under stateUrid, and
 * both need the URID map.
 */
#include "Lv2Client/Lv2Instance.h"

#include <cstring>

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <lv2/atom/atom.h>

#include "Lv2Client/Lv2Ports.h"
#include "Lv2Client/Lv2Uris.h"

namespace kelvane::lv2 {

Lv2Instance::Lv2Instance(double sampleRate, int maxBlockSize, const LV2_URID_Map* map)
    : rate(sampleRate),
      maxBlock(maxBlockSize),
      uridMap(map),
      transport(map, sampleRate),
      plugin(juce::createPluginFilterOfType(juce::AudioProcessor::wrapperType_LV2)) {
    plugin->enableAllBuses();
    plugin->setPlayHead(&transport);
    if (uridMap != nullptr) {
        // Without a map both URIDs stay 0, which is why store and retrieve check uridMap first.
        stateUrid = uridMap->map(uridMap->handle, stateKey);
        chunkUrid = uridMap->map(uridMap->handle, LV2_ATOM__Chunk);
    }
    const auto count = static_cast<std::size_t>(plugin->getParameters().size());
    // Control pointers stay null until connect; lastControlValues is seeded with each port's
    // default, so a port left at its default never touches its parameter.
    controls.assign(count, nullptr);
    // A port still at its declared default leaves the parameter alone (a new
    // instance keeps the style it restored from the preferences); any other
    // value the host gives a port is applied.
    for (const auto& port : parameterPorts(*plugin)) lastControlValues.push_back(port.defaultValue);
    // MIDI buffer space is reserved here, ahead of any run.
    midi.ensureSize(16);
}

Lv2Instance::~Lv2Instance() {
    // The processor's resources are released before the processor itself is destroyed.
    if (active) deactivate();
    plugin.reset();
}

void Lv2Instance::connect(std::uint32_t port, void* data) noexcept {
    // Ports follow the Lv2Ports numbering: 0–1 are inputs, 2–3 outputs, then the controls, then
    // transport. With 3 parameters, port 7 is transport; unknown ports are ignored.
    if (port < audioChannels) {
        inputs[port] = static_cast<const float*>(data);
    } else if (port < firstParameterPort) {
        outputs[port - audioChannels] = static_cast<float*>(data);
    } else if (port - firstParameterPort < controls.size()) {
        controls[port - firstParameterPort] = static_cast<const float*>(data);
    } else if (port == transportPort(controls.size())) {
        transportEvents = static_cast<const LV2_Atom_Sequence*>(data);
    }
}

void Lv2Instance::activate() {
    plugin->setRateAndBufferSizeDetails(rate, maxBlock);
    plugin->prepareToPlay(rate, maxBlock);
    active = true;
}

void Lv2Instance::deactivate() {
    plugin->releaseResources();
    active = false;
}

void Lv2Instance::applyControlPorts() noexcept {
    const auto& parameters = plugin->getParameters();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i] == nullptr) continue;
        const float value = *controls[i];
        // The comparison is against the port's last applied value, not the parameter, so an
        // unchanged port never overrides a change made elsewhere.
        if (value == lastControlValues[i]) continue;
        lastControlValues[i] = value;
        auto& parameter = *parameters[static_cast<int>(i)];
        const float normalised = normalisedValue(parameter, value);
        // The plain port value is converted to the normalised range; the host is notified only
        // when the parameter really changes.
        if (normalised != parameter.getValue()) parameter.setValueNotifyingHost(normalised);
    }
}

void Lv2Instance::run(std::uint32_t frames) noexcept {
    applyControlPorts();
    transport.read(transportEvents);
    // Controls and transport are still read on a zero-frame call.
    if (frames == 0) return;
    for (std::uint32_t ch = 0; ch < audioChannels; ++ch) {
        // A missing output buffer skips processing for the whole block.
        if (outputs[ch] == nullptr) return;
        // A null input gives silence; when the host processes in place, the copy is skipped.
        if (inputs[ch] == nullptr)
            std::memset(outputs[ch], 0, frames * sizeof(float));
        else if (inputs[ch] != outputs[ch])
            std::memcpy(outputs[ch], inputs[ch], frames * sizeof(float));
    }
    // The processor sees the input in the output buffers and leaves it there.
    juce::AudioBuffer<float> buffer(outputs, static_cast<int>(audioChannels), static_cast<int>(frames));
    plugin->processBlock(buffer, midi);
    // The advance comes after processing, so during the block the play head reports the block's
    // first frame.
    transport.advance(frames);
}

LV2_State_Status Lv2Instance::store(LV2_State_Store_Function storeFn, LV2_State_Handle handle) {
    if (uridMap == nullptr) return LV2_STATE_ERR_NO_FEATURE;
    juce::MemoryBlock block;
    plugin->getStateInformation(block);
    // The processor's state is saved as one chunk, flagged plain-old-data and portable.
    return storeFn(handle, stateUrid, block.getData(), block.getSize(), chunkUrid,
                   LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Lv2Instance::retrieve(LV2_State_Retrieve_Function retrieveFn, LV2_State_Handle handle) {
    if (uridMap == nullptr) return LV2_STATE_ERR_NO_FEATURE;
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void* data = retrieveFn(handle, stateUrid, &size, &type, &flags);
    if (data == nullptr) return LV2_STATE_ERR_NO_PROPERTY;
    // Only a chunk-typed value is accepted, which is the type store writes.
    if (type != chunkUrid) return LV2_STATE_ERR_BAD_TYPE;
    plugin->setStateInformation(data, static_cast<int>(size));
    // The restored parameters stand until the host changes a port again.
    // (Restoring never runs while run() does.)
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i] != nullptr) lastControlValues[i] = *controls[i];
    return LV2_STATE_SUCCESS;
}

} // namespace kelvane::lv2

#pragma once
// The parameter changes a host hands a VST3 plug-in with one block: one value
// per parameter at the block's first sample, as a host sends a change made by
// automation or by its own controls. Filled on the audio thread before the
// block, read by the plug-in during it.
#include <vector>

#include <pluginterfaces/vst/ivstparameterchanges.h>

namespace kelvane::testhost {

class HostParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
    // Room for `capacity` parameters; nothing is allocated afterwards.
    explicit HostParameterChanges(int capacity);

    void clear() noexcept { used = 0; }
    // False when full.
    bool add(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) noexcept;
    bool empty() const noexcept { return used == 0; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

    // Owned by the host; references are not counted.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    class Queue final : public Steinberg::Vst::IParamValueQueue {
    public:
        Steinberg::Vst::ParamID id = 0;
        Steinberg::Vst::ParamValue value = 0.0;
        bool hasPoint = false;

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return hasPoint ? 1 : 0; }
        Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                               Steinberg::Vst::ParamValue& pointValue) override;
        Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue pointValue,
                                               Steinberg::int32& index) override;
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    std::vector<Queue> queues;
    int used = 0;
};

} // namespace kelvane::testhost

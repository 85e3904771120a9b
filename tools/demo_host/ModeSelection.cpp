#include "ModeSelection.h"

#include "test_host/FactoryInfo.h"
#include "test_host/HostedPlugin.h"

namespace kelvane::demohost {

namespace {

constexpr int kModeCount = 13;
constexpr const char* kEngine = "Waveform engine";
constexpr const char* kStyle = "Extended waveform style";
constexpr const char* kStyleV2 = "Additional waveform style";

// Moves a discrete parameter to `step` within a gesture, as host automation does.
void setStep(juce::AudioProcessorParameter& p, int step) {
    const float value = static_cast<float>(step) / static_cast<float>(std::max(1, p.getNumSteps() - 1));
    p.beginChangeGesture();
    p.setValueNotifyingHost(value);
    p.endChangeGesture();
}

} // namespace

std::optional<std::vector<int>> engineModeStatuses(const juce::File& bundle, double rate, juce::String& error) {
    juce::DynamicLibrary library;
    const juce::File binary = testhost::bundleBinary(bundle);
    if (!library.open(binary.getFullPathName())) {
        error = "cannot load " + binary.getFullPathName();
        return std::nullopt;
    }
    using ModeStatus = std::int32_t (*)(std::uint32_t, std::uint32_t);
    auto status = reinterpret_cast<ModeStatus>(library.getFunction("kv_mode_status"));
    if (status == nullptr) {
        error = binary.getFullPathName() + " exports no kv_mode_status";
        return std::nullopt;
    }
    std::vector<int> statuses;
    for (int mode = 0; mode < kModeCount; ++mode)
        statuses.push_back(status(static_cast<std::uint32_t>(rate), static_cast<std::uint32_t>(mode)));
    return statuses;
}

juce::String selectMode(juce::AudioProcessor& plugin, int mode) {
    auto* engine = testhost::parameterNamed(plugin, kEngine);
    auto* style = testhost::parameterNamed(plugin, kStyle);
    auto* styleV2 = testhost::parameterNamed(plugin, kStyleV2);
    if (engine == nullptr || style == nullptr || styleV2 == nullptr) return {};

    // The additional style wins over the extended one, which wins over the engine.
    juce::AudioProcessorParameter* deciding = nullptr;
    if (mode >= 10) {
        setStep(*styleV2, mode - 9);
        deciding = styleV2;
    } else {
        setStep(*styleV2, 0);
        if (mode >= 3) {
            setStep(*style, mode - 2);
            deciding = style;
        } else {
            setStep(*style, 0);
            setStep(*engine, mode);
            deciding = engine;
        }
    }
    return deciding->getText(deciding->getValue(), 1024);
}

} // namespace kelvane::demohost

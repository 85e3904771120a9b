/*
 * Maps the thirteen engine modes onto three choice parameters and reads them back. selectMode
 * writes the steps as automation would, and chooseInStyleBox clicks the editor's style box. Both
 * give their result using the same precedence as currentModeLabel: the additional style over the
 * extended style over the engine. engineModeStatuses asks the bundle's own binary directly,
 * without a hosted instance.
 */
#include "ModeSelection.h"

#include <algorithm>

#include "PluginEditor/StyleMenu.h"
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
    // Normalises the step to 0..1 over the parameter's step count; for example, step 2 of a
    // four-step parameter gives 2/3. The max(1, ...) keeps a parameter reporting one step or none
    // from dividing by zero.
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
    // The function takes the rate and the mode, in that order. The rate is truncated to a whole
    // number, so 44100.0 is passed as 44100.
    auto status = reinterpret_cast<ModeStatus>(library.getFunction("kv_mode_status"));
    if (status == nullptr) {
        error = binary.getFullPathName() + " exports no kv_mode_status";
        return std::nullopt;
    }
    std::vector<int> statuses;
    // One entry per mode, pushed in mode order, so each index equals its mode.
    for (int mode = 0; mode < kModeCount; ++mode)
        statuses.push_back(status(static_cast<std::uint32_t>(rate), static_cast<std::uint32_t>(mode)));
    return statuses;
}

juce::String selectMode(juce::AudioProcessor& plugin, int mode) {
    auto* engine = testhost::parameterNamed(plugin, kEngine);
    auto* style = testhost::parameterNamed(plugin, kStyle);
    auto* styleV2 = testhost::parameterNamed(plugin, kStyleV2);
    // Nothing is changed unless all three parameters exist.
    if (engine == nullptr || style == nullptr || styleV2 == nullptr) return {};

    // The additional style wins over the extended one, which wins over the engine.
    juce::AudioProcessorParameter* deciding = nullptr;
    // Each branch zeroes only the parameters that would otherwise win. Mode 11 sets only the
    // additional style, to step 2. Mode 5 clears the additional style and sets the extended style
    // to 3. Mode 1 clears both styles and sets the engine to 1.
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
    // The label comes from the value the parameter now holds, so it names what the plug-in
    // accepted rather than the requested step.
    return deciding->getText(deciding->getValue(), 1024);
}

juce::String currentModeLabel(juce::AudioProcessor& plugin) {
    auto* engine = testhost::parameterNamed(plugin, kEngine);
    auto* style = testhost::parameterNamed(plugin, kStyle);
    auto* styleV2 = testhost::parameterNamed(plugin, kStyleV2);
    if (engine == nullptr || style == nullptr || styleV2 == nullptr) return {};
    // The additional style wins over the extended one, which wins over the engine.
    for (auto* p : {styleV2, style})
        if (p->getValue() > 0.0f) return p->getText(p->getValue(), 1024);
    return engine->getText(engine->getValue(), 1024);
}

juce::String chooseInStyleBox(juce::Component& editor, juce::AudioProcessor& plugin, int mode,
                              testhost::PopupMenuPicker& picker, juce::String& error) {
    // The style list's selectable rows, in order; each row's id is its mode + 1.
    int index = 0;
    const char* wanted = nullptr;
    // The index counts only the selectable rows before the wanted one, which is the position the
    // picker moves to. Rows with id 0 are skipped and not counted.
    for (const auto& row : styleMenu) {
        if (row.id == 0) continue;
        if (row.id == mode + 1) {
            wanted = row.text;
            break;
        }
        ++index;
    }
    if (wanted == nullptr) {
        error = "no mode " + juce::String(mode) + " in the style list";
        return {};
    }
    // The toolbar sits right-aligned in the editor's title strip, at most 504
    // wide; its full layout (492 wide) puts the 210-pixel style box first.
    const int width = editor.getWidth();
    // At width 600 the toolbar starts at 91 and is 504 wide; at width 502 it starts at 5 and is
    // 492 wide.
    const int toolbarX = std::max(width, 514) - 509, toolbarWidth = std::min(width, 514) - 10;
    // The toolbar's extra width beyond 492 is skipped, then half the 210-pixel box is added. At
    // width 600 this gives x = 91 + 12 + 105 = 208; at 502 it gives 110. y is the toolbar row.
    const auto centre = editor.getScreenPosition() + juce::Point<int>(toolbarX + (toolbarWidth - 492) + 105, 16);
    if (!picker.pick(centre, index, error)) return {};
    // The result is checked against the parameters, so a click that landed elsewhere is reported
    // instead of trusted.
    const juce::String label = currentModeLabel(plugin);
    if (label != wanted) {
        error = "the plug-in shows \"" + label + "\" instead of \"" + wanted + "\"";
        return {};
    }
    return label;
}

} // namespace kelvane::demohost

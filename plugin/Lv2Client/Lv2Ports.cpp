/*
 * Describes each processor parameter as an LV2 control port and converts between normalised
 * parameter values and the plain values the ports carry. Ranged parameters convert through their
 * own range; other parameters use their 0–1 value directly, clamped on the way in.
 */
#include "Lv2Client/Lv2Ports.h"

namespace kelvane::lv2 {

namespace {

const juce::RangedAudioParameter* ranged(const juce::AudioProcessorParameter& parameter) {
    return dynamic_cast<const juce::RangedAudioParameter*>(&parameter);
}

juce::String parameterId(const juce::AudioProcessorParameter& parameter) {
    if (const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(&parameter))
        return withId->getParameterID();
    // A parameter without an ID gets a symbol built from its index.
    return "parameter_" + juce::String(parameter.getParameterIndex());
}

} // namespace

float plainValue(const juce::AudioProcessorParameter& parameter) {
    const float value = parameter.getValue();
    if (const auto* r = ranged(parameter)) return r->convertFrom0to1(value);
    return value;
}

float normalisedValue(const juce::AudioProcessorParameter& parameter, float plain) {
    if (const auto* r = ranged(parameter)) return r->convertTo0to1(plain);
    // Without a range, the plain value is itself the normalised value, clamped to 0–1.
    return juce::jlimit(0.0f, 1.0f, plain);
}

std::vector<ParameterPort> parameterPorts(juce::AudioProcessor& processor) {
    std::vector<ParameterPort> ports;
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i) {
        const auto& parameter = *parameters[i];
        ParameterPort port;
        port.index = firstParameterPort + static_cast<std::uint32_t>(i);
        port.symbol = parameterId(parameter);
        port.name = parameter.getName(1024);
        if (const auto* r = ranged(parameter)) {
            // Parameters without a range keep the struct's default 0–1 bounds.
            port.minimum = r->getNormalisableRange().start;
            port.maximum = r->getNormalisableRange().end;
        }
        // The default is declared in plain units, the same units the port carries.
        port.defaultValue = ranged(parameter) != nullptr ? ranged(parameter)->convertFrom0to1(parameter.getDefaultValue())
                                                          : parameter.getDefaultValue();
        port.toggled = parameter.isBoolean();
        const int steps = parameter.getNumSteps();
        // Non-switch discrete parameters with 2 to 64 steps get one text per step, taken at step /
        // (steps - 1); 3 steps read the texts at 0, 0.5 and 1.
        if (!port.toggled && parameter.isDiscrete() && steps >= 2 && steps <= 64)
            for (int step = 0; step < steps; ++step)
                port.choiceTexts.add(
                    parameter.getText(static_cast<float>(step) / static_cast<float>(steps - 1), 1024));
        ports.push_back(std::move(port));
    }
    return ports;
}

} // namespace kelvane::lv2

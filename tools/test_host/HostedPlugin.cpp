/*
 * Wraps JUCE's plug-in format manager to scan and load bundles from disk, and adds helpers that
 * read a loaded plug-in's parameters and edit a host's saved VST3 state. load instantiates the
 * first description that scan finds. pluginStateXml and withPluginState both decode the base64
 * IComponent child of the host's binary XML state. withPluginState then swaps the leading XML
 * block, keeps the bytes after it and drops the controller's part.
 */
#include "test_host/HostedPlugin.h"

namespace kelvane::testhost {

PluginHost::PluginHost() {
    // VST3 is always registered; LV2 is registered only when the build enables it.
    formats.addFormat(new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2
    formats.addFormat(new juce::LV2PluginFormat());
#endif
}

juce::OwnedArray<juce::PluginDescription> PluginHost::scan(const juce::File& bundle) {
    juce::OwnedArray<juce::PluginDescription> found;
    // Every format that might hold the path adds its descriptions, in the order the formats were
    // registered.
    for (auto* format : formats.getFormats())
        if (format->fileMightContainThisPluginType(bundle.getFullPathName()))
            format->findAllTypesForFile(found, bundle.getFullPathName());
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load(const juce::File& bundle, double sampleRate,
                                                            int blockSize, juce::String& error) {
    const auto found = scan(bundle);
    if (found.isEmpty()) {
        error = "no VST3 plug-in in " + bundle.getFullPathName();
        return nullptr;
    }
    // Only the first description is used; any further ones are ignored.
    return formats.createPluginInstance(*found[0], sampleRate, blockSize, error);
}

#if JUCE_PLUGINHOST_LV2
std::unique_ptr<juce::AudioPluginInstance> PluginHost::loadLv2(const juce::String& uri, double sampleRate,
                                                               int blockSize, juce::String& error) {
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
        if (format->getName() == "LV2") format->findAllTypesForFile(found, uri);
    if (found.isEmpty()) {
        error = "no LV2 plug-in " + uri;
        return nullptr;
    }
    return formats.createPluginInstance(*found[0], sampleRate, blockSize, error);
}
#endif

std::vector<HostedParameter> hostedParameters(juce::AudioProcessor& plugin) {
    std::vector<HostedParameter> result;
    for (auto* parameter : plugin.getParameters()) {
        HostedParameter p;
        // Only parameters exposing a host ID get one; the others keep an empty id.
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter)) p.id = withId->getParameterID();
        p.name = parameter->getName(1024);
        p.steps = parameter->getNumSteps();
        p.defaultValue = parameter->getDefaultValue();
        // Step texts are read only for discrete parameters with 2 to 64 steps, at i/(steps−1).
        // Three steps give the texts at 0, 0.5 and 1.
        if (parameter->isDiscrete() && p.steps > 1 && p.steps <= 64)
            for (int i = 0; i < p.steps; ++i)
                p.stepTexts.add(parameter->getText(static_cast<float>(i) / static_cast<float>(p.steps - 1), 1024));
        result.push_back(std::move(p));
    }
    return result;
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioProcessor& plugin, const juce::String& name) {
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(1024) == name) return parameter;
    return nullptr;
}

juce::String vst3ParameterId(const juce::String& juceParameterId) {
    // JUCE hashes the string ID and clears the sign bit for hosts that dislike
    // negative IDs.
    const auto hash = static_cast<std::uint32_t>(juceParameterId.hashCode()) & 0x7fffffffu;
    // A hashCode of −5 becomes 0xFFFFFFFB, and masking it gives 2147483643.
    return juce::String(hash);
}

std::unique_ptr<juce::XmlElement> pluginStateXml(const juce::MemoryBlock& hostState) {
    const auto head = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (head == nullptr) return nullptr;
    const auto* component = head->getChildByName("IComponent");
    if (component == nullptr) return nullptr;
    juce::MemoryBlock data;
    // Returns null when the host state, the IComponent child, its base64 or the decoded XML fails
    // to parse.
    if (!data.fromBase64Encoding(component->getAllSubText().trim())) return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
}

juce::MemoryBlock withPluginState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginState) {
    auto head = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (head == nullptr) return {};
    auto* component = head->getChildByName("IComponent");
    juce::MemoryBlock data;
    // Nine bytes cover the magic, the length and the terminator around the XML; anything shorter
    // yields an empty block.
    if (component == nullptr || !data.fromBase64Encoding(component->getAllSubText().trim()) || data.getSize() < 9)
        return {};
    // The wrapper keeps data of its own after the plug-in's binary XML (magic,
    // length, text, terminator): keep that, replace the XML.
    const auto xmlLength = juce::ByteOrder::littleEndianInt(static_cast<const char*>(data.getData()) + 4);
    // The end is clamped to the data size. With xmlLength 100, bytes 0 to 108 belong to the
    // plug-in and the tail from byte 109 is kept.
    const auto ownEnd = std::min<std::size_t>(data.getSize(), std::size_t{9} + xmlLength);
    juce::MemoryBlock replaced(pluginState);
    replaced.append(static_cast<const char*>(data.getData()) + ownEnd, data.getSize() - ownEnd);
    component->deleteAllTextElements();
    component->addTextElement(replaced.toBase64Encoding());
    // The controller's part was saved with the old parameters: without it the
    // controller follows the component's new state.
    head->deleteAllChildElementsWithTagName("IEditController");
    // An empty block from the early returns above means the host state could not be unpacked.
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(*head, result);
    return result;
}

} // namespace kelvane::testhost

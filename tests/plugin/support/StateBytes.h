#pragma once
// Saved plug-in states as bytes: JUCE's binary XML around any text, so that
// tests can hand an instance states that no XML writer would produce.
#include <cstdint>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvane::test {

// The layout copyXmlToBinary writes: magic number, text length, text, NUL.
inline juce::MemoryBlock binaryState(const std::string& text) {
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return block;
}

inline juce::MemoryBlock binaryState(const juce::XmlElement& xml) {
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// The same bytes with another text length declared in the header.
inline juce::MemoryBlock withDeclaredLength(juce::MemoryBlock block, std::int32_t length) {
    block.copyFrom(&length, 4, 4);
    return block;
}

// The text of a state as JUCE wrote it.
inline std::string stateText(const juce::MemoryBlock& block) {
    if (block.getSize() <= 9) return {};
    return std::string(static_cast<const char*>(block.getData()) + 8, block.getSize() - 9);
}

inline std::string repeated(const std::string& s, int times) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// A state with `depth` elements `<a>` nested under its root.
inline std::string nestedState(int depth) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KelvaneState>" + repeated("<a>", depth) +
           repeated("</a>", depth) + "</KelvaneState>";
}

} // namespace kelvane::test

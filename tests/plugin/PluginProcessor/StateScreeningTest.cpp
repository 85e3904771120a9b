// Which saved states may reach JUCE's XML reader at all: bounded in size and
// depth, valid UTF-8, well-formed, no document type. Whatever is accepted,
// the reader must parse.
#include <gtest/gtest.h>

#include "PluginProcessor/StateScreening.h"
#include "support/ProcessorFixture.h"
#include "support/StateBytes.h"

namespace kelvane {
namespace {

using test::binaryState;
using test::nestedState;
using test::repeated;
using test::withDeclaredLength;

// The XML declaration that starts every hand-built text; stateOfSize counts it toward the
// requested size.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A root with one attribute, padded so that the whole text has `bytes` bytes.
std::string stateOfSize(std::size_t bytes) {
    // The pad fills whatever the declaration, the root's opening and the closing "\"/>" leave, so
    // stateOfSize(kMaxBytes + 1) is exactly one byte over the limit; `bytes` must be at least the
    // size of those fixed parts, or the std::size_t subtraction wraps.
    const std::string open = kHeader + "<KelvaneState pad=\"", close = "\"/>";
    return open + std::string(bytes - open.size() - close.size(), 'x') + close;
}

// Counts levels from e down: an element without children is 1, and each level of nesting adds one,
// following the deepest child at every step.
int depthOf(const juce::XmlElement& e) {
    int deepest = 0;
    for (auto* child : e.getChildIterator()) deepest = std::max(deepest, depthOf(*child));
    return deepest + 1;
}

// Takes the block by value, so only the returned copy has its first four bytes replaced by
// `magic`.
juce::MemoryBlock withMagic(juce::MemoryBlock block, const char* magic) {
    block.copyFrom(magic, 0, 4);
    return block;
}

class StateScreening : public test::ProcessorFixture {};

TEST_F(StateScreening, AcceptsWellFormedStatesWithinTheLimitsAndRefusesTheRest) {
    juce::MemoryBlock saved;
    // A real saved state from a fresh processor is the accepted baseline; several cases below are
    // cut or altered copies of it.
    makeProcessor()->getStateInformation(saved);
    using stateScreening::kMaxBytes;
    using stateScreening::kMaxDepth;

    struct Case {
        const char* name;
        juce::MemoryBlock bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"a saved state", saved, true},
        {"declared longer than the data", withDeclaredLength(saved, 1 << 20), true},
        {"as deep as allowed", binaryState(nestedState(kMaxDepth - 1)), true},
        {"one level deeper", binaryState(nestedState(kMaxDepth)), false},
        {"30,000 levels deep", binaryState(nestedState(30000)), false},
        {"as large as allowed", binaryState(stateOfSize(kMaxBytes)), true},
        {"one byte larger", binaryState(stateOfSize(kMaxBytes + 1)), false},
        {"comments, instructions, text, CDATA, references, quotes",
         binaryState(kHeader + "<!-- c --><?pi x?>\n<KelvaneState a='1' b = \"&lt;&amp;&#9;&#x1F600;\">text "
                               "<![CDATA[<not><markup>]]><!-- </KelvaneState> --><PARAM id=\"zoom\"/></KelvaneState>"),
         true},
        {"letters beyond ASCII", binaryState(kHeader + "<KelvaneState name=\"Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x8e\xb5\"/>"),
         true},
        {"anything after the root is not read", binaryState(kHeader + "<KelvaneState/><<<junk"), true},
        {"'<' written as an overlong sequence", binaryState(kHeader + "<KelvaneState>\xc0\xbc" "a></KelvaneState>"),
         false},
        {"a sequence cut off by the end", binaryState(kHeader + "<KelvaneState n=\"\xe2\x82"), false},
        {"a surrogate", binaryState(kHeader + "<KelvaneState n=\"\xed\xa0\x80\"/>"), false},
        {"a document type with entities",
         binaryState("<!DOCTYPE s [<!ENTITY a \"&a;&a;\">]><KelvaneState>&a;</KelvaneState>"), false},
        {"an unknown entity", binaryState(kHeader + "<KelvaneState>&nbsp;</KelvaneState>"), false},
        {"markup hidden in an entity name", binaryState(kHeader + "<KelvaneState>&<a><a><a>;</KelvaneState>"), false},
        {"'<' in an attribute", binaryState(kHeader + "<KelvaneState a=\"<b>\"/>"), false},
        {"an unquoted attribute", binaryState(kHeader + "<KelvaneState a=1/>"), false},
        {"an unclosed root", binaryState(kHeader + "<KelvaneState><PARAM id=\"zoom\"/>"), false},
        {"no root", binaryState(kHeader + "<!-- nothing -->"), false},
        {"a text cut short", juce::MemoryBlock(saved.getData(), saved.getSize() / 2), false},
        {"another magic number", withMagic(saved, "VC3!"), false},
        {"declared length 0", withDeclaredLength(saved, 0), false},
        {"declared length negative", withDeclaredLength(saved, -5), false},
        {"only the header", juce::MemoryBlock(saved.getData(), 8), false},
        {"nothing", juce::MemoryBlock(), false},
    };
    // Refused cases never reach the reader, so the screen alone must stop the 30,000-level text;
    // every accepted case must also parse to a non-null element, so nothing the screen lets
    // through is beyond the reader.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both isSafeToParse and getXmlFromBinary take an int size.
        const int size = static_cast<int>(c.bytes.getSize());
        EXPECT_EQ(stateScreening::isSafeToParse(c.bytes.getData(), size), c.accepted);
        if (c.accepted) { EXPECT_NE(juce::AudioProcessor::getXmlFromBinary(c.bytes.getData(), size), nullptr); }
    }
}

TEST_F(StateScreening, TheReaderNestsNoDeeperThanTheLimit) {
    const auto deepest = binaryState(nestedState(stateScreening::kMaxDepth - 1));
    // The deepest text the screen accepts must parse, and its nesting counted by depthOf must
    // equal kMaxDepth, so the screen's limit and the reader's real nesting agree.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(deepest.getData(), static_cast<int>(deepest.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(depthOf(*xml), stateScreening::kMaxDepth);
}

} // namespace
} // namespace kelvane

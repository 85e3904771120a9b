// The state a host saves with its project and hands back: the twelve view
// settings and eight parameters, their defaults and limits, states of the
// first release, what a later version may add, and states from a hostile
// project file, after which the instance still passes audio through.
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "PluginProcessor/ParameterIds.h"
#include "PluginProcessor/ProjectState.h"
#include "support/ProcessorFixture.h"
#include "support/StateBytes.h"

namespace kelvane {
namespace {

using test::binaryState;

// A view setting as the state names it and VisualState holds it.
struct Field {
    // Attribute name under which the saved root element stores this setting; field() looks entries
    // up by it, and the save test compares it with the root's attributes by index.
    const char* property;
    // Each kFields entry sets exactly one of flag and number; get and set test flag first and use
    // number only when flag is null.
    std::atomic<bool> VisualState::*flag = nullptr;
    std::atomic<int> VisualState::*number = nullptr;

    // A flag reads back as 0 or 1, so flags and numbers compare alike against the int values in
    // Settings.
    int get(const VisualState& v) const { return flag != nullptr ? (v.*flag).load() : (v.*number).load(); }
    // For a flag any nonzero value stores true and 0 stores false; a number is stored as given,
    // negatives included.
    void set(VisualState& v, int value) const {
        if (flag != nullptr)
            (v.*flag).store(value != 0);
        else
            (v.*number).store(value);
    }
};

// In the order a saved state lists them.
const Field kFields[] = {
    {"pinned", &VisualState::pinned},           {"pinTop", &VisualState::pinTop},
    {"pinInPlace", &VisualState::pinInPlace},   {"speedPct", nullptr, &VisualState::speedPct},
    {"deepZoom", nullptr, &VisualState::deepZoom}, {"loopMode", &VisualState::loopMode},
    {"detachedX", nullptr, &VisualState::detachedX}, {"detachedY", nullptr, &VisualState::detachedY},
    {"editorW", nullptr, &VisualState::editorWidth}, {"editorH", nullptr, &VisualState::editorHeight},
    {"detachedW", nullptr, &VisualState::detachedWidth}, {"detachedH", nullptr, &VisualState::detachedHeight},
};

// Linear strcmp search over the twelve entries; an unknown name throws, which fails the test
// instead of checking the wrong field.
const Field& field(const char* property) {
    for (const auto& f : kFields)
        if (std::strcmp(f.property, property) == 0) return f;
    throw std::runtime_error(std::string("no field ") + property);
}

// Values for the twelve fields (table order) and the eight parameters (host order).
using Settings = std::array<int, 12>;
using Parameters = std::array<float, 8>;

// The settings as the user interface stores them, the parameters as a host sets them.
void apply(KelvaneProcessor& p, const Settings& settings, const Parameters& parameters) {
    // settings[i] goes to kFields[i], so a Settings array must follow table order; the atomics are
    // written directly, as the user interface would.
    for (std::size_t i = 0; i < settings.size(); ++i) kFields[i].set(*p.visualState(), settings[i]);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // ids::all gives host order, so parameters[i] is a plain value for the i-th id.
        auto* parameter = p.parameters().getParameter(ids::all[i]);
        // convertTo0to1 turns the plain value into the normalised one, and setValueNotifyingHost
        // reports it to listeners the way host automation would.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(parameters[i]));
    }
}

// The block holds the bytes a host would store with its project; tests compare these blocks byte
// for byte.
juce::MemoryBlock saveOf(KelvaneProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void restore(KelvaneProcessor& p, const juce::MemoryBlock& block) {
    // The size is narrowed to int because setStateInformation takes an int length.
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& block) {
    // Returns null when the block does not hold XML state in the binary form, which is why callers
    // assert on the result before using it.
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

// Only children tagged PARAM are searched; the first with a matching id wins, and null means none
// matched.
juce::XmlElement* paramChild(juce::XmlElement& root, const char* id) {
    for (auto* child : root.getChildWithTagNameIterator("PARAM"))
        if (child->getStringAttribute("id") == id) return child;
    return nullptr;
}

// Noise through processBlock: every output bit equals the input's.
void expectAudioPassesThrough(KelvaneProcessor& p) {
    // Two channels of 512 samples, the block size the prepared tests use.
    juce::AudioBuffer<float> original(2, 512);
    // A fixed seed makes the noise, and any failure, the same on every run.
    juce::Random random(7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i) original.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
    juce::MidiBuffer midi;
    // Four blocks in a row, so state carried from one block into the next would also show.
    for (int pass = 0; pass < 4; ++pass) {
        // A fresh copy each pass, since processBlock writes into the buffer in place.
        auto buffer = original;
        p.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(std::memcmp(buffer.getReadPointer(ch), original.getReadPointer(ch), sizeof(float) * 512), 0);
    }
}

// What the processor tells its host: program changes and parameter values.
struct StateListener : juce::AudioProcessorListener {
    // Records every normalised value reported to the host, in order; the parameter index is not
    // kept.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float value) override { values.push_back(value); }
    // Keeps each change notification with its flags so a test can count them and check which flags
    // were set.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& d) override { details.push_back(d); }
    std::vector<float> values;
    std::vector<ChangeDetails> details;
};

class ProjectState : public test::ProcessorFixture {
protected:
    // Values unlike the defaults and the test inputs; applied before a restore, a field the
    // restore fails to set shows up as a leftover 77 or 1.
    const Settings kOther{1, 1, 1, 77, 2, 1, 77, 77, 77, 77, 77, 77};
    // The parameter counterpart of kOther, serving the same purpose.
    const Parameters kOtherParameters{2, 1, 3, 2, 1, 1, 1, 1};
};

TEST_F(ProjectState, SavesTheTwelveViewSettingsInOrderBesideTheEightParameters) {
    auto p = makeProcessor();
    // Includes a negative detachedX to show signed positions are saved as they are.
    const Settings settings{1, 0, 1, 150, 3, 1, -20, 40, 1000, 300, 640, 120};
    apply(*p, settings, {1, 0, 2, 1, 0, 0, 1, 0});
    const auto xml = xmlOf(saveOf(*p));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "KelvaneState");
    // Exactly twelve root attributes, checked by index, so both their count and their order are
    // part of the saved format.
    ASSERT_EQ(xml->getNumAttributes(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(kFields[i].property);
        EXPECT_EQ(xml->getAttributeName(i), kFields[i].property);
        EXPECT_EQ(xml->getAttributeValue(i).getIntValue(), settings[static_cast<std::size_t>(i)]);
    }
    // One PARAM child per parameter and no other children in a default save.
    EXPECT_EQ(xml->getNumChildElements(), 8);
    for (const char* id : ids::all) EXPECT_NE(paramChild(*xml, id), nullptr) << id;
}

TEST_F(ProjectState, SaveThenRestoreGivesBackEverySettingAndParameterExactly) {
    const Settings settings{1, 0, 1, 137, 3, 0, -1200, 2400, 1234, 321, 7000, 45};
    const Parameters parameters{1, 1, 6, 4, 1, 2, 0, 1};
    auto source = makeProcessor();
    apply(*source, settings, parameters);
    const auto saved = saveOf(*source);

    auto target = makeProcessor();
    // The target starts from kOther, so every check below sees a value put there by the restore
    // and not a leftover default.
    apply(*target, kOther, kOtherParameters);
    restore(*target, saved);
    for (std::size_t i = 0; i < settings.size(); ++i)
        EXPECT_EQ(kFields[i].get(*target->visualState()), settings[i]) << kFields[i].property;
    for (std::size_t i = 0; i < parameters.size(); ++i) EXPECT_EQ(plain(*target, ids::all[i]), parameters[i]) << ids::all[i];
    // Re-saving the restored instance must give the very same bytes.
    EXPECT_EQ(saveOf(*target), saved);
}

// Worked cases for speedPct: 20 rises to 50, 500 falls to 200, 150 stays, a missing value or "nan"
// gives the default 100, while "fast" gives 50; for flags "true" and "yes" read as 1, "no" as 0.
TEST_F(ProjectState, RestoreAppliesEachSettingsDefaultAndLimits) {
    struct Case {
        const char* property;
        std::optional<const char*> text; // none: the property is missing
        int expected;
    };
    const Case cases[] = {
        {"speedPct", "20", 50},        {"speedPct", "500", 200},     {"speedPct", std::nullopt, 100},
        {"speedPct", "150", 150},      {"speedPct", "fast", 50},     {"speedPct", "nan", 100},
        {"deepZoom", "9", 4},          {"deepZoom", "-2", 0},        {"deepZoom", std::nullopt, 0},
        {"editorW", "-50", 0},         {"editorH", "480", 480},      {"detachedW", "-1", 0},
        {"detachedH", std::nullopt, 0}, {"detachedX", "-300", -300}, {"detachedY", "-2147483648", INT_MIN},
        {"detachedX", "99999999999", INT_MAX}, {"pinned", "1", 1},  {"pinned", "0", 0},
        {"pinned", std::nullopt, 0},   {"pinTop", "true", 1},        {"loopMode", "yes", 1},
        {"pinInPlace", "no", 0},
    };
    // A default save supplies the base tree; each case edits a copy of it.
    const auto defaults = xmlOf(saveOf(*makeProcessor()));
    ASSERT_NE(defaults, nullptr);
    auto p = makeProcessor();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " = " + c.text.value_or("(missing)"));
        // Re-applied on every case, so one case's result cannot hide a failure in the next.
        apply(*p, kOther, kOtherParameters);
        // A copy, so edits do not pile up from case to case.
        juce::XmlElement state(*defaults);
        if (c.text)
            state.setAttribute(c.property, *c.text);
        else
            state.removeAttribute(c.property);
        // The edited tree goes back in the same binary form that saveOf produces.
        restore(*p, binaryState(state));
        EXPECT_EQ(field(c.property).get(*p->visualState()), c.expected);
        // The tree the instance keeps holds the value in force.
        EXPECT_EQ(xmlOf(saveOf(*p))->getIntAttribute(c.property), c.expected);
    }
}

// Worked cases: NaN and infinities give 0, zoom "7" is clamped to 4, engine "-3" to 0,
// waveformStyle "9.5" to 7, waveformStyleV2 "1e30" to 3, and a missing value gives 0.
TEST_F(ProjectState, ParameterValuesRestoreFiniteAndWithinRangeForTheHostAndInTheTree) {
    struct Case {
        const char* id;
        std::optional<const char*> value; // none: no "value" attribute
        float expected;
    };
    const Case cases[] = {
        {ids::freeze, "nan", 0},          {ids::brightnessSync, "inf", 0}, {ids::stemMode, "-inf", 0},
        {ids::transportSync, "NaN", 0},   {ids::zoom, "7", 4},             {ids::engine, "-3", 0},
        {ids::waveformStyle, "9.5", 7},   {ids::waveformStyleV2, "1e30", 3}, {ids::zoom, std::nullopt, 0},
        {ids::engine, "1", 1},
    };
    const auto defaults = xmlOf(saveOf(*makeProcessor()));
    auto p = makeProcessor();
    // Prepared as in a playing host, so processBlock in the audio check runs on a ready instance.
    p->prepareToPlay(48000.0, 512);
    StateListener host;
    // The listener sees every value the restore reports to the host.
    p->addListener(&host);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " = " + c.value.value_or("(missing)"));
        apply(*p, kOther, kOtherParameters);
        juce::XmlElement state(*defaults);
        auto* param = paramChild(state, c.id);
        ASSERT_NE(param, nullptr);
        if (c.value)
            param->setAttribute("value", *c.value);
        else
            param->removeAttribute("value");
        // Cleared here so only the values reported by this restore are checked.
        host.values.clear();
        restore(*p, binaryState(state));

        EXPECT_EQ(plain(*p, c.id), c.expected);
        // Every value sent to the host must be a finite normalised value in [0, 1], whatever the
        // state text held.
        for (const float v : host.values) EXPECT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f) << v;
        const auto again = xmlOf(saveOf(*p));
        // The saved tree holds the clamped plain value, not the text that was restored.
        EXPECT_EQ(paramChild(*again, c.id)->getDoubleAttribute("value"), c.expected);
        // The waveform mode derived from the parameters stays within 0 to 12.
        EXPECT_GE(p->waveformMode(), 0);
        EXPECT_LE(p->waveformMode(), 12);
        expectAudioPassesThrough(*p);
    }
    // Removed before host goes out of scope, so the processor keeps no pointer to it.
    p->removeListener(&host);
    p->releaseResources();
}

TEST_F(ProjectState, AStateOfTheFirstReleaseSetsTheLaterParametersToZero) {
    juce::XmlElement first("KelvaneState");
    // A first-release state: a root with no view attributes and only two PARAM children.
    for (const auto& [id, value] : {std::pair{ids::engine, 1.0}, std::pair{ids::freeze, 1.0}}) {
        auto* param = first.createNewChildElement("PARAM");
        param->setAttribute("id", id);
        param->setAttribute("value", value);
    }
    auto p = makeProcessor();
    apply(*p, kOther, kOtherParameters);
    restore(*p, binaryState(first));
    // The two parameters the state names take 1; every other one goes to 0 instead of keeping its
    // kOtherParameters value.
    const Parameters expected{1, 1, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(plain(*p, ids::all[i]), expected[i]) << ids::all[i];
    const auto saved = xmlOf(saveOf(*p));
    // The next save writes all eight parameters, including those the old state lacked.
    for (const char* id : ids::all) EXPECT_NE(paramChild(*saved, id), nullptr) << id;
}

TEST_F(ProjectState, RestoringTellsTheHostThatTheProgramChanged) {
    auto p = makeProcessor();
    // The instance's own default state, so the restore changes no values.
    const auto saved = saveOf(*p);
    StateListener host;
    p->addListener(&host);
    restore(*p, saved);
    p->removeListener(&host);
    // Exactly one notification per restore, with only programChanged set.
    ASSERT_EQ(host.details.size(), 1u);
    const auto& d = host.details.front();
    EXPECT_TRUE(d.programChanged);
    EXPECT_FALSE(d.latencyChanged || d.parameterInfoChanged || d.nonParameterStateChanged);
}

TEST_F(ProjectState, KeepsWhatALaterVersionAddedAndDropsShadowedParameters) {
    auto defaults = xmlOf(saveOf(*makeProcessor()));
    // Unknown content at every level: a root attribute, an attribute and a child on a known PARAM,
    // a PARAM with an unknown id, and an unknown element with a nested child.
    defaults->setAttribute("futureSetting", 7);
    auto* engine = paramChild(*defaults, ids::engine);
    engine->setAttribute("futureHint", "x");
    engine->createNewChildElement("detail")->setAttribute("a", 1);
    auto* future = defaults->createNewChildElement("PARAM");
    future->setAttribute("id", "futureParam");
    future->setAttribute("value", 3);
    defaults->createNewChildElement("FUTURE")->createNewChildElement("inner");
    // Three more zoom PARAMs after the original one: four in all, the last holding "3".
    for (const char* v : {"1", "2", "3"}) {
        auto* zoom = defaults->createNewChildElement("PARAM");
        zoom->setAttribute("id", ids::zoom);
        zoom->setAttribute("value", v);
    }

    auto p = makeProcessor();
    restore(*p, binaryState(*defaults));
    EXPECT_EQ(plain(*p, ids::zoom), 3.0f); // the last child with an ID is the one applied

    const auto saved = xmlOf(saveOf(*p));
    EXPECT_EQ(saved->getIntAttribute("futureSetting"), 7);
    EXPECT_EQ(paramChild(*saved, ids::engine)->getStringAttribute("futureHint"), "x");
    EXPECT_NE(paramChild(*saved, ids::engine)->getChildByName("detail"), nullptr);
    EXPECT_EQ(paramChild(*saved, "futureParam")->getIntAttribute("value"), 3);
    ASSERT_NE(saved->getChildByName("FUTURE"), nullptr);
    EXPECT_NE(saved->getChildByName("FUTURE")->getChildByName("inner"), nullptr);
    int zooms = 0;
    for (auto* child : saved->getChildIterator()) zooms += child->getStringAttribute("id") == ids::zoom ? 1 : 0;
    // Of the four zoom children only one is written back.
    EXPECT_EQ(zooms, 1);
}

TEST_F(ProjectState, JunkIsKeptOnlyWithinABudgetAndNeverGrows) {
    auto junk = xmlOf(saveOf(*makeProcessor()));
    // 4000 PARAMs with unknown ids, enough to exceed the budget for kept unknown content.
    constexpr int kJunk = 4000;
    for (int i = 0; i < kJunk; ++i) {
        auto* child = junk->createNewChildElement("PARAM");
        child->setAttribute("id", "junk" + juce::String(i));
        child->setAttribute("value", 0.0);
    }
    const auto hostile = binaryState(*junk);
    // The hostile state is more than twice the budget, so trimming must happen.
    ASSERT_GT(hostile.getSize(), 2 * projectState::kKeptUnknownBytes);

    auto p = makeProcessor();
    // Zoom is set to 2 first, so reading 0 after the restore proves the default state was applied
    // despite the junk.
    setFromHost(*p, ids::zoom, 2);
    restore(*p, hostile);
    EXPECT_EQ(plain(*p, ids::zoom), 0.0f); // the state itself was applied
    const auto saved = saveOf(*p);
    // The saved size stays within the budget plus 2048 bytes for the known settings and
    // parameters.
    EXPECT_LE(saved.getSize(), projectState::kKeptUnknownBytes + 2048);

    // The junk kept is the first of it, in order.
    const auto xml = xmlOf(saved);
    std::vector<juce::String> kept;
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute("id").startsWith("junk")) kept.push_back(child->getStringAttribute("id"));
    // More than 100 and fewer than all 4000 are kept, and the kept ids run junk0, junk1 and so on
    // with no gaps, so trimming drops the tail.
    ASSERT_GT(kept.size(), 100u);
    ASSERT_LT(kept.size(), static_cast<std::size_t>(kJunk));
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], "junk" + juce::String(static_cast<int>(i)));

    // Saved again by another instance, it stays as it is.
    auto next = makeProcessor();
    restore(*next, saved);
    // Restoring an already trimmed state and saving it again gives the same bytes.
    EXPECT_EQ(saveOf(*next), saved);
}

TEST_F(ProjectState, HostileStatesLeaveTheInstanceAsItWasAndAudioPassing) {
    auto p = makeProcessor();
    p->prepareToPlay(48000.0, 512); // as a host restores a project: while the instance plays
    // Values unlike the defaults, so a hostile restore that reset the instance would change the
    // saved bytes.
    apply(*p, {1, 1, 0, 180, 2, 1, 30, 40, 800, 200, 900, 150}, {2, 1, 5, 3, 1, 2, 1, 1});
    const auto before = saveOf(*p);
    const auto text = test::stateText(before);

    juce::Random random(17);
    // Random data drawn from the seeded generator, so each case is the same on every run.
    auto randomBytes = [&](std::size_t n) {
        juce::MemoryBlock block(n);
        random.fillBitsRandomly(block.getData(), n);
        return block;
    };
    auto randomText = [&](std::size_t n) {
        std::string s(n, ' ');
        // Any of the 256 byte values, not only printable characters.
        for (auto& ch : s) ch = static_cast<char>(random.nextInt(256));
        return binaryState(s);
    };
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Case {
        const char* name;
        juce::MemoryBlock bytes;
    };
    // Each case is either malformed, oversized, truncated or addressed to a different root
    // element.
    const Case cases[] = {
        {"nested 30,000 deep", binaryState(test::nestedState(30000))},
        {"nested 20,000 deep", binaryState(test::nestedState(20000))},
        {"huge", binaryState(header + "<KelvaneState pad=\"" + std::string(4 << 20, 'x') + "\"/>")},
        {"entities expanding themselves",
         binaryState("<!DOCTYPE KelvaneState [<!ENTITY a \"&a;&a;\">]><KelvaneState pinned=\"&a;\"/>")},
        {"markup hidden in an entity", binaryState(header + "<KelvaneState>&" + test::repeated("<a>", 30000) +
                                                   ";</KelvaneState>")},
        {"cut after the header", juce::MemoryBlock(before.getData(), 9)},
        {"cut in the middle", juce::MemoryBlock(before.getData(), before.getSize() / 2)},
        {"cut before the last byte", juce::MemoryBlock(before.getData(), before.getSize() - 3)},
        {"declared shorter than the text", test::withDeclaredLength(before, static_cast<std::int32_t>(text.size()) - 10)},
        {"random bytes", randomBytes(64)},
        {"many random bytes", randomBytes(300000)},
        {"random text", randomText(4096)},
        {"another plug-in's state", binaryState(header + "<OtherState pinned=\"0\"><PARAM id=\"zoom\" value=\"0\"/></OtherState>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The restore must reject the bytes outright: the saved state stays byte for byte as
        // before, and audio still passes unchanged.
        restore(*p, c.bytes);
        EXPECT_EQ(saveOf(*p), before);
        expectAudioPassesThrough(*p);
    }
    // Pairs with the prepareToPlay call at the start of the test.
    p->releaseResources();
}

TEST_F(ProjectState, TheEditorOpensAtTheRestoredSizeElseThePreferred) {
    auto defaults = xmlOf(saveOf(*makeProcessor()));
    struct Case {
        int stateWidth, stateHeight, width, height;
    };
    // Worked cases: a state width of 700 opens at 700 by 300; a width of 0 or -50 falls back to
    // both preferred values, 640 by 200, even though the state's height was 300.
    for (const auto& c : {Case{700, 300, 700, 300}, Case{0, 300, 640, 200}, Case{-50, 300, 640, 200}}) {
        SCOPED_TRACE(c.stateWidth);
        // Rewritten on every case, so no case depends on what an earlier editor left behind.
        writePreference("lastEditorWidth", 640); // a closing editor leaves its size here
        writePreference("lastEditorHeight", 200);
        defaults->setAttribute("editorW", c.stateWidth);
        defaults->setAttribute("editorH", c.stateHeight);
        auto p = makeProcessor();
        restore(*p, binaryState(*defaults));
        // The editor is owned here and deleted at the end of each case.
        std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
        EXPECT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(editor->getHeight(), c.height);
    }
}

} // namespace
} // namespace kelvane

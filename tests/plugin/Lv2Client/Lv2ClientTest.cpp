// The LV2 client's entry points driven in process as an LV2 host drives
// them: ports connected in the ways hosts connect them, blocks of every size,
// control ports, and the state interface. Runs in every build, the sanitizer
// builds included.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "Lv2Client/Lv2Ports.h"
#include "support/Blocks.h"

// The plug-in's own LV2 entry point, linked into this test; the test only ever asks for index 0.
extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

using namespace kelvane::lv2;
using kelvane::test::leftOf;
using kelvane::test::rightOf;

// Must match the eight parameter control ports that Instance connects and the eight symbols in
// setPort.
constexpr std::uint32_t kParameters = 8;
constexpr double kRate = 48000.0;

// A host's URID map.
class UridMap {
public:
    // Hands out ids from 1 upward in order of first request, so zero never appears; emplace keeps
    // an existing entry, so a repeated URI gets its first id back (first URI 1, second 2, first
    // again 1).
    UridMap() : feature{this, [](LV2_URID_Map_Handle h, const char* uri) {
                            auto& ids = static_cast<UridMap*>(h)->ids;
                            return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
                        }} {}
    LV2_URID id(const char* uri) { return feature.map(feature.handle, uri); }
    // The handle points at this object, so a copy of a UridMap would still map into the original's
    // table.
    LV2_URID_Map feature;

private:
    std::map<std::string, LV2_URID> ids;
};

// What a host keeps of a saved state: values by key.
struct SavedState {
    struct Value {
        std::vector<char> bytes;
        std::uint32_t type = 0, flags = 0;
    };
    std::map<std::uint32_t, Value> values;

    // Copies the value, so the plug-in's buffer need not outlive the call; storing the same key
    // again replaces the earlier value.
    static LV2_State_Status store(LV2_State_Handle h, std::uint32_t key, const void* value, std::size_t size,
                                  std::uint32_t type, std::uint32_t flags) {
        auto& v = static_cast<SavedState*>(h)->values[key];
        v.bytes.assign(static_cast<const char*>(value), static_cast<const char*>(value) + size);
        v.type = type;
        v.flags = flags;
        return LV2_STATE_SUCCESS;
    }
    // The pointer returned is into the stored vector and stays valid while this SavedState lives
    // and the key is not stored again; an unknown key returns null and leaves the outputs
    // untouched.
    static const void* retrieve(LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                                std::uint32_t* flags) {
        auto& values = static_cast<SavedState*>(h)->values;
        const auto found = values.find(key);
        if (found == values.end()) return nullptr;
        *size = found->second.bytes.size();
        *type = found->second.type;
        *flags = found->second.flags;
        return found->second.bytes.data();
    }
};

// One plug-in instance with the host's side of its ports.
class Instance {
public:
    // With a null map the plug-in gets no feature list at all, as from a host without URID
    // mapping. Control ports are wired to `controls` here, so only the audio ports remain for
    // connectAudio before the first run.
    explicit Instance(const LV2_URID_Map* map) : descriptor(*lv2_descriptor(0)) {
        const LV2_Feature mapFeature{LV2_URID__map, const_cast<LV2_URID_Map*>(map)};
        const LV2_Feature* features[] = {&mapFeature, nullptr};
        handle = descriptor.instantiate(&descriptor, kRate, "/nowhere/", map != nullptr ? features : nullptr);
        for (std::uint32_t i = 0; i < kParameters; ++i)
            descriptor.connect_port(handle, firstParameterPort + i, &controls[i]);
        state = static_cast<const LV2_State_Interface*>(descriptor.extension_data(LV2_STATE__interface));
    }
    ~Instance() { descriptor.cleanup(handle); }

    // A null `inputs` leaves the input ports unconnected, as some hosts do. Each output vector
    // must hold at least as many frames as any later run.
    void connectAudio(std::vector<float>* inputs, std::vector<float>* outputs) {
        for (std::uint32_t ch = 0; ch < audioChannels; ++ch) {
            descriptor.connect_port(handle, audioInputPort(ch), inputs ? inputs[ch].data() : nullptr);
            descriptor.connect_port(handle, audioOutputPort(ch), outputs[ch].data());
        }
    }
    void activate() { descriptor.activate(handle); }
    void deactivate() { descriptor.deactivate(handle); }
    void run(std::uint32_t frames) { descriptor.run(handle, frames); }

    LV2_State_Status save(SavedState& saved) {
        // The stored flags are checked against exactly these in the state round-trip test.
        return state->save(handle, SavedState::store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    }
    LV2_State_Status restore(SavedState& saved) {
        return state->restore(handle, SavedState::retrieve, &saved, 0, nullptr);
    }

    float controls[kParameters] = {}; // the host's control port values, all at their defaults
    const LV2_Descriptor& descriptor;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
};

// The processor's saved state as XML (the chunk under the state key).
std::unique_ptr<juce::XmlElement> savedXml(Instance& instance, UridMap& map) {
    SavedState saved;
    if (instance.save(saved) != LV2_STATE_SUCCESS) return nullptr;
    const auto found = saved.values.find(map.id("https://kelvane.dev/plugins/kelvane#state"));
    if (found == saved.values.end() || found->second.type != map.id(LV2_ATOM__Chunk)) return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(found->second.bytes.data(),
                                                  static_cast<int>(found->second.bytes.size()));
}

// A missing id yields -1, and `saved` yields -2 when there is no XML, so neither can be mistaken
// for a real parameter value, all of which are 0 or above.
float savedParameter(const juce::XmlElement& state, const char* id) {
    for (auto* param : state.getChildWithTagNameIterator("PARAM"))
        if (param->getStringAttribute("id") == id) return static_cast<float>(param->getDoubleAttribute("value"));
    return -1.0f;
}

// ------------------------------------------------------------ audio ports

struct Connection {
    const char* name;
    // When true, the plug-in reads and writes the same buffers, so processing must not overwrite
    // input it has yet to read.
    bool inPlace;        // outputs are the input buffers
    // When false, the expected output is silence (0.0f in every sample).
    bool inputsConnected;
};

void PrintTo(const Connection& c, std::ostream* os) { *os << c.name; }

class Lv2ClientAudio : public ::testing::TestWithParam<Connection> {};

TEST_P(Lv2ClientAudio, PassesEveryBlockThroughUntouched) {
    const auto& c = GetParam();
    UridMap map;
    Instance instance(&map.feature);
    constexpr std::uint32_t kMaxBlock = 4096;
    std::vector<float> inputs[2] = {std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)};
    std::vector<float> separate[2] = {std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)};
    auto* outputs = c.inPlace ? inputs : separate;
    instance.connectAudio(c.inputsConnected ? inputs : nullptr, outputs);
    instance.activate();

    std::uint64_t frame = 0;
    // Covers a single frame, an empty block, odd sizes and the full buffer. `frame` carries on
    // across blocks, so the signal stays continuous and a frame number in a failure points at the
    // exact sample.
    for (std::uint32_t frames : {1u, 64u, 0u, 511u, kMaxBlock, 3u, 1024u}) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            inputs[0][i] = leftOf(frame + i);
            inputs[1][i] = rightOf(frame + i);
            // Filling separate outputs with 7.0f catches any frame the plug-in leaves unwritten.
            if (!c.inPlace) separate[0][i] = separate[1][i] = 7.0f; // stale output
        }
        instance.run(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float left = c.inputsConnected ? leftOf(frame + i) : 0.0f;
            const float right = c.inputsConnected ? rightOf(frame + i) : 0.0f;
            // memcmp compares bits, so a sign flip on zero or a changed NaN payload counts as a
            // difference where == would not.
            ASSERT_EQ(std::memcmp(&outputs[0][i], &left, sizeof(float)), 0) << "frame " << frame + i;
            ASSERT_EQ(std::memcmp(&outputs[1][i], &right, sizeof(float)), 0) << "frame " << frame + i;
        }
        frame += frames;
    }
    instance.deactivate();
}

INSTANTIATE_TEST_SUITE_P(Hosts, Lv2ClientAudio,
                         ::testing::Values(Connection{"SeparateBuffers", false, true},
                                           Connection{"InPlace", true, true},
                                           Connection{"InputsUnconnected", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// -------------------------------------------------- control ports, state

class Lv2Client : public ::testing::Test {
protected:
    void SetUp() override {
        instance = std::make_unique<Instance>(&map.feature);
        // One buffer pair serves as both input and output (in place), 256 frames long, so every
        // run in these tests must stay at 256 frames or fewer.
        instance->connectAudio(audio, audio);
        instance->activate();
    }
    void TearDown() override { instance->deactivate(); }

    // The array order is the port order, so index i addresses controls[i]; an unknown symbol
    // changes nothing.
    void setPort(const char* symbol, float value) {
        static const char* symbols[] = {"engine",          "freeze",         "waveformStyle", "zoom",
                                        "transportSync",   "waveformStyleV2", "brightnessSync", "stemMode"};
        for (std::uint32_t i = 0; i < kParameters; ++i)
            if (std::strcmp(symbols[i], symbol) == 0) instance->controls[i] = value;
    }
    float saved(const char* id) {
        const auto xml = savedXml(*instance, map);
        return xml ? savedParameter(*xml, id) : -2.0f;
    }

    UridMap map;
    std::vector<float> audio[2] = {std::vector<float>(256, 0.5f), std::vector<float>(256, -0.5f)};
    std::unique_ptr<Instance> instance;
};

TEST_F(Lv2Client, ControlPortsSetTheParametersWhenTheyChange) {
    setPort("engine", 2);
    setPort("zoom", 4);
    setPort("freeze", 1);
    // Port values are only taken up during run, so each batch of setPort calls needs a run before
    // the saved state shows them.
    instance->run(256);
    EXPECT_EQ(saved("engine"), 2.0f);
    EXPECT_EQ(saved("zoom"), 4.0f);
    EXPECT_EQ(saved("freeze"), 1.0f);

    // Out-of-range values are limited to the parameter's range.
    setPort("waveformStyleV2", 9);
    setPort("zoom", -3);
    instance->run(256);
    EXPECT_EQ(saved("waveformStyleV2"), 3.0f);
    EXPECT_EQ(saved("zoom"), 0.0f);
}

TEST_F(Lv2Client, StateRoundTripsAndRestoredValuesStandUntilAPortChanges) {
    setPort("waveformStyle", 6);
    setPort("stemMode", 1);
    instance->run(256);
    SavedState state;
    ASSERT_EQ(instance->save(state), LV2_STATE_SUCCESS);
    // The whole processor state goes under a single key.
    ASSERT_EQ(state.values.size(), 1u);
    EXPECT_EQ(state.values.begin()->second.flags, static_cast<std::uint32_t>(LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));

    // A second instance whose ports the host left at their defaults.
    Instance other(&map.feature);
    other.connectAudio(audio, audio);
    other.activate();
    // The other instance's ports all stay at 0. Identical bytes after its run show that ports
    // which did not move leave the restored values alone.
    ASSERT_EQ(other.restore(state), LV2_STATE_SUCCESS);
    other.run(256);
    SavedState again;
    ASSERT_EQ(other.save(again), LV2_STATE_SUCCESS);
    EXPECT_EQ(again.values.begin()->second.bytes, state.values.begin()->second.bytes);

    // A port the host moves after the restore takes effect.
    other.controls[2] = 1; // "waveformStyle"
    other.run(256);
    const auto xml = savedXml(other, map);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(savedParameter(*xml, "waveformStyle"), 1.0f);
    EXPECT_EQ(savedParameter(*xml, "stemMode"), 1.0f);
    other.deactivate();
}

TEST_F(Lv2Client, StateFailuresAreReportedAndChangeNothing) {
    setPort("engine", 1);
    instance->run(256);
    SavedState empty;
    // With no value under the state key, restore reports a missing property.
    EXPECT_EQ(instance->restore(empty), LV2_STATE_ERR_NO_PROPERTY);

    SavedState wrongType;
    // A string atom in place of a chunk is rejected by type before any bytes are read.
    wrongType.values[map.id("https://kelvane.dev/plugins/kelvane#state")] = {{'x'}, map.id(LV2_ATOM__String), 0};
    EXPECT_EQ(instance->restore(wrongType), LV2_STATE_ERR_BAD_TYPE);

    // Bytes that are no saved state of this plug-in.
    SavedState garbage;
    garbage.values[map.id("https://kelvane.dev/plugins/kelvane#state")] = {{'n', 'o', 'p', 'e'},
                                                                             map.id(LV2_ATOM__Chunk), 0};
    // Unreadable chunk bytes still return success. The check afterwards shows engine keeps its
    // earlier value of 1.
    EXPECT_EQ(instance->restore(garbage), LV2_STATE_SUCCESS);
    instance->run(256);
    EXPECT_EQ(saved("engine"), 1.0f);

    // A host without a URID map runs the plug-in but cannot save it.
    Instance plain(nullptr);
    SavedState state;
    EXPECT_EQ(plain.save(state), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_EQ(plain.restore(state), LV2_STATE_ERR_NO_FEATURE);
}

} // namespace

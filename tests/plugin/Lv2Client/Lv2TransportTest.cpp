// The LV2 plug-in's play head: time:Position objects, as hosts send them on
// the transport port, read into JUCE's position, and run on between them.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/time/time.h>

#include "Lv2Client/Lv2Transport.h"

namespace {

using kelvane::lv2::Lv2Transport;

// A host's URID map.
class UridMap {
public:
    // Ids are handed out from 1 upward in the order URIs are first asked for; emplace keeps an
    // existing entry, so asking for the same URI again returns its first id, and ids.size() + 1
    // only matters for a new one.
    UridMap() : feature{this, [](LV2_URID_Map_Handle h, const char* uri) {
                            auto& ids = static_cast<UridMap*>(h)->ids;
                            return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
                        }} {}
    LV2_URID_Map feature;

private:
    std::map<std::string, LV2_URID> ids;
};

// What one position object holds; negative numbers are left out.
struct PositionFields {
    // Every field starts at -1 because sequenceWith's key writers skip any negative value, so a
    // negative number can never be sent.
    double frame = -1, speed = -1, bpm = -1, beat = -1, bar = -1, barBeat = -1, beatsPerBar = -1, beatUnit = -1;
};

// An event sequence with one time:Position at `time`, forged as hosts do.
std::vector<std::uint8_t> sequenceWith(UridMap& map, const PositionFields& p, std::int64_t time = 0) {
    // The forge writes the sequence at the start of this buffer, and the whole vector is returned
    // so events() can read its header back.
    std::vector<std::uint8_t> buffer(4096);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map.feature);
    lv2_atom_forge_set_buffer(&forge, buffer.data(), buffer.size());
    LV2_Atom_Forge_Frame sequence, object;
    // Unit 0 gives the sequence frame timestamps, which is what the frame_time call below writes.
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    lv2_atom_forge_frame_time(&forge, time);
    const auto id = [&map](const char* uri) { return map.feature.map(map.feature.handle, uri); };
    lv2_atom_forge_object(&forge, &object, 0, id(LV2_TIME__Position));
    // Integer keys truncate the double; for example, frame 96000.0 is written as the long 96000.
    const auto longKey = [&](const char* key, double v) {
        if (v < 0) return;
        lv2_atom_forge_key(&forge, id(key));
        lv2_atom_forge_long(&forge, static_cast<std::int64_t>(v));
    };
    const auto floatKey = [&](const char* key, double v) {
        if (v < 0) return;
        lv2_atom_forge_key(&forge, id(key));
        lv2_atom_forge_float(&forge, static_cast<float>(v));
    };
    const auto doubleKey = [&](const char* key, double v) {
        if (v < 0) return;
        lv2_atom_forge_key(&forge, id(key));
        lv2_atom_forge_double(&forge, v);
    };
    longKey(LV2_TIME__frame, p.frame);
    floatKey(LV2_TIME__speed, p.speed);
    floatKey(LV2_TIME__beatsPerMinute, p.bpm);
    doubleKey(LV2_TIME__beat, p.beat);
    longKey(LV2_TIME__bar, p.bar);
    floatKey(LV2_TIME__barBeat, p.barBeat);
    floatKey(LV2_TIME__beatsPerBar, p.beatsPerBar);
    longKey(LV2_TIME__beatUnit, p.beatUnit);
    // Frames are popped in the reverse order they were pushed, so the object is closed first and
    // then the sequence, and each header's size then covers its body.
    lv2_atom_forge_pop(&forge, &object);
    lv2_atom_forge_pop(&forge, &sequence);
    return buffer;
}

// Only a view into the bytes: the vector must outlive the pointer, so callers pass a temporary
// that lives only through the same full-expression.
const LV2_Atom_Sequence* events(const std::vector<std::uint8_t>& buffer) {
    return reinterpret_cast<const LV2_Atom_Sequence*>(buffer.data());
}

TEST(Lv2Transport, ReportsNothingUntilTheHostSendsAPosition) {
    UridMap map;
    Lv2Transport transport(&map.feature, 48000);
    EXPECT_FALSE(transport.getPosition().hasValue());
    // A null sequence and an advance before any position must both leave the play head empty.
    transport.read(nullptr);
    transport.advance(512);
    EXPECT_FALSE(transport.getPosition().hasValue());

    // Without a URID map nothing can be read.
    Lv2Transport blind(nullptr, 48000);
    // Aggregate order fills frame 96000, speed 1, bpm 120 and beat 8; every later field stays -1.
    blind.read(events(sequenceWith(map, {96000, 1, 120, 8})));
    EXPECT_FALSE(blind.getPosition().hasValue());
}

struct PositionCase {
    const char* name;
    PositionFields fields;
    bool playing;
    double ppq, lastBarPpq;
    int numerator, denominator;
    // The quarter-note position expected after advance(48000), which is one second at 48 kHz.
    double ppqAfterOneSecond; // after advance(rate)
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class Lv2TransportPositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(Lv2TransportPositions, GiveTheProcessorItsPlayHead) {
    const auto& c = GetParam();
    UridMap map;
    Lv2Transport transport(&map.feature, 48000);
    // The position event sits at frame 100 inside the block.
    transport.read(events(sequenceWith(map, c.fields, 100)));

    const auto position = transport.getPosition();
    ASSERT_TRUE(position.hasValue());
    EXPECT_EQ(position->getIsPlaying(), c.playing);
    EXPECT_EQ(position->getTimeInSamples(), juce::Optional<juce::int64>(static_cast<juce::int64>(c.fields.frame)));
    ASSERT_TRUE(position->getBpm().hasValue());
    EXPECT_DOUBLE_EQ(*position->getBpm(), c.fields.bpm);
    ASSERT_TRUE(position->getPpqPosition().hasValue());
    EXPECT_DOUBLE_EQ(*position->getPpqPosition(), c.ppq);
    EXPECT_DOUBLE_EQ(*position->getPpqPositionOfLastBarStart(), c.lastBarPpq);
    ASSERT_TRUE(position->getTimeSignature().hasValue());
    EXPECT_EQ(position->getTimeSignature()->numerator, c.numerator);
    EXPECT_EQ(position->getTimeSignature()->denominator, c.denominator);

    transport.advance(48000);
    const auto later = transport.getPosition();
    EXPECT_DOUBLE_EQ(*later->getPpqPosition(), c.ppqAfterOneSecond);
    // Time in samples moves by the advanced amount only while playing; the stopped case keeps its
    // frame.
    EXPECT_EQ(*later->getTimeInSamples(), static_cast<juce::int64>(c.fields.frame) + (c.playing ? 48000 : 0));
}

// Worked expectations. BeatCount: beat 9.5 in 4/4 gives bar start 8, and two beats a second gives
// 11.5. BarAndBeat: bar 2 × 3 + 1.5 = 7.5, bar start 6. EighthNotes: beat 14 × 4/8 = 7 quarters,
// bars of three quarters start at 6, and one eighth a second adds 0.5.
INSTANTIATE_TEST_SUITE_P(
    Hosts, Lv2TransportPositions,
    ::testing::Values(
        // Beats since the start, 4/4 at 120 bpm: two beats a second.
        PositionCase{"BeatCount", {96000, 1, 120, 9.5, -1, -1, 4, 4}, true, 9.5, 8.0, 4, 4, 11.5},
        // Bar and beat in the bar (bar 2 of 3/4 is beat 6), stopped: nothing moves.
        PositionCase{"BarAndBeat", {44100, 0, 90, -1, 2, 1.5, 3, 4}, false, 7.5, 6.0, 3, 4, 7.5},
        // Eighth-note beats count half a quarter note each.
        PositionCase{"EighthNotes", {0, 1, 60, 14, -1, -1, 6, 8}, true, 7.0, 6.0, 6, 8, 7.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lv2Transport, TakesTheLastPositionOfABlockAndIgnoresOtherEvents) {
    UridMap map;
    Lv2Transport transport(&map.feature, 48000);
    auto buffer = sequenceWith(map, {1000, 1, 100, 2, -1, -1, 4, 4});
    // A second event in the same block: a later position wins.
    auto second = sequenceWith(map, {2000, 0, 140, 3, -1, -1, 4, 4}, 200);
    // Takes the first event of the second buffer, whose size is its header plus its body padded to
    // the atom alignment.
    const auto* head = events(second);
    const auto* firstEvent = lv2_atom_sequence_begin(&head->body);
    const auto eventSize = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(firstEvent->body.size);
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
    // A sequence's atom.size counts bytes after its atom header, so this offset is the sequence's
    // current end, and the 4096-byte buffer has room for the extra event.
    std::memcpy(reinterpret_cast<std::uint8_t*>(sequence) + sizeof(LV2_Atom) + sequence->atom.size, firstEvent,
                eventSize);
    sequence->atom.size += static_cast<std::uint32_t>(eventSize);
    transport.read(sequence);
    // Frame 2000, speed 0 and 140 bpm are the second event's values, so the later position
    // replaced the first one.
    EXPECT_EQ(*transport.getPosition()->getTimeInSamples(), 2000);
    EXPECT_FALSE(transport.getPosition()->getIsPlaying());
    EXPECT_DOUBLE_EQ(*transport.getPosition()->getBpm(), 140.0);
}

} // namespace

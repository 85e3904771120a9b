/*
 * Turns host time:Position objects into a JUCE play head. read scans each block's event sequence
 * and hands every position object to take, which stores only the fields present, so absent fields
 * keep their earlier values. advance extrapolates frame and beat by speed between host updates,
 * and getPosition reports nothing until the first position has arrived.
 */
#include "Lv2Client/Lv2Transport.h"

#include <cmath>

#include <lv2/atom/util.h>
#include <lv2/time/time.h>

namespace kelvane::lv2 {

namespace {

// A number atom of any of the four types, as a double.
bool numberOf(const LV2_Atom* atom, LV2_URID floatType, LV2_URID doubleType, LV2_URID intType, LV2_URID longType,
              double& value) noexcept {
    if (atom == nullptr) return false;
    if (atom->type == floatType) value = reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
    else if (atom->type == doubleType) value = reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
    else if (atom->type == intType) value = reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
    else if (atom->type == longType) value = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
    else return false;
    return std::isfinite(value);
}

} // namespace

Lv2Transport::Lv2Transport(const LV2_URID_Map* map, double sampleRate) : rate(sampleRate) {
    if (map == nullptr) return;
    const auto id = [map](const char* uri) { return map->map(map->handle, uri); };
    urid = {id(LV2_TIME__Position), id(LV2_TIME__frame),       id(LV2_TIME__speed),
            id(LV2_TIME__beatsPerMinute), id(LV2_TIME__beat), id(LV2_TIME__bar),
            id(LV2_TIME__barBeat),  id(LV2_TIME__beatsPerBar), id(LV2_TIME__beatUnit),
            id(LV2_ATOM__Object),   id(LV2_ATOM__Blank),       id(LV2_ATOM__Float),
            id(LV2_ATOM__Double),   id(LV2_ATOM__Int),         id(LV2_ATOM__Long)};
}

void Lv2Transport::read(const LV2_Atom_Sequence* events) noexcept {
    // With no URID map, position stays 0 and all events are ignored.
    if (events == nullptr || urid.position == 0) return;
    LV2_ATOM_SEQUENCE_FOREACH(events, event) {
        const auto& atom = event->body;
        // Position objects may arrive typed as Object or as Blank; both are read.
        if (atom.type != urid.objectType && atom.type != urid.blankType) continue;
        const auto& object = reinterpret_cast<const LV2_Atom_Object&>(atom);
        if (object.body.otype == urid.position) take(object);
    }
}

void Lv2Transport::take(const LV2_Atom_Object& position) noexcept {
    const LV2_Atom *frameAtom = nullptr, *speedAtom = nullptr, *bpmAtom = nullptr, *beatAtom = nullptr,
                   *barAtom = nullptr, *barBeatAtom = nullptr, *perBarAtom = nullptr, *unitAtom = nullptr;
    lv2_atom_object_get(&position, urid.frame, &frameAtom, urid.speed, &speedAtom, urid.bpm, &bpmAtom, urid.beat,
                        &beatAtom, urid.bar, &barAtom, urid.barBeat, &barBeatAtom, urid.beatsPerBar, &perBarAtom,
                        urid.beatUnit, &unitAtom, 0);
    const auto number = [this](const LV2_Atom* atom, double& value) {
        return numberOf(atom, urid.floatType, urid.doubleType, urid.intType, urid.longType, value);
    };
    // Any position object marks the transport as known, even one with no usable fields.
    known = true;
    number(frameAtom, frame);
    number(speedAtom, speed);
    number(bpmAtom, bpm);
    // Values below 1 are rejected and fractions are truncated, so 3.5 beats per bar becomes 3.
    if (double v = 0; number(perBarAtom, v) && v >= 1) beatsPerBar = static_cast<int>(v);
    if (double v = 0; number(unitAtom, v) && v >= 1) beatUnit = static_cast<int>(v);
    double bar = 0, barBeat = 0;
    // An absolute beat wins; otherwise bar and barBeat combine with beatsPerBar, already updated
    // from this object above: bar 2, barBeat 1.5 at 4 per bar gives 9.5.
    if (number(beatAtom, beat)) {
        hasBeat = true;
    } else if (number(barAtom, bar) && number(barBeatAtom, barBeat)) {
        beat = bar * beatsPerBar + barBeat;
        hasBeat = true;
    }
}

void Lv2Transport::advance(std::uint32_t frames) noexcept {
    // A stopped transport, or one not yet known, stays where it is.
    if (!known || speed == 0) return;
    const double moved = speed * frames;
    frame += moved;
    // For example, 480 frames at 48000 Hz, speed 1 and 120 bpm move 0.01 s, so beat grows by 0.02.
    if (hasBeat && bpm > 0) beat += moved / rate * bpm / 60.0;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> Lv2Transport::getPosition() const {
    if (!known) return {};
    PositionInfo info;
    info.setIsPlaying(speed != 0);
    info.setTimeInSamples(static_cast<juce::int64>(std::floor(frame)));
    info.setTimeInSeconds(frame / rate);
    info.setTimeSignature(TimeSignature{beatsPerBar, beatUnit});
    if (bpm > 0) info.setBpm(bpm);
    if (hasBeat) {
        // LV2 counts beats of the signature's unit; JUCE counts quarter notes.
        const double quarters = beat * 4.0 / beatUnit;
        info.setPpqPosition(quarters);
        // For beat 9.5 in 4/4, floor(9.5 / 4) = 2 bars, so the last bar starts at beat 8, which is
        // 8 quarters.
        info.setPpqPositionOfLastBarStart(std::floor(beat / beatsPerBar) * beatsPerBar * 4.0 / beatUnit);
    }
    return info;
}

} // namespace kelvane::lv2

// The host transport: reading the play head with its fallbacks, the snapshot
// the render thread reads, and loop pages.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "PluginProcessor/HostTransport.h"
#include "PluginProcessor/LoopPage.h"
#include "PluginProcessor/TransportSeqLock.h"
#include "support/CaptureFixture.h"

namespace kelvane {
namespace {

using Position = juce::AudioPlayHead::PositionInfo;
// NaN and infinity feed the tempo and quarter-note cases below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets every field; the sample time is always 96000, which the cases check passes through
// unchanged when present.
Position full(bool playing, double bpm = 120.0, double ppq = 2.0, int num = 4, int den = 4) {
    Position p;
    p.setIsPlaying(playing);
    p.setTimeInSamples(96000);
    p.setBpm(bpm);
    p.setPpqPosition(ppq);
    p.setTimeSignature(juce::AudioPlayHead::TimeSignature{num, den});
    return p;
}

TEST(HostTransport, ReadsWhatTheHostGivesAndFallsBackOnTheRest) {
    struct Case {
        const char* name;
        juce::Optional<Position> position;
        HostTransport::State state;
        bool hasTime;
        double bpm, ppq;
        int num, den;
        bool beatsValid;
    };
    // Three positions with fields left unset: one without sample time, one without quarter-note
    // position, and one with only the playing flag.
    Position noTime = full(true);
    noTime.setTimeInSamples(juce::nullopt);
    Position noPpq = full(true);
    noPpq.setPpqPosition(juce::nullopt);
    Position playingOnly;
    playingOnly.setIsPlaying(true);

    // A missing position reads as kNone. A tempo that is NaN, infinite or 0 reads as 0, while a
    // negative one passes through; any of these invalidates beats. A missing or non-finite
    // quarter-note position reads as 0 and invalidates beats, as does a missing sample time. A
    // missing time signature reads 4/4, but one that is set with a non-positive side reads 1/1.
    const Case cases[] = {
        {"no position", juce::nullopt, HostTransport::kNone, false, 0, 0, 4, 4, false},
        {"playing", full(true), HostTransport::kPlaying, true, 120, 2, 4, 4, true},
        {"stopped", full(false), HostTransport::kStopped, true, 120, 2, 4, 4, true},
        {"7/8", full(true, 90, 1, 7, 8), HostTransport::kPlaying, true, 90, 1, 7, 8, true},
        {"0/0", full(true, 120, 2, 0, 0), HostTransport::kPlaying, true, 120, 2, 1, 1, true},
        {"-3/1", full(true, 120, 2, -3, 1), HostTransport::kPlaying, true, 120, 2, 1, 1, true},
        {"tempo NaN", full(true, kNaN), HostTransport::kPlaying, true, 0, 2, 4, 4, false},
        {"tempo infinite", full(true, kInf), HostTransport::kPlaying, true, 0, 2, 4, 4, false},
        {"tempo 0", full(true, 0.0), HostTransport::kPlaying, true, 0, 2, 4, 4, false},
        {"tempo negative", full(true, -120.0), HostTransport::kPlaying, true, -120, 2, 4, 4, false},
        {"quarter notes NaN", full(true, 120, kNaN), HostTransport::kPlaying, true, 120, 0, 4, 4, false},
        {"quarter notes -inf", full(true, 120, -kInf), HostTransport::kPlaying, true, 120, 0, 4, 4, false},
        {"no sample time", noTime, HostTransport::kPlaying, false, 120, 2, 4, 4, false},
        {"no quarter notes", noPpq, HostTransport::kPlaying, true, 120, 0, 4, 4, false},
        {"playing flag only", playingOnly, HostTransport::kPlaying, false, 0, 0, 4, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostTransport t = hostTransportFrom(c.position);
        EXPECT_EQ(t.state, c.state);
        // isPlaying is true only for kPlaying, so kStopped and kNone both read as not playing.
        EXPECT_EQ(t.isPlaying, c.state == HostTransport::kPlaying);
        EXPECT_EQ(t.hasTimeInSamples, c.hasTime);
        EXPECT_EQ(t.timeInSamples, c.hasTime ? 96000 : 0);
        EXPECT_EQ(t.bpm, c.bpm);
        EXPECT_EQ(t.ppqPosition, c.ppq);
        EXPECT_EQ(t.numerator, c.num);
        EXPECT_EQ(t.denominator, c.den);
        EXPECT_EQ(t.beatsValid, c.beatsValid);
    }
    // A null play head gives the same result as a missing position.
    EXPECT_EQ(readHostTransport(nullptr).state, HostTransport::kNone);
}

TEST(TransportSeqLock, ReadsTheDefaultsThenWhatWasPublished) {
    TransportSeqLock lock;
    // A lock never published reads a default snapshot, whose numerator is 4.
    EXPECT_EQ(lock.read(), TransportSnapshot{});
    EXPECT_EQ(lock.read().numerator, 4);
    // A negative timeline position and a 7/8 signature, so a round trip that altered any field
    // would fail.
    const TransportSnapshot s{-123456789012345, 17.25, 133.5, 7, 8, true, false, true};
    lock.publish(s);
    EXPECT_EQ(lock.read(), s);
    // One publish moves the sequence from 0 to 2, leaving it even.
    EXPECT_EQ(lock.sequence(), 2u);
}

class Transport : public test::CaptureFixture {};

TEST_F(Transport, EachCapturedBlockPublishesItsTimelinePositionAndBeats) {
    // The 0/0 signature comes out as 1/1 in the published snapshot, as hostTransportFrom reads it.
    Position p = full(true, 128.0, 33.5, 0, 0);
    p.setTimeInSamples(12345);
    head.position = p;
    process(test::tracedBlock<float>(2, kBlock, 0));
    const TransportSnapshot s = visual().transport.read();
    EXPECT_EQ(s, (TransportSnapshot{12345, 33.5, 128.0, 1, 1, true, true, true}));
    EXPECT_EQ(visual().transportState.load(), HostTransport::kPlaying);
}

// Inputs of deriveLoopPage, with the expected pageBeats and the zoom, deep zoom and speed the page
// settles on.
struct PageCase {
    const char* name;
    double rate, bpm;
    int num, den, width, zoom, deep;
    double pageBeats;
    int zoomOut, deepOut, speedOut;
};

TEST(LoopPage, FillsTheWidthWithWholePages) {
    // In these cases pageBeats counts notes of the denominator's length, numerator × 2^zoom ÷
    // 2^deep and never below one: 4/4 at zoom 2 gives 4 × 4 = 16, and deep zoom 2 gives 4 ÷ 4 = 1.
    // The returned zoom, deep zoom and speed may differ from the request, as with 6/8 and the
    // extreme tempos, while pageBeats keeps the requested value.
    const PageCase cases[] = {
        // 96,000 samples a page, 200.57 samples a row: 0.532 rows a column.
        {"4/4 120 bpm 1x", 48000, 120, 4, 4, 900, 0, 0, 4, 0, 0, 188},
        {"4/4 120 bpm 4x", 48000, 120, 4, 4, 900, 2, 0, 16, 2, 0, 188},
        {"6/8 a page of 6 eighths", 48000, 120, 6, 8, 900, 0, 0, 6, 0, 1, 125},
        {"deep zoom 2: one beat", 48000, 120, 4, 4, 900, 0, 2, 1, 0, 2, 188},
        {"deep zoom 1: half a bar", 48000, 120, 4, 4, 900, 0, 1, 2, 0, 1, 188},
        {"numerator 1 at deep zoom 3", 44100, 100, 1, 4, 1200, 0, 3, 1, 0, 3, 104},
        {"16x of a slow song: 21.9 rows, capped at 16", 44100, 60, 4, 4, 700, 4, 0, 64, 4, 0, 73},
        {"3/4 at 96 kHz", 96000, 90, 3, 4, 640, 0, 0, 3, 0, 0, 133},
        {"tempo near zero", 48000, 1e-300, 4, 4, 900, 0, 0, 4, 4, 0, 50},
        {"tempo beyond reason", 48000, 1e300, 4, 4, 900, 0, 0, 4, 0, 4, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TransportSnapshot t{0, 0.0, c.bpm, c.num, c.den, true, true, true};
        // The last argument is the requested speed, 100 in every case.
        const LoopPage page = deriveLoopPage(t, c.rate, true, true, c.width, c.zoom, c.deep, 100);
        EXPECT_TRUE(page.active());
        EXPECT_DOUBLE_EQ(page.pageBeats, c.pageBeats);
        EXPECT_EQ(page.zoomIndex, c.zoomOut);
        EXPECT_EQ(page.deepZoom, c.deepOut);
        EXPECT_EQ(page.speedPct, c.speedOut);
    }
}

TEST(LoopPage, OnlyWithLoopModeTransportSyncAndValidBeats) {
    const TransportSnapshot beats{0, 0.0, 120.0, 4, 4, true, true, true};
    TransportSnapshot noBeats = beats;
    noBeats.beatsValid = false;
    struct Case {
        const char* name;
        TransportSnapshot t;
        bool loop, sync;
    };
    const Case cases[] = {{"loop off", beats, false, true},
                          {"sync off", beats, true, false},
                          {"beats invalid", noBeats, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An inactive page keeps the requested zoom 3, deep zoom 0 and speed 70.
        const LoopPage page = deriveLoopPage(c.t, 48000, c.loop, c.sync, 900, 3, 0, 70);
        EXPECT_FALSE(page.active());
        EXPECT_EQ(page.zoomIndex, 3);
        EXPECT_EQ(page.deepZoom, 0);
        EXPECT_EQ(page.speedPct, 70);
    }
    // The user's values are clamped where they are read.
    const LoopPage clamped = deriveLoopPage(beats, 48000, false, true, 900, 9, -2, 400);
    EXPECT_EQ(clamped.zoomIndex, 4);
    EXPECT_EQ(clamped.deepZoom, 0);
    EXPECT_EQ(clamped.speedPct, 200);
}

TEST(LoopPage, PagesStartAtMultiplesOfThePageFromQuarterNoteZero) {
    // 4/4 at 120 bpm and 48 kHz: a bar of 4 beats is 96,000 samples.
    struct Case {
        const char* name;
        TransportSnapshot t;
        double pageBeats;
        std::int64_t position, start;
    };
    // At 120 bpm and 48 kHz a quarter note is 24,000 samples, and each snapshot puts quarter zero
    // at its timeline position minus its quarter notes × 24,000: 0 for atZero, midBar and inexact,
    // 1000 for shifted.
    const TransportSnapshot atZero{0, 0.0, 120.0, 4, 4, true, true, true};
    const TransportSnapshot midBar{50000, 50000.0 / 24000.0, 120.0, 4, 4, true, true, true};
    // 12345 / 24000 has no exact binary value, so quarter zero may not come out exactly 0; the
    // case at 96000 checks that the boundary still lands there.
    const TransportSnapshot inexact{12345, 12345.0 / 24000.0, 120.0, 4, 4, true, true, true};
    const TransportSnapshot shifted{1000, 0.0, 120.0, 4, 4, true, true, true}; // quarter 0 at timeline 1000
    const TransportSnapshot sixEight{0, 0.0, 120.0, 6, 8, true, true, true};
    // Each expected start is quarter zero plus the page length times the floor of the distance
    // over it: position -1 is in the page from -96,000, and 96,999 under shifted is in the page
    // from 1000. Six eighths of 12,000 samples make 72,000, and 16 beats make 384,000, so 383,999
    // is still in page 0.
    const Case cases[] = {
        {"on a boundary", midBar, 4, 96000, 96000},
        {"just before it", midBar, 4, 95999, 0},
        {"inside the first page", midBar, 4, 1, 0},
        {"before quarter zero", midBar, 4, -1, -96000},
        {"a boundary through inexact beats", inexact, 4, 96000, 96000},
        {"a page of four bars", atZero, 16, 383999, 0},
        {"quarter zero elsewhere", shifted, 4, 97000, 97000},
        {"quarter zero elsewhere, before", shifted, 4, 96999, 1000},
        {"6/8: six eighths are 72,000 samples", sixEight, 6, 72000, 72000},
        {"6/8, before", sixEight, 6, 71999, 0},
        {"no page", atZero, 0, 12345, 12345},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pageStart(c.t, 48000.0, c.pageBeats, c.position), c.start);
    }
    // With tempo 0 and beats invalid there is no page length, so the position comes back
    // unchanged, as with pageBeats 0 above.
    const TransportSnapshot noTempo{0, 0.0, 0.0, 4, 4, true, true, false};
    EXPECT_EQ(pageStart(noTempo, 48000.0, 4, 5000), 5000);
}

} // namespace
} // namespace kelvane

// The engine modes and the three choice parameters that select them.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "PluginProcessor/ModeMapping.h"
#include "PluginProcessor/ParameterIds.h"

namespace kelvane {
namespace {

// kAny is a wildcard meaning the row accepts any value of that selector. A real choice index is
// never negative, so -1 cannot be mistaken for one.
constexpr int kAny = -1;

// Each row restates the precedence rule independently of the code under test: a waveformStyleV2
// above 0 decides the mode alone, otherwise a waveformStyle above 0 decides it, otherwise the
// engine does.
struct ModeRow {
    int mode;
    const char* label;
    int engine, waveformStyle, waveformStyleV2; // kAny: any value
};

// Which parameter values select which mode, as the user's menus promise.
constexpr ModeRow kModes[] = {
    {0, "VIR OG ZORUVER", 0, 0, 0},
    {1, "VIR DJ V1", 1, 0, 0},
    {2, "VIR DJ V2", 2, 0, 0},
    {3, "TRKTR Ultraviolet", kAny, 1, 0},
    {4, "TRKTR Infrared", kAny, 2, 0},
    {5, "TRKTR X-Ray", kAny, 3, 0},
    {6, "TRKTR Spectrum", kAny, 4, 0},
    {7, "RKRDBX BLUE", kAny, 5, 0},
    {8, "RKRDBX RGB", kAny, 6, 0},
    {9, "RKRDBX 3BAND", kAny, 7, 0},
    {10, "CUSTOM V1", kAny, kAny, 1},
    {11, "SPECTRAL 6-BAND", kAny, kAny, 2},
    {12, "djay Spectral Density", kAny, kAny, 3},
};

// A kAny in the table matches every value; any other entry must be equal.
bool matches(int want, int value) { return want == kAny || want == value; }

// Models the three choice parameters as plain indices. mode() passes them to modeFromChoices as
// floats, the way raw parameter values arrive. apply() routes a ParameterWrite to its field and
// fails the test for any other id, so a stray write from writesForMode is caught.
struct Choices {
    int engine = 0, waveformStyle = 0, waveformStyleV2 = 0;
    int mode() const {
        return modeFromChoices(static_cast<float>(engine), static_cast<float>(waveformStyle),
                               static_cast<float>(waveformStyleV2));
    }
    void apply(const ParameterWrite& w) {
        // Copying the id into a std::string makes the comparisons below compare text rather than
        // pointers.
        const std::string id = w.id;
        if (id == ids::engine) engine = w.value;
        else if (id == ids::waveformStyle) waveformStyle = w.value;
        else if (id == ids::waveformStyleV2) waveformStyleV2 = w.value;
        else ADD_FAILURE() << "unexpected write of " << id;
    }
};

// Every combination of the three choices.
template <typename F>
void forEveryCombination(F&& f) {
    // 3 engines x 8 styles x 4 additional styles gives 96 combinations, one for each menu entry
    // combination.
    for (int e = 0; e < 3; ++e)
        for (int s = 0; s < 8; ++s)
            for (int v = 0; v < 4; ++v) f(Choices{e, s, v});
}

// Checks that exactly one row matches and that its mode is returned. For example, 1/5/0 matches
// only mode 7: the row for mode 1 needs style 0, and every V2 row needs V2 above 0.
TEST(ModeMapping, EveryCombinationOfChoicesSelectsTheModeOfItsRow) {
    forEveryCombination([](const Choices& c) {
        SCOPED_TRACE(testing::Message() << c.engine << "/" << c.waveformStyle << "/" << c.waveformStyleV2);
        // Counting the matches also checks the table itself: no combination may be claimed by two
        // rows or by none.
        int rows = 0, expected = -1;
        for (const auto& row : kModes)
            if (matches(row.engine, c.engine) && matches(row.waveformStyle, c.waveformStyle) &&
                matches(row.waveformStyleV2, c.waveformStyleV2)) {
                ++rows;
                expected = row.mode;
            }
        // A failing ASSERT returns only from the lambda, so the remaining combinations are still
        // checked.
        ASSERT_EQ(rows, 1);
        EXPECT_EQ(c.mode(), expected);
    });
}

// The label must equal the text of the menu entry that selects the mode. That entry is taken from
// the highest selector the row sets; for example, mode 12 has waveformStyleV2 3 and so reads
// choices::waveformStyleV2[3].
TEST(ModeMapping, LabelIsTheChoiceTextThatSelectsTheMode) {
    for (const auto& row : kModes) {
        SCOPED_TRACE(row.mode);
        EXPECT_STREQ(modeLabel(row.mode), row.label);
        const char* choice = row.waveformStyleV2 > 0 ? choices::waveformStyleV2[static_cast<std::size_t>(row.waveformStyleV2)]
                             : row.waveformStyle > 0 ? choices::waveformStyle[static_cast<std::size_t>(row.waveformStyle)]
                                                     : choices::engine[static_cast<std::size_t>(row.engine)];
        EXPECT_STREQ(choice, row.label);
    }
    // Labels clamp like modes: 99 gives the last label and -4 gives the first.
    EXPECT_STREQ(modeLabel(99), "djay Spectral Density");
    EXPECT_STREQ(modeLabel(-4), "VIR OG ZORUVER");
}

// Traced cases: 2.9 truncates to engine 2, and 5 clamps to 2. A waveformStyleV2 of 7 clamps to 3,
// giving mode 12. An engine of -0.9 truncates to 0 and style 3 gives mode 5. NaN reads as 0, +inf
// clamps to the top index and -inf to 0.
TEST(ModeMapping, RawValuesAreTruncatedTowardZeroAndClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float engine, style, styleV2;
        int mode;
    };
    // In {1, nan, 2}, the NaN style counts as 0, but it would not matter: waveformStyleV2 2 alone
    // selects mode 11.
    const Case cases[] = {
        {2.9f, 0.0f, 0.0f, 2},   {0.0f, 7.99f, 0.0f, 9},  {0.0f, 0.99f, 0.0f, 0}, {1.0f, 0.0f, 0.5f, 1},
        {5.0f, 0.0f, 0.0f, 2},   {0.0f, 12.0f, 0.0f, 9},  {0.0f, 0.0f, 7.0f, 12}, {-1.0f, -1.0f, -1.0f, 0},
        {-0.9f, 3.0f, -5.0f, 5}, {nan, nan, nan, 0},      {1.0f, nan, 2.0f, 11},  {inf, -inf, 0.0f, 2},
        {0.0f, 0.0f, inf, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.engine << "/" << c.style << "/" << c.styleV2);
        EXPECT_EQ(modeFromChoices(c.engine, c.style, c.styleV2), c.mode);
    }
}

// From every starting combination, the writes for a mode must reach that mode. Modes 3 and up must
// leave the engine unchanged, and modes 10 and up must leave the extended style unchanged, so that
// resetting the higher selector later brings the earlier choice back.
TEST(ModeMapping, WritesForAModeSelectItAndKeepTheSelectorsUnderneath) {
    for (int mode = 0; mode < kModeCount; ++mode) {
        forEveryCombination([mode](const Choices& before) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " from " << before.engine << "/"
                                            << before.waveformStyle << "/" << before.waveformStyleV2);
            Choices after = before;
            // The writes are applied in the order they are returned, as a host would receive them.
            for (const auto& w : writesForMode(mode)) after.apply(w);
            EXPECT_EQ(after.mode(), mode);
            if (mode >= 3) {
                EXPECT_EQ(after.engine, before.engine);
            }
            if (mode >= 10) {
                EXPECT_EQ(after.waveformStyle, before.waveformStyle);
            }
        });
    }
    // Legacy engines reset the selectors above them, in this order.
    const auto writes = writesForMode(1);
    // A legacy mode must clear both higher selectors, otherwise one of them would keep overriding
    // the engine.
    ASSERT_EQ(writes.count, 3);
    EXPECT_STREQ(writes.writes[0].id, ids::engine);
    EXPECT_STREQ(writes.writes[1].id, ids::waveformStyle);
    EXPECT_STREQ(writes.writes[2].id, ids::waveformStyleV2);
}

// The valid range is 0..12. writesForMode clamps before choosing its writes, so 15 yields the
// writes for 12 and -3 the writes for 0.
TEST(ModeMapping, OutOfRangeModesAreClamped) {
    EXPECT_EQ(clampMode(15), 12);
    EXPECT_EQ(clampMode(-3), 0);
    const auto high = writesForMode(15), top = writesForMode(12);
    const auto low = writesForMode(-3), bottom = writesForMode(0);
    // The four-iterator form of std::equal also requires both sequences to have the same length.
    EXPECT_TRUE(std::equal(high.begin(), high.end(), top.begin(), top.end()));
    EXPECT_TRUE(std::equal(low.begin(), low.end(), bottom.begin(), bottom.end()));
}

// A fresh instance already has every selector at 0, so mode 0 and any value outside 1..12 need no
// write. Every other mode needs a single write; for example, 9 writes waveformStyle 7.
TEST(ModeMapping, LastStyleRestoreSetsOnlyTheSelectingParameter) {
    struct Case {
        int lastStyle;
        const char* id; // nullptr: nothing is set
        int value;
    };
    const Case cases[] = {
        {0, nullptr, 0},           {-1, nullptr, 0},          {13, nullptr, 0},          {1000, nullptr, 0},
        {1, ids::engine, 1},       {2, ids::engine, 2},       {3, ids::waveformStyle, 1}, {9, ids::waveformStyle, 7},
        {10, ids::waveformStyleV2, 1}, {12, ids::waveformStyleV2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastStyle);
        const auto write = restoreWriteForLastStyle(c.lastStyle);
        if (c.id == nullptr) {
            EXPECT_FALSE(write.has_value());
            continue;
        }
        ASSERT_TRUE(write.has_value());
        EXPECT_STREQ(write->id, c.id);
        EXPECT_EQ(write->value, c.value);
        // A default Choices is 0/0/0, the state of a new instance, so this one write must be
        // enough to reach the remembered mode.
        Choices fresh;
        fresh.apply(*write);
        EXPECT_EQ(fresh.mode(), c.lastStyle);
    }
}

} // namespace
} // namespace kelvane

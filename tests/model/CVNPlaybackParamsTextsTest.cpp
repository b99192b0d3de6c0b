/*
 * Checks the texts, control names, units and ranges that present playback parameters to the user.
 * Tables pair an input with the exact expected string, and textFor() sends each text row to the
 * formatter for its kind. The range tests ask a fake provider for limits and count the questions.
 * Apart from the summary at the end, which needs a real parameter set in a store, everything runs
 * on static functions.
 */
#include "ModelFixture.h"

#include "model/CVNPlaybackParams.h"

namespace {

enum class Kind { Tempo, Pitch, Pan, Gain, GainDb };

// One formatter call with its expected text. Linear gain has no use for the units, and decibels
// have none for the incremental flag.
struct TextCase {
    Kind kind;
    float value;
    bool incremental;
    const char* name;
    // 0 leaves the unit out, 1 writes it in full and 2 shortens it, as in "Right" and "R".
    int units;
    const char* text;
};

QString textFor(const TextCase& c) {
    // A null name becomes a null string, and the text then starts without a "Name: " label.
    const QString name = c.name ? QString::fromUtf8(c.name) : QString();
    switch (c.kind) {
    case Kind::Tempo:
        return CVNPlaybackParams::stringFromTempo(c.value, c.incremental, name, c.units);
    case Kind::Pitch:
        return CVNPlaybackParams::stringFromPitch(c.value, c.incremental, name, c.units);
    case Kind::Pan:
        return CVNPlaybackParams::stringFromPan(c.value, c.incremental, name, c.units);
    case Kind::Gain:
        return CVNPlaybackParams::stringFromGain(c.value, c.incremental, name);
    case Kind::GainDb:
        return CVNPlaybackParams::stringFromGainDb(c.value, name, c.units);
    }
    // The cases above cover the whole enumeration; this return serves a value outside it.
    return {};
}

} // namespace

// Tempo is a change in percent, shown as a factor: 25 gives 1 + 25/100 = 1.25x, while an
// incremental 5 gives just +0.05x. An incremental zero reads "No Change" with units but "+0.00"
// without them. A pan of -0.5 turns its sign into "Left", and a linear gain of 0.000015849 is
// 10^(-96/20), the floor, hence "Muted".
TEST(PlaybackParamsTexts, ValueTexts) {
    const TextCase cases[] = {
        {Kind::Tempo, 25, false, "Tempo", 1, "Tempo: 1.25x"},
        {Kind::Tempo, -50, false, "Tempo", 1, "Tempo: 0.50x"},
        {Kind::Tempo, 5, true, "Tempo", 1, "Tempo: +0.05x"},
        {Kind::Tempo, -5, true, "Tempo", 1, "Tempo: -0.05x"},
        {Kind::Tempo, 0, true, "Tempo", 1, "Tempo: No Change"},
        {Kind::Tempo, 0, true, "Tempo", 0, "Tempo: +0.00"},
        {Kind::Pitch, 1.5f, false, nullptr, 1, "1.50 semi"},
        {Kind::Pitch, -2, false, nullptr, 1, "-2.00 semi"},
        {Kind::Pitch, 0, true, nullptr, 1, "No Change"},
        {Kind::Pitch, 0, true, nullptr, 0, "+0.00"},
        {Kind::Pan, -0.5f, false, nullptr, 1, "0.50 Left"},
        {Kind::Pan, 0.25f, false, nullptr, 2, "0.25 R"},
        {Kind::Pan, 0, false, nullptr, 1, "Center"},
        {Kind::Pan, 0.5f, true, nullptr, 1, "+0.50 Right"},
        {Kind::Pan, -0.5f, true, nullptr, 1, "-0.50 Left"},
        {Kind::Pan, -0.5f, true, nullptr, 0, "0.50"},
        {Kind::Pan, 0, false, nullptr, 0, "0.00"},
        {Kind::Gain, 0.000015849f, false, nullptr, 0, "Muted"},
        {Kind::Gain, 1, false, nullptr, 0, "1.00"},
        {Kind::Gain, 0.5f, true, nullptr, 0, "+0.50"},
        {Kind::GainDb, -96, false, nullptr, 1, "Muted"},
        {Kind::GainDb, 6, false, nullptr, 1, "+6.0dB"},
        {Kind::GainDb, 0, false, nullptr, 1, "0.0dB"},
        {Kind::GainDb, 0, false, nullptr, 0, "0.0"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(textFor(c), QString::fromUtf8(c.text)) << c.text;
}

// For the pan types the option is the pan mode and changes the name: type 3 with option 1 is a
// mono balance, type 5 with option 2 a pan. Option 3 and type 13 have no name in any style.
TEST(PlaybackParamsTexts, NamesUnitsAndPanModes) {
    using P = CVNPlaybackParams;
    const struct {
        int type;
        int option;
        const char* full;
        const char* lower;
        const char* basic;
        const char* abbreviated;
    } names[] = {
        {0, 0, "Tempo", "tempo", "Tempo", "Tempo"},
        {8, 0, "Music Gain", "music gain", "Gain", "Gain"},
        {9, 0, "Input Gain", "input gain", "Gain", "Gain"},
        {3, 1, "Music Balance (Mono)", "music balance (mono)", "Balance (Mono)", "Bal."},
        {5, 2, "Input Pan", "input pan", "Pan", "Pan"},
        {6, 0, "Music Pan Mode", "music pan mode", "Mode", "Mode"},
        {12, 0, "Channel Cancellation Octaves", nullptr, "Octaves", "Octv"},
        {3, 3, nullptr, nullptr, nullptr, nullptr},
        {13, 0, nullptr, nullptr, nullptr, nullptr},
    };
    // Styles run from 1 to 4: full, lower case, basic without "Music" or "Input", and abbreviated.
    // Style 0 gives nothing. QString compares null and empty as equal, so a null entry in the
    // table accepts either.
    for (const auto& n : names) {
        auto expect = [&](int style, const char* text) {
            EXPECT_EQ(P::controlNameWithStyle(style, n.type, n.option), text ? QString::fromUtf8(text) : QString())
                << n.type << "/" << n.option << " style " << style;
        };
        expect(1, n.full);
        expect(2, n.lower);
        expect(3, n.basic);
        expect(4, n.abbreviated);
        expect(0, nullptr);
    }
    // For pans the last argument picks the side, 1 for right and 0 for left, and the middle one
    // the long or short form. Tempo with units 0 and the linear gain have no unit.
    EXPECT_EQ(P::unitsForParamType(3, 1, 1), QStringLiteral("Right"));
    EXPECT_EQ(P::unitsForParamType(5, 2, 0), QStringLiteral("L"));
    EXPECT_EQ(P::unitsForParamType(11, 2, 0), QStringLiteral("Hz"));
    EXPECT_TRUE(P::unitsForParamType(0, 0, 0).isNull());
    EXPECT_TRUE(P::unitsForParamType(2, 1, 0).isNull());
    EXPECT_EQ(P::stringForPanMode(1), QStringLiteral("Balance (Mono)"));
    EXPECT_EQ(P::descriptionForPanMode(2), QStringLiteral("Move the sound from one channel to both speakers."));
    EXPECT_TRUE(P::stringForPanMode(3).isNull());
    // A number in the fourth place selects a name style, while a string there is used as the label
    // itself. Pan modes are choices, not amounts, so asking for their value text gives null even
    // with a label.
    EXPECT_EQ(P::stringForParamType(8, -3, true, 1, 1, 0), QStringLiteral("Music Gain: -3.0dB"));
    EXPECT_EQ(P::stringForParamType(3, 0.5f, false, 4, 2, 0), QStringLiteral("Bal.: 0.50 R"));
    EXPECT_EQ(P::stringForParamType(2, 2, false, QString(), 1), QStringLiteral("2.00"));
    EXPECT_TRUE(P::stringForParamType(6, 1, false, QStringLiteral("Mode"), 1).isNull());
    EXPECT_EQ(P::stringFromTempo(25, false, 3, 1), QStringLiteral("Tempo: 1.25x"));
}

// An absolute value is held inside the range. An incremental one may span the range's whole width
// in either direction: tempo from -50 to 100 is 150 wide, so a change of 120 stays and -200
// becomes -150; pan from -1 to 1 is 2 wide, so -3 becomes -2.
TEST(PlaybackParamsRanges, ClampingFollowsTheProvidersRangeByType) {
    FakeRanges ranges;
    using P = CVNPlaybackParams;
    const struct {
        float value;
        int type;
        bool incremental;
        float clamped;
    } cases[] = {
        {150, 0, false, 100},  {-70, 0, false, -50}, {120, 0, true, 120},
        {-200, 0, true, -150}, {30, 1, false, 12},   {2, 3, false, 1},
        {-3, 5, true, -2},     {50, 8, false, 24},   {0, 2, false, 0.000015849f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(P::clampValue(c.value, c.type, c.incremental, &ranges), c.clamped)
            << c.value << " type " << c.type;
    // The cases above have already raised the counter, so it restarts here to show that these
    // types pass 1e6 through without a question.
    ranges.asked = 0;
    for (int type : {6, 7, 10, 11, 12, 13, 40})
        EXPECT_EQ(P::clampValue(1e6f, type, false, &ranges), 1e6f);
    EXPECT_EQ(ranges.asked, 0) << "types without a range never ask";
    // NaN is passed on instead of being turned into one of the limits.
    EXPECT_TRUE(std::isnan(P::clampValue(std::nanf(""), 0, false, &ranges)));

    // Tempo arrives as a factor and is converted before clamping: (1.25 - 1) * 100 = 25, or 0.05 *
    // 100 = 5 for a change. Pitch needs no conversion.
    EXPECT_FLOAT_EQ(P::convertAndClampValue(1.25f, 0, false, &ranges), 25);
    EXPECT_FLOAT_EQ(P::convertAndClampValue(0.05f, 0, true, &ranges), 5);
    EXPECT_FLOAT_EQ(P::convertAndClampValue(1.5f, 1, false, &ranges), 1.5f);
    EXPECT_FLOAT_EQ(P::convertAndClampValue(3.0f, 0, false, &ranges), 100) << "factor 3 is +200 %, clamped";
    EXPECT_FLOAT_EQ(CVNTempoFactorFromTempoChange(false, -50), 0.5f);
    EXPECT_FLOAT_EQ(CVNTempoChangeFromTempoFactor(true, 0.05f), 5);
    EXPECT_EQ(P::playbackParamsGainMenuValues(), (QList<double>{12, 6, 3, 0, -3, -6, -12, -24, -48, -96}));
    // The linear limits match -96 and 24 dB, since 10^(24/20) is about 15.8489.
    EXPECT_EQ(P::playbackParamsGainRange(), (CVNRange{0.000015849, 15.848931925}));
}

// The first argument is a mask of value flags, 1 for tempo, 4 for file pan and 8 for file gain. In
// the second call tempo is written as a change, +0.25x, while the pan stays absolute, and mode 2
// makes its name "Music Pan". An empty mask gives a null string.
TEST_F(ModelFixture, PlaybackParamsSummaryListsTheFlaggedValues) {
    auto p = CVNPlaybackParams::createInContext(context);
    p->setTempoAsFloat(25);
    p->setFileGainDbAsFloat(-3);
    p->setFilePanAsFloat(-0.5f);
    EXPECT_EQ(p->paramsAsStringWithParams(1 | 8, 0, 0, 0), QStringLiteral("Tempo: 1.25x; Music Gain: -3.0dB"));
    EXPECT_EQ(p->paramsAsStringWithParams(1 | 4, 1, 2, 0), QStringLiteral("Tempo: +0.25x; Music Pan: 0.50 Left"));
    EXPECT_TRUE(p->paramsAsStringWithParams(0, 0, 0, 0).isNull());
}

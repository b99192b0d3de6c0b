/*
 * Checks that the tempo, gain, pan and pitch formatters turn stored playback parameters into shown
 * text and read typed text back. Each formatter is built on the fixture's playback controller,
 * whose ranges limit what is parsed. Tempo is stored as a percent change but shown and typed as a
 * speed factor, so its test also covers the default that an empty entry stands for.
 */
#include "playback/PlaybackFixture.h"

#include "ui/marks/CVNPlaybackParamNumberFormatter.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

struct ParameterFormatters : PlaybackFixture {
    void SetUp() override {
        PlaybackFixture::SetUp();
        make();
    }
    void TearDown() override { PlaybackFixture::TearDown(); }
    // Returns the parsed value, or the error text when the formatter refuses the input, so one
    // call can check either outcome.
    static QVariant parsed(const CVNFormatter& f, const QString& text) {
        QVariant value;
        QString error;
        return f.getObjectValue(&value, text, &error) ? value : QVariant(error);
    }
};

} // namespace

TEST_F(ParameterFormatters, TempoShowsSpeedFactorsAndReadsThemBackAsPercentChanges) {
    CVNTempoFormatter tempo(apc);
    EXPECT_EQ(tempo.parameterKey(), QStringLiteral("tempo"));
    EXPECT_EQ(tempo.unitsString(), QStringLiteral("x"));
    tempo.setControlNameStyle(0);
    // A stored change of 25 percent is shown as 1 + 25/100 = 1.25; parsing reverses it, (1.25 - 1)
    // * 100 = 25.
    EXPECT_EQ(tempo.stringForObjectValue(25.0), vtest::shownNumber("1.25x"));
    EXPECT_EQ(tempo.editingStringForObjectValue(25.0), vtest::shownNumber("1.25"));
    EXPECT_NEAR(parsed(tempo, QStringLiteral("1.25")).toDouble(), 25, 1e-4);
    EXPECT_NEAR(parsed(tempo, QStringLiteral("1.25x")).toDouble(), 25, 1e-4);
    // A factor of 9 would be a change of 800 percent, so the range's maximum comes back instead.
    EXPECT_NEAR(parsed(tempo, QStringLiteral("9")).toDouble(), apc->tempoRange().max, 1e-4)
        << "clamped to the controller's range though the formatter's own check is off";
    EXPECT_EQ(parsed(tempo, QStringLiteral("1.25 y")),
              QVariant(QStringLiteral("Unexpected trailing text in numeric value.")));

    // The empty entry follows the default tempo, as a factor, until the owner sets its own.
    const auto defaults = apc->defaultPlaybackParams();
    ASSERT_TRUE(defaults);
    EXPECT_NEAR(parsed(tempo, QString()).toDouble(), 0, 1e-4);
    write(defaults, QStringLiteral("tempo"), -20.0);
    drainMain();
    EXPECT_NEAR(tempo.valueDefault().toDouble(), 0.8, 1e-6);
    EXPECT_NEAR(parsed(tempo, QString()).toDouble(), -20, 1e-4);
    // With a manual default the write of 10 percent below must leave 1.5 alone; switching back
    // yields 1 + 10/100 = 1.1 without another write.
    tempo.setManualValueDefault(true);
    tempo.setValueDefault(1.5);
    write(defaults, QStringLiteral("tempo"), 10.0);
    drainMain();
    EXPECT_NEAR(tempo.valueDefault().toDouble(), 1.5, 1e-6);
    tempo.setManualValueDefault(false);
    EXPECT_NEAR(tempo.valueDefault().toDouble(), 1.1, 1e-6) << "following again starts from the current default";
}

TEST_F(ParameterFormatters, GainAndPanChooseTheirKeyByFileAndClampToTheControllersRanges) {
    CVNGainFormatter gain(apc);
    EXPECT_EQ(gain.parameterKey(), QStringLiteral("lineGainDb"));
    gain.setFile(true);
    EXPECT_EQ(gain.parameterKey(), QStringLiteral("fileGainDb"));
    EXPECT_EQ(gain.unitsString(), QStringLiteral("dB"));
    EXPECT_NEAR(parsed(gain, QStringLiteral("+50 dB")).toDouble(), 24, 1e-4);
    // The unit is matched whatever its case, and the space before it is optional.
    EXPECT_NEAR(parsed(gain, QStringLiteral("-6db")).toDouble(), -6, 1e-4);
    gain.setControlNameStyle(0);
    EXPECT_EQ(gain.stringForObjectValue(-96.0), QStringLiteral("Muted"));

    CVNPanFormatter pan(apc);
    EXPECT_EQ(pan.parameterKey(), QStringLiteral("linePan"));
    pan.setFile(true);
    EXPECT_EQ(pan.parameterKey(), QStringLiteral("filePan"));
    EXPECT_NEAR(parsed(pan, QStringLiteral("-3")).toDouble(), -1, 1e-6);
    pan.setControlNameStyle(0);
    // The sign becomes a side word: a positive pan is to the right.
    EXPECT_EQ(pan.stringForObjectValue(0.25), vtest::shownNumber("0.25 Right"));

    CVNPitchFormatter pitch(apc);
    EXPECT_EQ(pitch.parameterKey(), QStringLiteral("pitch"));
    pitch.setNilValueForKey(QStringLiteral("controlNameStyle"));
    EXPECT_EQ(pitch.controlNameStyle(), 1);
    EXPECT_TRUE(pitch.exposedBindings().contains(QStringLiteral("parameterKey")));
    EXPECT_TRUE(pitch.exposedBindings().contains(QStringLiteral("range")));
}

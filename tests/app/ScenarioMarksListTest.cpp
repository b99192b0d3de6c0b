// The marks list of the side bar in the real window: a mark added with the keyboard while the song plays on the
// null device shows up as a row of the list and on the whole-song waveform.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {
constexpr unsigned long kM = 0x6d;
} // namespace

TEST(ScenarioMarksList, AnAddedMarkShowsInTheListAndOnTheWaveform) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Marks Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 20, 440));
    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Marks Song"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Marks list shows 0 rows"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Whole-song waveform shows 0 marks"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Whole-song waveform shows waveform peaks:"))) << app.output().toStdString();

    // Play, then add a mark where the song is (the Add Mark key of the Marks menu).
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << app.output().toStdString();
    keyboard.press({kM});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Marks list shows 1 rows"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Whole-song waveform shows 1 marks"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();
    expectInOrder(app.output(), {QStringLiteral("Playback started at"), QStringLiteral("Marks list shows 1 rows")});

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}

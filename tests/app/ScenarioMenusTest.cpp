// The menus of the real application in a real window: the menu bar holds the playback menu with its shortcuts,
// a shortcut pressed in the main window reaches the current song, and the value sheets commit and cancel.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {
constexpr unsigned long kUp = 0xff52, kAlt = 0xffe9, kEscape = 0xff1b, kA = 0x61, kT = 0x74, kOne = 0x31, kThree = 0x33,
                        kFive = 0x35, kPeriod = 0x2e;
}

TEST(ScenarioMenus, TheTempoShortcutOfThePlaybackMenuChangesTheCurrentSongsTempo) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Menu Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 20, 440));

    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the main window at store status 4"))) << app.output().toStdString();
    const QString output = app.output();
    EXPECT_TRUE(output.contains(QStringLiteral("Main menu: File, Playback, View, Loop, Marks, Audio, Lessons, Help")))
        << output.toStdString();
    for (const char* shortcut :
         {"Increase Tempo=Up", "Decrease Tempo=Down", "Increase Pitch=Ctrl+Up", "Next Mark=Right", "Set Tempo…=Ctrl+T"})
        EXPECT_TRUE(output.contains(QString::fromUtf8(shortcut))) << shortcut << "\n" << output.toStdString();

    ASSERT_TRUE(app.waitFor(QStringLiteral("Current song \"Menu Song\""))) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Menu Song"))) << app.output().toStdString();

    // Up is the playback menu's Increase Tempo: the song's tempo goes up from what it was.
    const QString tempoLine = QStringLiteral("Current song tempo");
    const auto before = app.lastNumber(QStringLiteral("Current song tempo (-?[0-9.]+)"));
    ASSERT_TRUE(before) << app.output().toStdString();
    const int lines = int(app.output().count(tempoLine));
    keyboard.press({kUp});
    ASSERT_TRUE(app.waitFor(tempoLine, lines + 1)) << app.output().toStdString();
    const auto after = app.lastNumber(QStringLiteral("Current song tempo (-?[0-9.]+)"));
    ASSERT_TRUE(after);
    EXPECT_GT(*after, *before) << app.output().toStdString();

    // Set Tempo… opens its sheet on the window; a speed typed there and Return set the tempo (1.5× is +50 %).
    const int tempoLines = int(app.output().count(tempoLine));
    keyboard.press({XKeyboard::kControl, kT});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"SetTempoWindowController\" became key")))
        << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, kA});
    for (unsigned long key : {kOne, kPeriod, kFive})
        keyboard.press({key});
    const int mainKey = app.count(QStringLiteral("The main window became key"));
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the sheet \"SetTempoWindowController\" (Done)")))
        << app.output().toStdString();
    // The keys go back to the main window once the sheet has gone.
    ASSERT_TRUE(app.waitFor(QStringLiteral("The main window became key"), mainKey + 1)) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(tempoLine, tempoLines + 1)) << app.output().toStdString();
    EXPECT_NEAR(*app.lastNumber(QStringLiteral("Current song tempo (-?[0-9.]+)")), 50.0, 0.01);

    // Set Pitch… and Escape: the sheet closes without a change.
    keyboard.press({XKeyboard::kControl, kAlt, kT});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The sheet \"SetPitchWindowController\" became key")))
        << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, kA});
    keyboard.press({kThree});
    keyboard.press({kEscape});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the sheet \"SetPitchWindowController\" (Cancel)")))
        << app.output().toStdString();
    EXPECT_EQ(app.output().count(tempoLine), tempoLines + 1) << "cancelling changed nothing";

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
}

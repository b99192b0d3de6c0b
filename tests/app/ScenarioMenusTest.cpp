// The menus of the real application in a real window: the menu bar holds the playback menu with its shortcuts,
// and a shortcut pressed in the main window reaches the current song.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {
constexpr unsigned long kUp = 0xff52;
}

TEST(ScenarioMenus, TheTempoShortcutOfThePlaybackMenuChangesTheCurrentSongsTempo) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "the X server did not start";
    XKeyboard keyboard(x.display());
    ASSERT_TRUE(keyboard.isOpen()) << "no test extension on " << x.display().toStdString();
    Home home;
    ASSERT_TRUE(home.isValid());
    const QString song = home.filePath(QStringLiteral("Menu Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 20, 440));

    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the main window at store status 4"))) << app.output().toStdString();
    const QString output = app.output();
    EXPECT_TRUE(output.contains(QStringLiteral("Main menu: File, Playback, View, Loop, Marks, Audio, Lessons, Help")))
        << output.toStdString();
    for (const char* shortcut : {"Increase Tempo=Up", "Decrease Tempo=Down", "Increase Pitch=Ctrl+Up",
                                 "Next Mark=Right", "Set Tempo…=Ctrl+T"})
        EXPECT_TRUE(output.contains(QString::fromUtf8(shortcut))) << shortcut << "\n" << output.toStdString();

    ASSERT_TRUE(app.waitFor(QStringLiteral("Current song \"Menu Song\""))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Current song import status 7"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the import results \"Import Results\"")))
        << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the import results"))) << app.output().toStdString();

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

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
}

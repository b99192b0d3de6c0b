// The audio libraries are opened once the window is up, never before it and never twice: a start-up with an empty
// home shows the window first and loads them after; a song handed over at the start loads them once, for its
// import, and plays; a start after that over the song loads them once again.
#include "ScenarioSupport.h"

using namespace scenario;

namespace {
const QString kAudioLibrariesShown = QStringLiteral("Showing the main window");
const QString kAudioLibrariesLoaded = QStringLiteral("Loaded the audio libraries in");
} // namespace

TEST(ScenarioAudioLibraries, TheyLoadOnceAfterTheWindowIsShownAndTheFirstSongPlays) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    {
        VelloraProcess app(home.environment(x.display()), {});
        ASSERT_TRUE(app.waitFor(kAudioLibrariesShown)) << app.output().toStdString();
        ASSERT_TRUE(app.waitFor(kAudioLibrariesLoaded)) << app.output().toStdString();
        EXPECT_LT(app.output().indexOf(kAudioLibrariesShown), app.output().indexOf(kAudioLibrariesLoaded))
            << app.output().toStdString();
        ASSERT_TRUE(app.waitForMainWindowKeys());
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        ASSERT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_EQ(app.count(kAudioLibrariesLoaded), 1);
    }
    const QString song = home.filePath(QStringLiteral("First Reel.wav"));
    ASSERT_TRUE(home.makeSine(song, 8, 440));
    {
        VelloraProcess app(home.environment(x.display()), {song});
        ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("First Reel"))) << app.output().toStdString();
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(app.waitFor(QStringLiteral("The playhead passes 1 s"))) << app.output().toStdString();
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        ASSERT_EQ(app.waitForExit(), 0) << app.output().toStdString();
        EXPECT_EQ(app.count(kAudioLibrariesLoaded), 1) << app.output().toStdString();
    }
    // Started again, the song comes back as the current one, read through the same single load.
    VelloraProcess app(home.environment(x.display()), {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Current song \"First Reel\""))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("The play button is enabled"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitForMainWindowKeys());
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    ASSERT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_EQ(app.count(kAudioLibrariesLoaded), 1) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("No file can be read or written")));
}

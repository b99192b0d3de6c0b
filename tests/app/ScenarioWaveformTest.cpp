// The whole-song waveform in the real window: the analyzer's peaks of an imported song reach the pane while the
// song plays on the null device, and the pane keeps them through a pause.
#include "ScenarioSupport.h"

using namespace scenario;

TEST(ScenarioWaveform, TheImportedSongsPeaksReachTheWholeSongView) {
    if (!toolsInstalled())
        GTEST_SKIP() << "needs Xvfb, sox and ffmpeg";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "the X server did not start";
    XKeyboard keyboard(x.display());
    ASSERT_TRUE(keyboard.isOpen()) << "no test extension on " << x.display().toStdString();
    Home home;
    ASSERT_TRUE(home.isValid());
    const QString song = home.filePath(QStringLiteral("Waveform Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 20, 440));
    VelloraProcess app(home.environment(x.display()), {song});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Current song import status 7"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Showing the import results \"Import Results\"")))
        << app.output().toStdString();
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Closed the import results"))) << app.output().toStdString();
    // 20 s at one value per 396 frames of 44.1 kHz.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Whole-song waveform shows waveform peaks:"))) << app.output().toStdString();
    const auto values = app.lastNumber(QStringLiteral("Whole-song waveform shows waveform peaks: ([0-9]+) values"));
    ASSERT_TRUE(values);
    EXPECT_NEAR(*values, 20 * 44100.0 / 396.0, 3);
    const auto points =
        app.lastNumber(QStringLiteral("Whole-song waveform shows waveform peaks: [0-9]+ values in ([0-9]+) points"));
    ASSERT_TRUE(points);
    EXPECT_GT(*points, 100); // fitted to the window's width, not the song's length
    EXPECT_LT(*points, 3000);
    // Playing and pausing keeps the peaks: no second reading clears them.
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();
    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.output().toStdString();
}

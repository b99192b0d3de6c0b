// One song's road through the real application in a real window: a private X server, a temporary home, the
// null audio device and key presses sent through the X server.
#include "ScenarioSupport.h"

#include <algorithm>

using namespace scenario;

TEST(Scenario, OneSongThroughTheRealWindowAndBackAtTheNextStart) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Practice Song.wav"));
    const QString other = home.filePath(QStringLiteral("Other Song.mp3"));
    ASSERT_TRUE(home.makeSine(song, 30, 440));
    ASSERT_TRUE(
        makeAudio(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                             QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                             QStringLiteral("-i"), QStringLiteral("sine=frequency=330:duration=12"),
                                             QStringLiteral("-ac"), QStringLiteral("2"), other}));
    const QProcessEnvironment env = home.environment(x.display());

    {
        VelloraProcess first(env, {song});
        // The window appears once, over a ready store.
        ASSERT_TRUE(first.waitFor(QStringLiteral("Showing the main window at store status 4")))
            << first.output().toStdString();
        EXPECT_EQ(first.output().count(QStringLiteral("Showing the main window")), 1);
        // The song is imported, becomes the play queue "Imported Song" and the current song, and gets ready.
        ASSERT_TRUE(first.waitFor(QStringLiteral("Play queue \"Imported Song\" with 1 imported songs")))
            << first.output().toStdString();
        ASSERT_TRUE(first.waitFor(QStringLiteral("Current song \"Practice Song\""))) << first.output().toStdString();
        ASSERT_TRUE(first.waitFor(QStringLiteral("Current song import status 7"))) << first.output().toStdString();
        // One song that came in and plays is told in the window's status line: no alert to click away.
        ASSERT_TRUE(first.waitForOpenedSong(QStringLiteral("Practice Song"))) << first.output().toStdString();
        EXPECT_TRUE(first.output().contains(QStringLiteral("Import results: Successfully imported 1 media file.")));
        EXPECT_FALSE(first.output().contains(QStringLiteral("Showing the import results")))
            << first.output().toStdString();
        // One look can miss it on a loaded machine (once in a few dozen runs): ask until the window is seen.
        EXPECT_TRUE(first.pollUntil([&] { return windowsTitled(x.display(), QStringLiteral("Vellora")) == 1; }))
            << windowsTitled(x.display(), QStringLiteral("Vellora")) << " main windows shown";

        // Return sends play-or-pause along the responder chain; Space pauses through the play/pause item once
        // the null device has played. The position is kept across the pause and the next start goes on from it.
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(first.waitFor(QStringLiteral("Playback started at"))) << first.output().toStdString();
        // From the start: the line is written on the main queue, so a loaded machine lets the device move on a
        // little before it.
        EXPECT_LT(first.lastNumber(QStringLiteral("Playback started at ([0-9.]+) s")).value_or(99), 5.0)
            << first.output().toStdString();
        ASSERT_TRUE(first.waitFor(QStringLiteral("Playback running at"))) << first.output().toStdString();
        // The first position heard after a start may be the start itself; a pause that should find the song moved
        // on waits until the playhead is logged past the given time (a loaded machine may skip whole seconds).
        const auto heardPast = [&](double seconds) {
            return first.pollUntil([&] {
                return first.lastNumber(QStringLiteral("The playhead passes ([0-9]+) s")).value_or(-1) > seconds;
            });
        };
        ASSERT_TRUE(heardPast(0.0)) << first.output().toStdString();
        keyboard.press({XKeyboard::kSpace});
        ASSERT_TRUE(first.waitFor(QStringLiteral("Playback stopped at"))) << first.output().toStdString();
        const std::optional<double> paused = first.lastNumber(QStringLiteral("Playback stopped at ([0-9.]+) s"));
        ASSERT_TRUE(paused);
        EXPECT_GT(*paused, 0.0) << first.output().toStdString();
        keyboard.press({XKeyboard::kReturn});
        ASSERT_TRUE(first.waitFor(QStringLiteral("Playback started at"), 2)) << first.output().toStdString();
        const std::optional<double> resumed = first.lastNumber(QStringLiteral("Playback started at ([0-9.]+) s"));
        ASSERT_TRUE(resumed);
        // Not back to the start (the pause's short fade may still have moved it on after the stop was logged).
        EXPECT_GE(*resumed, *paused - 1e-3) << first.output().toStdString();
        ASSERT_TRUE(first.waitFor(QStringLiteral("Playback running at"), 2)) << first.output().toStdString();
        // Past both, so that a line logged before the pause does not count.
        ASSERT_TRUE(heardPast(std::max(*resumed, *paused))) << first.output().toStdString();
        keyboard.press({XKeyboard::kSpace});
        ASSERT_TRUE(first.waitFor(QStringLiteral("Playback stopped at"), 2)) << first.output().toStdString();
        EXPECT_GT(first.lastNumber(QStringLiteral("Playback stopped at ([0-9.]+) s")).value_or(0), *resumed)
            << first.output().toStdString();

        // A later start hands its file to this one and ends at once.
        {
            VelloraProcess second(env, {other});
            EXPECT_EQ(second.waitForExit(), 0) << second.output().toStdString();
            EXPECT_TRUE(second.output().contains(QStringLiteral("Handed 1 files to the running instance")));
            EXPECT_FALSE(second.output().contains(QStringLiteral("Showing the main window")));
        }
        ASSERT_TRUE(first.waitFor(QStringLiteral("Handed over by a later start: 1 files")));
        ASSERT_TRUE(first.waitFor(QStringLiteral("Play queue \"Imported Song\" with 1 imported songs"), 2))
            << first.output().toStdString();
        // The handed-over song too is told in the status line, over a window the musician may be playing in.
        ASSERT_TRUE(first.waitForOpenedSong(QStringLiteral("Other Song"))) << first.output().toStdString();
        EXPECT_FALSE(first.output().contains(QStringLiteral("Showing the import results")))
            << first.output().toStdString();

        // The equalizer pane, then Quit.
        keyboard.press({XKeyboard::kControl, XKeyboard::kTwo});
        keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
        EXPECT_EQ(first.waitForExit(), 0) << first.output().toStdString();
        expectInOrder(first.output(),
                      {QStringLiteral("Usage event AppDelegate.applicationShouldTerminate"),
                       QStringLiteral("Saved the window state"), QStringLiteral("Cloud backup flushed backup items"),
                       QStringLiteral("Saved the store"), QStringLiteral("Cloud backup automatic configuration backup"),
                       QStringLiteral("Usage reporter deactivated"),
                       QStringLiteral("Posted the will-terminate notification"),
                       QStringLiteral("Leaving with status 0")});
        // Nothing from audio servers probing for devices.
        EXPECT_FALSE(first.output().contains(QStringLiteral("jack"), Qt::CaseInsensitive))
            << first.output().toStdString();
        EXPECT_FALSE(first.output().contains(QStringLiteral("ALSA lib"))) << first.output().toStdString();
    }
    {
        // The next start brings back the play queue and the pane mode, and knows the last run ended cleanly.
        VelloraProcess next(env, {});
        ASSERT_TRUE(next.waitFor(QStringLiteral("Showing the main window at store status 4")))
            << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Application exited cleanly.")));
        EXPECT_TRUE(next.output().contains(QStringLiteral("Restored the main window: appMode 1, showTunesList 0")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("Restoring the play queue: 1 songs, index 0")))
            << next.output().toStdString();
        ASSERT_TRUE(next.waitFor(QStringLiteral("Current song \"Other Song\""))) << next.output().toStdString();
        next.signal(SIGTERM);
        EXPECT_EQ(next.waitForExit(), 0) << next.output().toStdString();
        EXPECT_TRUE(next.output().contains(QStringLiteral("Posted the will-terminate notification")));
    }
}

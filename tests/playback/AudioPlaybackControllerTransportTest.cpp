// Transport and positions on the null device: the countdown on a virtual clock, fades, the end-of-song rules,
// position saving and restoring, jumps and the repeat start point.

#include "PlaybackFixture.h"

#include "audio/GraphFixtures.h"

#include "platform/appkit/RunLoopClock.h"
#include "utilities/CVNKVOManager.h"

#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

// Derives from platform::Object so that one shared instance can be passed to CVNKVOManager as the
// observing object. The callbacks append to values, so the list keeps the order in which changes
// were announced.
struct Heard : platform::Object {
    QList<double> values;
};

QVariant lastPlayed(const std::shared_ptr<CVNMediaItemLocalData>& song) {
    QVariant v;
    cvnPerformBlockAndWait(song, [&] { v = song->valueForKey(QStringLiteral("lastPlayedPosition")); });
    return v;
}

// Builds the notice by hand so that a test can pass a chosen time straight to
// handleAudioPlayerCurrentTimeChanged. fromPlayer is set to true, so the time is presented as
// coming from the player and not from a seek.
platform::Notification timeNotice(double t) {
    return {CVNAudioPlayerCurrentTimeChangeNotification,
            nullptr,
            {{QStringLiteral("currentTime"), t}, {QStringLiteral("fromPlayer"), true}}};
}

} // namespace

// The setters write inside the owning object's block and then drain the main queue, so that work a
// change has posted there runs before the test's next step. Call make() before choose, queue or
// waitPlaying, since these use apc.
struct AudioPlaybackControllerTransport : PlaybackFixture {
    void setConfig(const QString& key, const QVariant& value) {
        const auto cfg = config();
        cvnPerformBlockAndWait(cfg, [&] { cfg->setValueForKey(value, key); });
        drainMain();
    }
    void setSong(const SongPtr& song, const QString& key, const QVariant& value) {
        cvnPerformBlockAndWait(song, [&] { song->setValueForKey(value, key); });
        drainMain();
    }
    // The song becomes current and its audio is loaded.
    void choose(const SongPtr& song) {
        apc->setCurrentItemLocalData(song);
        // Both conditions are needed. The player may still be Ready with the preceding song's
        // audio, so the status alone could end the wait too early; the URL ties it to this song.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            return player()->playerURL() == song->cachedAudioDataURLAsURL() &&
                   player()->status() == CVNAudioPlayerStatusReady;
        }));
        drainMain();
    }
    void waitPlaying() {
        // The controller's and the player's states are separate: during a fade or a countdown one
        // can be ahead of the other. Waiting for both gives the tests a settled starting point.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->isPlaying() && player()->isPlaying(); }));
    }
    // Wraps the songs' persistent IDs in one map apiece, the form the controller's queue setter
    // takes, and passes index as the place in that list. Tests still call choose afterwards to
    // wait for the audio.
    void queue(const QList<SongPtr>& songs, qint64 index) {
        QVariantList items;
        for (const SongPtr& s : songs)
            items.append(QVariantMap{{QStringLiteral("persistentID"), s->persistentID()}});
        apc->setPlaybackItemsPersistentIDArray(items, nullptr, nullptr, QStringLiteral("Queue"), index);
        drainMain();
    }
};

// The virtual clock moves only through advance, so the ticks are exact. With a delay of 3 the
// property announces 3 at the call, 2 and 1 on the first two ticks, then 0 and -1 on the third,
// where playback starts. The value -1 stands for no countdown.
TEST_F(AudioPlaybackControllerTransport, ADelayedStartCountsDownThreeTwoOneZeroOnTheClock) {
    appkit::VirtualClockScope clock;
    const auto song = addSong(QStringLiteral("Tone"), 6.0);
    auto& c = make();
    setConfig(QStringLiteral("delayedPlaybackEnabled"), true);
    setConfig(QStringLiteral("delayedPlaybackTime"), 3.0);
    choose(song);
    auto heard = std::make_shared<Heard>();
    CVNKVOManager kvos;
    // The callback ignores the change it is given and reads the controller's property at that
    // moment, so the list holds what a reader would have seen at each announcement. It captures
    // locals by reference and must be removed while they live.
    kvos.addKvoWithObject(apc, heard, QStringLiteral("delayedPlaybackCurrentDelayTime"), 0,
                          [&](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                              const platform::KeyValueChange&) { heard->values.append(c.delayedPlaybackCurrentDelayTime()); });

    c.play();
    EXPECT_TRUE(player()->silenceMode()) << "the output runs silently while counting";
    // After two of the three seconds the player must still be merely Ready: silence mode keeps the
    // output running, but the song itself has not begun.
    for (int tick = 0; tick < 2; ++tick) {
        clock.advance(1.0);
        EXPECT_EQ(player()->status(), CVNAudioPlayerStatusReady) << "tick " << tick;
    }
    clock.advance(1.0);
    EXPECT_EQ(heard->values, (QList<double>{3, 2, 1, 0, -1}));
    EXPECT_FALSE(player()->silenceMode());
    waitPlaying();
    // The observer is removed before the second countdown registers its own. Left in place, it
    // would append to the same list and 2.5 would be recorded twice.
    kvos.removeAllKvos();

    // A delay of 2.5 s shows its half seconds and also starts on the third tick.
    c.pauseNoFade();
    heard->values.clear();
    kvos.addKvoWithObject(apc, heard, QStringLiteral("delayedPlaybackCurrentDelayTime"), 0,
                          [&](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                              const platform::KeyValueChange&) { heard->values.append(c.delayedPlaybackCurrentDelayTime()); });
    c.playWithDelay(2.5);
    clock.advance(3.0);
    // Whole seconds are taken off: 2.5, 1.5, 0.5, and the third tick reaches -0.5, which ends the
    // count. The start therefore comes at 3 s and not at 2.5 s, and -1 follows as the idle value.
    EXPECT_EQ(heard->values, (QList<double>{2.5, 1.5, 0.5, -0.5, -1}));
    waitPlaying();
    kvos.removeAllKvos();
}

// Both ways of cutting a countdown short run through the same steps by member pointer. The fade-in
// is enabled so that they can be told apart: play again begins with a fade-in, the delayed-play
// button does not.
TEST_F(AudioPlaybackControllerTransport, PlayRequestsDuringACountdownStartAtOnce) {
    appkit::VirtualClockScope clock;
    const auto song = addSong(QStringLiteral("Tone"), 6.0);
    auto& c = make();
    setConfig(QStringLiteral("delayedPlaybackEnabled"), true);
    setConfig(QStringLiteral("delayedPlaybackTime"), 3.0);
    setConfig(QStringLiteral("fadeInEnabled"), true);
    setConfig(QStringLiteral("fadeInTime"), 1.0);
    choose(song);

    struct Case {
        const char* name;
        void (AudioPlaybackController::*second)();
        bool fades;
    };
    const Case cases[] = {
        {"play again", &AudioPlaybackController::play, true},
        {"delayed-play button", &AudioPlaybackController::delayPlayButtonAction, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.play();
        clock.advance(1.0);
        // One second of the 3 s countdown has gone, so 2 is left and the second request surely
        // arrives in the middle of it.
        EXPECT_DOUBLE_EQ(c.delayedPlaybackCurrentDelayTime(), 2.0);
        (c.*k.second)();
        EXPECT_DOUBLE_EQ(c.delayedPlaybackCurrentDelayTime(), -1.0);
        EXPECT_TRUE(player()->isPlaying());
        // A fade status of 2 is a fade-in. Comparing the result with k.fades checks both
        // directions: the fade must be there for play and must be absent for the button.
        EXPECT_EQ(player()->fadeStatus() == 2, k.fades);
        waitPlaying();
        // The delayed-play button pauses at once while playing.
        c.delayPlayButtonAction();
        EXPECT_FALSE(c.isPlaying());
        EXPECT_EQ(player()->status(), CVNAudioPlayerStatusStopped);
        // Five seconds is more than the two that were left when the countdown was cut short, so a
        // surviving timer would fire here and restart the paused player.
        clock.advance(5.0);
        EXPECT_FALSE(player()->isPlaying()) << "no tick of the cancelled countdown is left";
    }
    // A delay of zero or less skips the countdown: the player is running as soon as the call
    // returns, without any advance of the clock.
    for (double delay : {0.0, -1.0}) {
        c.playWithDelay(delay);
        EXPECT_TRUE(player()->isPlaying()) << delay;
        waitPlaying();
        c.pauseNoFade();
    }
}

TEST_F(AudioPlaybackControllerTransport, APauseWithFadeOutEndsInAStopAndSavesThePosition) {
    const auto song = addSong(QStringLiteral("Tone"), 8.0);
    auto& c = make();
    setConfig(QStringLiteral("fadeOutEnabled"), true);
    setConfig(QStringLiteral("fadeOutTime"), 0.2);
    choose(song);
    c.play();
    waitPlaying();
    // Playing past 0.3 s first makes the later check on the saved position meaningful, since a
    // position left at or reset to the start would fail it.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() > 0.3; }));
    c.pause();
    EXPECT_TRUE(c.isPlaying()) << "still playing while it fades";
    // A fade status of 1 is a fade-out. The controller goes on reporting that it plays until the
    // fade has ended, and only then does the player reach Stopped.
    EXPECT_EQ(player()->fadeStatus(), 1);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !c.isPlaying(); }));
    EXPECT_EQ(player()->status(), CVNAudioPlayerStatusStopped);
    drainMain();
    // The player's last position notice of the fade may land just after the save: one notice (1024 frames) apart.
    EXPECT_NEAR(lastPlayed(song).toDouble(), c.mediaItemCurrentPosition(), 1024 / 44100.0 + 0.001);
    EXPECT_GT(lastPlayed(song).toDouble(), 0.3);

    // A second pause during the fade pauses at once; a play during it fades back in.
    c.play();
    waitPlaying();
    c.pause();
    c.play();
    EXPECT_EQ(player()->fadeStatus(), 2) << "the fade-out turned into a fade-in";
    // The first of these pauses turns the fade-in back into a fade-out; the second arrives during
    // that fade and stops at once. That is why the state can be checked here without waiting.
    c.pause();
    c.pause();
    EXPECT_FALSE(c.isPlaying());
    EXPECT_EQ(player()->status(), CVNAudioPlayerStatusStopped);
}

// The playback start is set to 1.0 so that a return to the file's start (0.0) and a return to the
// playback start give different numbers. Fade-out is enabled so that the immediate pause further
// down shows the repeat start point overriding it.
TEST_F(AudioPlaybackControllerTransport, StopReturnsToTheStartOfTheFileOrTheRepeatStartPoint) {
    const auto song = addSong(QStringLiteral("Tone"), 8.0);
    setSong(song, QStringLiteral("playbackStartTime"), 1.0);
    auto& c = make();
    setConfig(QStringLiteral("fadeOutEnabled"), true);
    choose(song);
    c.setMediaItemCurrentPositionAndStopScrubbing(3.0);
    c.stop();
    EXPECT_DOUBLE_EQ(c.mediaItemCurrentPosition(), 0.0) << "the file's start, not the playback start";
    drainMain();
    EXPECT_DOUBLE_EQ(lastPlayed(song).toDouble(), 0.0);

    c.setRepeatPlaybackStartPoint(true);
    drainMain();
    c.setMediaItemPrevStartPosition(2.0);
    c.play();
    waitPlaying();
    EXPECT_NEAR(c.mediaItemPrevStartPosition(), 2.0, 0.001) << "playback starts at the start point";
    c.pause();
    EXPECT_FALSE(c.isPlaying()) << "no fade with the repeat start point";
    // The playhead is moved to 4.0, away from the start point at 2.0, so that landing on 2.0 after
    // stop can only come from the start point.
    c.setMediaItemCurrentPositionAndStopScrubbing(4.0);
    c.stop();
    EXPECT_NEAR(c.mediaItemCurrentPosition(), 2.0, 0.001);
    drainMain();
    EXPECT_NEAR(lastPlayed(song).toDouble(), 2.0, 0.001);
}

// Song A lasts 0.6 s so that its real end comes quickly, and B lasts 3 s so that it is still
// sounding when checked. A row gives the settings and the expected queue index and playing state
// once A has ended.
TEST_F(AudioPlaybackControllerTransport, TheEndOfTheSongFollowsTheEndOfSongSettings) {
    struct Row {
        const char* name;
        bool stopAtEnd, nextTrack;
        qint64 index;
        bool playing;
    };
    const Row rows[] = {
        {"next song plays", false, false, 1, true},
        {"next song waits", true, true, 1, false},
        {"song stays", true, false, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto a = addSong(QStringLiteral("A"), 0.6);
        const auto b = addSong(QStringLiteral("B"), 3.0, 660);
        auto& c = make();
        setConfig(QStringLiteral("stopAtEndOfSong"), row.stopAtEnd);
        setConfig(QStringLiteral("nextTrackAfterStopAtEndOfSong"), row.nextTrack);
        queue({a, b}, 0);
        choose(a);
        c.play();
        waitPlaying();
        // Either outcome ends the wait: the queue moved on or playback stopped. The exact
        // combination is checked after the drain, so a wrong outcome shows up as a mismatch and
        // not as a timeout.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.currentItemIndex() != 0 || !c.isPlaying(); }));
        drainMain();
        EXPECT_EQ(c.currentItemIndex(), row.index);
        if (row.playing) {
            // The controller may already be on B while the player is still loading it. Checking
            // the URL as well makes sure that the sound is B's and not the rest of A.
            ASSERT_TRUE(vtest::runMainLoopUntil([&] {
                return player()->isPlaying() && player()->playerURL() == b->cachedAudioDataURLAsURL();
            }));
            EXPECT_TRUE(c.isPlaying());
        } else {
            EXPECT_FALSE(c.isPlaying());
            EXPECT_FALSE(player()->isPlaying());
        }
        if (row.index == 0) {
            // The rewind follows the player's end notice; on a loaded machine it may come a turn later.
            EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() == 0.0; }))
                << c.mediaItemCurrentPosition();
        }
        // Each row builds its own controller through make(), so the old one is torn down and
        // released, and the main queue drained, before the next row starts. Otherwise late work of
        // this row could reach into the next.
        apc->tearDown();
        apc.reset();
        drainMain();
    }
}

// In these rows the stop sign shows when stopAtEndOfSong is on, unless restart and next track are
// both on as well. For example, stop with restart alone shows it, while all three together do not.
TEST_F(AudioPlaybackControllerTransport, TheRepeatStopIndicatorTable) {
    auto& c = make();
    struct Row {
        bool stop, restart, next, showsStop;
    } const rows[] = {{true, true, true, false}, {true, false, true, true}, {true, true, false, true},
                      {true, false, false, true}, {false, true, true, false}, {false, false, false, false}};
    for (const Row& r : rows) {
        setConfig(QStringLiteral("stopAtEndOfSong"), r.stop);
        setConfig(QStringLiteral("restartPlaylistWhenReachEnd"), r.restart);
        setConfig(QStringLiteral("nextTrackAfterStopAtEndOfSong"), r.next);
        EXPECT_EQ(c.repeatStopStatusShowsStop(), r.showsStop) << r.stop << r.restart << r.next;
    }
    // The setter has to write through to the configuration, not just change the controller's own
    // answer, so both are read back.
    c.setStopAtEndOfSong(true);
    drainMain();
    EXPECT_TRUE(config()->stopAtEndOfSongAsBool());
    EXPECT_TRUE(c.stopAtEndOfSong());
}

TEST_F(AudioPlaybackControllerTransport, ThePositionIsSavedEveryTwoSecondsOfSongTimeAndNotDuringExport) {
    const auto song = addSong(QStringLiteral("Tone"), 20.0);
    auto& c = make();
    choose(song);
    c.play();
    waitPlaying();
    // Straight calls: the player's own notices wait on the main queue meanwhile.
    const struct {
        double t;
        int saved;
    } steps[] = {{10.2, 10}, {10.6, 10}, {11.1, 10}, {12.0, 12}};
    // The saved value is in whole seconds: 10.2 is kept as 10. Then 10.6 and 11.1 are less than 2
    // s past 10 and change nothing, while 12.0 is exactly 2 s on and is saved.
    for (const auto& step : steps) {
        c.handleAudioPlayerCurrentTimeChanged(timeNotice(step.t));
        EXPECT_EQ(c.mediaItemLastSavedPosition(), step.saved) << step.t;
    }
    EXPECT_TRUE(c.mediaItemPositionUpdatedByPlayer());
    // Mode 3 is the export case of this test. A time of 14.0 is 2 s past the saved 12 and would be
    // saved in mode 0, so a value still at 12 shows that the mode holds the save back.
    c.doSetMode(3);
    c.handleAudioPlayerCurrentTimeChanged(timeNotice(14.0));
    EXPECT_EQ(c.mediaItemLastSavedPosition(), 12);
    c.doSetMode(0);
    c.pauseNoFade();
}

// A place set by hand while paused is the one the song comes back to, after a switch to another song and back as
// after a new start; the pause alone had saved where the sound stopped.
TEST_F(AudioPlaybackControllerTransport, APlaceSetWhilePausedIsTheOneTheSongComesBackTo) {
    const auto song = addSong(QStringLiteral("Tone"), 20.0);
    const auto other = addSong(QStringLiteral("Other"), 20.0);
    auto& c = make();
    choose(song);
    c.play();
    waitPlaying();
    c.pauseNoFade();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !player()->isPlaying(); }));
    drainMain();
    const double paused = lastPlayed(song).toDouble();
    // The pause must have saved a place well short of 9.0. Otherwise the checks below could pass
    // on the value from the pause and say nothing about the place set by hand.
    EXPECT_LT(paused, 5.0);

    c.setMediaItemCurrentPositionAndStopScrubbing(9.0);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return std::fabs(c.mediaItemCurrentPosition() - 9.0) < 0.001; }));
    drainMain();
    EXPECT_NEAR(lastPlayed(song).toDouble(), 9.0, 0.001);

    // Switching away is the risky moment, as the outgoing song's position could be written again
    // with the place where the sound stopped. The stored value is checked while the other song is
    // current, and the shown position after coming back.
    choose(other);
    EXPECT_NEAR(lastPlayed(song).toDouble(), 9.0, 0.001) << "the switch keeps the place set by hand";
    choose(song);
    EXPECT_NEAR(c.mediaItemCurrentPosition(), 9.0, 0.001);
}

// With a playback range from 1 to 12, a row gives the stored position and the resume setting, then
// the position expected on choosing the song and the one stored afterwards. An invalid QVariant
// stands for a song that was never played.
TEST_F(AudioPlaybackControllerTransport, ASongBecomesCurrentAtItsSavedOrItsStartPosition) {
    struct Row {
        const char* name;
        QVariant saved;
        bool resume;
        double start, stored;
    };
    const Row rows[] = {
        {"resumes", 4.0, true, 4.0, 4.0},
        {"stopped near the end", 8.0, true, 1.0, 1.0},
        {"never played, resuming", QVariant(), true, 0.0, 0.0},
        {"never played, not resuming", QVariant(), false, 1.0, 1.0},
        {"not resuming", 4.0, false, 1.0, 1.0},
    };
    // Two rows are easy to get wrong. A saved 8.0 of 12 counts as near the end and goes back to
    // the playback start at 1.0. A never played song with resuming on begins at 0.0, not at the
    // playback start.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto song = addSong(QStringLiteral("Tone"), 12.0);
        setSong(song, QStringLiteral("playbackStartTime"), 1.0);
        setSong(song, QStringLiteral("playbackEndTime"), 12.0);
        setSong(song, QStringLiteral("lastPlayedPosition"), row.saved);
        auto& c = make();
        setConfig(QStringLiteral("saveLastPlayedPosition"), row.resume);
        choose(song);
        EXPECT_NEAR(c.mediaItemCurrentPosition(), row.start, 0.001);
        EXPECT_NEAR(c.mediaItemPrevStartPosition(), row.start, 0.001);
        // Choosing a song also writes its position back: in the row that does not resume, the
        // stored 4.0 is replaced by 1.0.
        EXPECT_NEAR(lastPlayed(song).toDouble(), row.stored, 0.001);
        apc->tearDown();
        apc.reset();
        drainMain();
    }
}

// A song chosen with a reset of its position starts at its playback start also when its audio becomes
// playable only after the switch (an import finishing); without the reset it resumes where it was.
TEST_F(AudioPlaybackControllerTransport, AResetAskedForAtTheSwitchHoldsWhenTheAudioLoadsLater) {
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "resume");
        const auto song = addSong(QStringLiteral("Tone"), 12.0);
        setSong(song, QStringLiteral("playbackStartTime"), 1.0);
        setSong(song, QStringLiteral("lastPlayedPosition"), 4.0);
        // The import status must be set before the song becomes current. The switch then finds
        // nothing playable, and the position has to be settled later, when the audio loads.
        setSong(song, QStringLiteral("importStatusNumber"), int(CVNImportStatusCopyingFile));
        auto& c = make();
        setConfig(QStringLiteral("saveLastPlayedPosition"), true);
        c.setCurrentItemLocalData(song, reset);
        drainMain();
        EXPECT_TRUE(player()->playerURL().isEmpty()) << "nothing to play yet";
        // This change alone makes the player load the song; the controller is not called again.
        // The reset asked for at the switch must therefore have been remembered until now.
        setSong(song, QStringLiteral("importStatusNumber"), int(CVNImportStatusReadyToPlay));
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            return player()->playerURL() == song->cachedAudioDataURLAsURL() &&
                   player()->status() == CVNAudioPlayerStatusReady;
        }));
        drainMain();
        // The playback start (1.0) and the saved position (4.0) differ, so the two passes cannot
        // be mistaken for each other.
        const double want = reset ? 1.0 : 4.0;
        EXPECT_NEAR(c.mediaItemCurrentPosition(), want, 0.001);
        EXPECT_NEAR(lastPlayed(song).toDouble(), want, 0.001);
        apc->tearDown();
        apc.reset();
        drainMain();
    }
}

// The repeat start point moved while playing stays when the player next reports a running status (here the
// return from playing to the end to plain playing that a seek makes), and stop returns to it. The test pulls the
// device, so the song cannot run out while a loaded machine keeps the main thread from looking.
TEST_F(AudioPlaybackControllerTransport, AStartPointMovedWhilePlayingStays) {
    // Must exist before make(), because the controller's device manager picks its device from it,
    // and must outlive the controller.
    vtest::graph::FakeHardware hardware; // the controller's device manager picks the fake speakers
    std::vector<std::vector<float>> out{2};
    // Alternates one turn of the main loop, a look at the condition and a pull of 512 frames. It
    // gives up after 6 s of audio (264600 frames, 517 pulls), after 20 s of real time, or when a
    // pull fails.
    const auto pullUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int64_t pulled = 0; pulled < int64_t(6 * 44100) && std::chrono::steady_clock::now() < deadline;
             pulled += 512) {
            vtest::runMainLoopFor(std::chrono::milliseconds(0));
            if (done())
                return true;
            if (!vtest::graph::pullDevice(*hardware.fake, vtest::graph::kSpeakers, *player(), 512, &out))
                return false;
        }
        // One more look, since the last pull may have brought the awaited state after the check
        // inside the loop.
        return done();
    };
    const auto song = addSong(QStringLiteral("Tone"), 6.0);
    auto& c = make();
    choose(song);
    c.setRepeatPlaybackStartPoint(true);
    drainMain();
    c.play();
    waitPlaying();
    // Playing to the end comes once the processing thread has read the end of the file, ahead of what is heard.
    c.setMediaItemCurrentPositionAndStopScrubbing(5.0);
    ASSERT_TRUE(pullUntil([&] { return player()->status() == CVNAudioPlayerStatusPlayingToEnd; }));
    // The new point, 3.5, differs from both seek targets, 5.0 and 1.0. If the change back to
    // Playing took the playhead as the start point, the value would be near 1.0.
    c.setMediaItemPrevStartPosition(3.5);
    c.setMediaItemCurrentPositionAndStopScrubbing(1.0);
    ASSERT_TRUE(pullUntil([&] { return player()->status() == CVNAudioPlayerStatusPlaying; }));
    drainMain();
    EXPECT_NEAR(c.mediaItemPrevStartPosition(), 3.5, 0.001);
    c.stop();
    EXPECT_NEAR(c.mediaItemCurrentPosition(), 3.5, 0.001);
    apc->tearDown(); // before the fake hardware goes
    apc.reset();
    drainMain();
}

// The range is 1 to 10 inside a 12 s file, so both limits can be told from the file's own ends.
// Forward, 7 + 5 = 12 is held at 10; backward, 2 - 3 = -1 is held at 1.
TEST_F(AudioPlaybackControllerTransport, JumpsStayInsideThePlaybackRange) {
    const auto song = addSong(QStringLiteral("Tone"), 12.0);
    setSong(song, QStringLiteral("playbackStartTime"), 1.0);
    setSong(song, QStringLiteral("playbackEndTime"), 10.0);
    auto& c = make();
    setConfig(QStringLiteral("jumpForwardSeconds"), 5.0);
    setConfig(QStringLiteral("jumpBackwardSeconds"), 3.0);
    choose(song);
    c.setMediaItemCurrentPositionAndStopScrubbing(7.0);
    c.jumpForward();
    EXPECT_NEAR(c.mediaItemCurrentPosition(), 10.0, 0.001);
    c.setMediaItemCurrentPositionAndStopScrubbing(2.0);
    c.jumpBackward();
    EXPECT_NEAR(c.mediaItemCurrentPosition(), 1.0, 0.001);
    c.transcribeMoveAndPlay();
    EXPECT_FALSE(player()->isPlaying()) << "nothing without the repeat start point";

    // With the repeat start point: move the point to the playhead and play; jump back to it.
    c.setRepeatPlaybackStartPoint(true);
    drainMain();
    c.setMediaItemCurrentPositionAndStopScrubbing(5.0);
    // While paused this call does two things: it sets the start point to the playhead at 5.0 and
    // starts playing. The same call while playing, below, just moves the point.
    c.jumpForwardOrMoveAndPlay();
    EXPECT_NEAR(c.mediaItemPrevStartPosition(), 5.0, 0.001);
    waitPlaying();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() > 5.2; }));
    // Read before the call, because the song goes on meanwhile. The point is taken at or after
    // this moment, so the check is for at least this value and not for equality.
    const double playhead = c.mediaItemCurrentPosition();
    c.jumpForwardOrMoveAndPlay();
    EXPECT_GE(c.mediaItemPrevStartPosition(), playhead) << "while playing only the point moves";
    EXPECT_TRUE(player()->isPlaying());
    // The point is put at 0.5, before the playback start at 1.0, so the jump back has to be held
    // at 1.0. The lower limit of 0.95 below leaves a small margin.
    c.setMediaItemPrevStartPosition(0.5);
    c.jumpBackwardOrPlayAtPoint();
    // While playing, the position follows the player's notices, and the song goes on from the jump's target.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() < 2.0; }))
        << c.mediaItemCurrentPosition();
    EXPECT_GE(c.mediaItemCurrentPosition(), 0.95) << "not before the playback start";
    c.pauseNoFade();
}

TEST_F(AudioPlaybackControllerTransport, ACountdownLeftRunningAtTearDownStartsNothing) {
    appkit::VirtualClockScope clock;
    const auto song = addSong(QStringLiteral("Tone"), 6.0);
    auto& c = make();
    choose(song);
    c.playWithDelay(2.0);
    // The running countdown is the one timer on the virtual clock, so the count can show directly
    // that tearDown removes it, before any time passes.
    EXPECT_EQ(clock.clock().pendingTimers(), 1u);
    // Holds on to the player beyond the controller's tearDown, so that it can still be asked
    // whether it started.
    const auto kept = player();
    apc->tearDown();
    EXPECT_EQ(clock.clock().pendingTimers(), 0u);
    clock.advance(5.0);
    EXPECT_FALSE(kept->isPlaying());
}

TEST_F(AudioPlaybackControllerTransport, AChosenSongShowsItsStartNeverAPositionBeforeIt) {
    const auto first = addSong(QStringLiteral("First"), 6.0), second = addSong(QStringLiteral("Second"), 6.0);
    auto& c = make();
    // What a view reads whenever it looks: announced or not, never a place before the song's start.
    double lowest = 0;
    // Reads the position by key, as a bound view would, and keeps the lowest value seen. Calling
    // it inside the waits samples the in-between states too, which is why this test does not use
    // choose.
    const auto shown = [&] {
        const double v = c.valueForKey(QStringLiteral("mediaItemCurrentPosition")).toDouble();
        lowest = std::min(lowest, v);
        return v;
    };
    apc->setCurrentItemLocalData(first);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        shown();
        return player()->status() == CVNAudioPlayerStatusReady && c.currentItemLocalData() == first;
    }));
    c.setMediaItemCurrentPositionAndStopScrubbing(2.5);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return shown() == 2.5; }));
    // The switch is made from 2.5, so the wait cannot end on the old song's position: it needs the
    // second song's URL, a Ready player and a shown 0.0 together.
    apc->setCurrentItemLocalData(second);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        shown();
        return player()->playerURL() == second->cachedAudioDataURLAsURL() &&
               player()->status() == CVNAudioPlayerStatusReady && shown() == 0.0;
    }));
    // Going back to the start (as choosing a song does) shows the start at once, before the player's notice.
    c.setMediaItemCurrentPositionAndStopScrubbing(2.5);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return shown() == 2.5; }));
    c.currentItemGetOrResetCurrentPosition(true);
    // No turn of the main loop lies between the call and this read, so the 0.0 must come from the
    // controller itself and not from a notice.
    EXPECT_EQ(shown(), 0.0);
    // Goes on sampling for about 100 ms, so that notices arriving after the reset are seen as well
    // and a late position below zero would still lower the minimum.
    for (int k = 0; k < 20; ++k) {
        vtest::runMainLoopFor(std::chrono::milliseconds(5));
        shown();
    }
    EXPECT_GE(lowest, 0.0) << "a position before the song's start reached the views";
}

// Mark navigation, skipping and the play-next queue; the mark shown during playback, its label, and placing
// marks. Songs are tones on the null device; "while playing" rules run with the controller told it plays while
// the player stands at a known place.

#include "PlaybackFixture.h"

#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNAudioMark.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/CVNMediaController.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vtest::playback;

namespace {

using MarkPtr = AudioPlaybackController::MarkPtr;

// The controller believes it plays for the scope's life; the player stays where the test put it.
struct Playing {
    AudioPlaybackController& c;
    // Sets the controller's flag without starting the player, so the position a test has sought to
    // holds still while the "playing" rules are checked. Tests that need sound to advance call
    // play() instead.
    explicit Playing(AudioPlaybackController& controller) : c(controller) { c.setIsPlaying(true); }
    ~Playing() { c.setIsPlaying(false); }
};

// Reads the time inside the mark's own block and gives -1 for a null mark, so two missing marks
// compare equal in seek().
double timeOf(const MarkPtr& mark) {
    double t = -1;
    if (mark)
        cvnPerformBlockAndWait(mark, [&] { t = mark->timeAsInterval(); });
    return t;
}

} // namespace

struct AudioPlaybackControllerMarkNavigation : PlaybackFixture {
    SongPtr song;
    QList<MarkPtr> marks; // in the order given

    // Builds the whole setup in a fixed order: the song and its marks are stored first, then the
    // playback controller is made and handed the song. The default length of 40 s is what later
    // tests rely on as the end of the song, for example the loop 20–40 s after the last mark.
    AudioPlaybackController& makeWithMarks(const QList<double>& times, double seconds = 40.0) {
        song = addSong(QStringLiteral("Marks"), seconds);
        for (double t : times)
            marks.append(controller->addAudioMarkToMediaItemLocalData(song, t, QVariant()));
        auto& c = make();
        c.setCurrentItemLocalData(song);
        // Loading finishes on the main loop, so both conditions are needed: the URL shows that the
        // player has this song, the status that it can be positioned. EXPECT is used because an
        // ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] {
            return player()->playerURL() == song->cachedAudioDataURLAsURL() &&
                   player()->status() == CVNAudioPlayerStatusReady;
        }));
        drainMain();
        return c;
    }
    // Runs the edit in the song's block and then drains the main loop, so that reactions already
    // queued by the change have run before the test goes on. Values the controller mirrors, such
    // as the loop positions, are still waited for separately.
    void editSong(const std::function<void(CVNMediaItemLocalData&)>& edit) {
        cvnPerformBlockAndWait(song, [&] { edit(*song); });
        drainMain();
    }
    void setConfig(const QString& key, const QVariant& value) {
        const auto cfg = config();
        cvnPerformBlockAndWait(cfg, [&] { cfg->setValueForKey(value, key); });
        drainMain();
    }
    // The mark the engine reports at or before a time.
    MarkPtr markAtOrBefore(double t) {
        // Keeps the latest mark not after t, whatever the order of the list, and stays null when t
        // lies before them all. The 0.0001 s margin lets a mark exactly at t count despite
        // rounding: with marks at 5 and 10, t = 10 gives the mark at 10.
        MarkPtr best;
        cvnPerformBlockAndWait(song, [&] {
            for (const MarkPtr& m : song->audioMarks())
                if (m->timeAsInterval() <= t + 0.0001 && (!best || m->timeAsInterval() > best->timeAsInterval()))
                    best = m;
        });
        return best;
    }
    // Moves the playhead and waits until the player and the engine's current-time mark have followed.
    void seek(double t) {
        // The position and the current-time mark may settle at different moments, and the
        // navigation under test depends on both, so the wait covers the two together. Marks are
        // compared by time, with -1 on both sides before the first mark. A failed ASSERT leaves
        // this helper but not the test that called it.
        apc->setMediaItemCurrentPositionAndStopScrubbing(t);
        const MarkPtr expected = markAtOrBefore(t);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            return std::fabs(apc->mediaItemCurrentPosition() - t) < 0.001 &&
                   timeOf(apc->audioMarkForCurrentTime()) == timeOf(expected);
        })) << "at " << t << " the engine reports " << timeOf(apc->audioMarkForCurrentTime());
        drainMain();
    }
    // Waits for a skip to land. The tolerance of 0.01 s is wider than in seek(), and a miss is
    // recorded without ending the test.
    void waitPosition(double t) {
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return std::fabs(apc->mediaItemCurrentPosition() - t) < 0.01; }))
            << "wanted " << t << ", at " << apc->mediaItemCurrentPosition();
    }
    // The time of a target, -1 without one.
    static double seconds(const QVariant& v) { return v.isValid() ? v.toDouble() : -1.0; }
};

TEST_F(AudioPlaybackControllerMarkNavigation, PreviousAllowsForTheReactionTimeAtEachTempo) {
    auto& c = makeWithMarks({5, 10, 20});
    // Pressed this long after passing the mark at 10 s while playing, previous goes back to 10 s or, inside the
    // allowance (0.275 s at half speed, 0.4 s at normal, 0.8 s at double speed), on to 5 s.
    struct Row {
        float tempo;
        // For each tempo one row lies inside the allowance and one outside. At normal speed 10.3
        // is 0.3 s past the mark, under 0.4 s, so previous is 5; 10.5 is 0.5 s past it, so
        // previous is 10.
        double at, previous;
    } const rows[] = {
        {-50, 10.25, 5}, {-50, 10.3, 10}, {0, 10.3, 5}, {0, 10.5, 10}, {100, 10.7, 5}, {100, 10.9, 10},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "tempo " << r.tempo << " at " << r.at);
        c.setTempoChange(r.tempo);
        seek(r.at);
        {
            // The flag is raised after the seek and dropped before the wait, so it covers just the
            // skip whose target depends on it.
            Playing playing(c);
            c.skipToPreviousAudioMark(false);
            EXPECT_FALSE(c.skippingToMark());
        }
        waitPosition(r.previous);
        // Stopped there is no allowance.
        seek(r.at);
        // The same place without the playing flag: even 0.25 s past the mark, previous now stops
        // at 10, at every tempo in the table.
        c.skipToPreviousAudioMark(false);
        waitPosition(10);
    }
    c.setTempoChange(0);

    // A second press, now at the mark, goes to the mark before it.
    seek(11);
    c.skipToPreviousAudioMark(false);
    waitPosition(10);
    // The position is already about 10 here; seeking again makes sure the engine's current-time
    // mark has followed before the second press. A mark at the playhead is not its own previous
    // target, so the press reaches 5.
    seek(10);
    c.skipToPreviousAudioMark(false);
    waitPosition(5);
    EXPECT_EQ(c.audioMarkSelectedByUser(), marks[0]);
    // Before the first mark back goes to the playback start, then nowhere.
    seek(3);
    c.skipToPreviousAudioMark(false);
    waitPosition(0);
    seek(0);
    // At the playback start there is nothing further back, and the target is an invalid QVariant
    // rather than 0.
    EXPECT_FALSE(c.previousAudioMarkTimeIncludeLoopStartEnd(false).isValid());
}

// The engine's plan rebuilt while stopped (a skip, an edited mark) evaluates the marks at the playhead, not at
// the song's start, so previous still goes to the mark just passed.
TEST_F(AudioPlaybackControllerMarkNavigation, ARebuildWhileStoppedKeepsThePlayheadsMark) {
    auto& c = makeWithMarks({5, 10});
    seek(12);
    // Forces the rebuild with the playhead at 12 s. Marks evaluated at the song's start would give
    // no mark at all, since the first is at 5 s, and timeOf would return -1 instead of 10.
    c.engine()->updateNow();
    drainMain();
    EXPECT_EQ(timeOf(c.audioMarkForCurrentTime()), 10.0);
    c.skipToPreviousAudioMark(false);
    waitPosition(10);
}

TEST_F(AudioPlaybackControllerMarkNavigation, NextTargetsAndTheirEnd) {
    auto& c = makeWithMarks({5, 10});
    // The playback end is set 10 s before the end of the 40 s song, so a target of 30 shows that
    // the playback end is used and not the length of the audio.
    editSong([](CVNMediaItemLocalData& s) { s.setPlaybackEndTime(30.0); });
    struct Row {
        const char* name;
        double at;
        bool playing, includeLoop;
        // Loop A is fixed at 2 s, behind the playheads past the last mark, so loopB is the loop
        // point that can turn up as a next target there. A next of -1 means no target.
        double loopB, next;
        int mark; // index into marks, -1 for none
    } const rows[] = {
        {"first mark from before it", 1, false, false, 20, 5, 0},
        {"the following mark", 6, true, false, 20, 10, 1},
        {"end of song while stopped", 12, false, false, 20, 30, -1},
        {"nothing while playing", 12, true, false, 20, -1, -1},
        {"loop end at the song's end while playing", 12, true, true, 30, 30, -1},
        {"loop end before the song's end", 12, true, true, 20, 20, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        editSong([&](CVNMediaItemLocalData& s) { s.setLoopA(2, r.loopB); });
        // The controller holds its own copy of the loop end, which follows the song through the
        // main loop. Asking for a target before it has caught up would use the previous row's
        // loop.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopPositionB() == r.loopB; }));
        seek(r.at);
        // An optional lets a row choose whether the playing flag is raised at all. It is filled
        // after the seek, so the playhead is placed while stopped, and it is cleared at the end of
        // the row.
        std::optional<Playing> playing;
        if (r.playing)
            playing.emplace(c);
        MarkPtr mark;
        // Starts at a value no row expects, so a call that leaves the type unwritten fails.
        // Targets that are not marks, and missing targets, must report type 0 with a null mark.
        int type = -1;
        EXPECT_DOUBLE_EQ(seconds(c.nextAudioMarkTime(&mark, &type, r.includeLoop)), r.next);
        EXPECT_EQ(mark, r.mark < 0 ? nullptr : marks[r.mark]);
        EXPECT_EQ(type, r.mark < 0 ? 0 : int(CVNAudioMarkTypePosition));
    }

    // The skip flags follow the shown loop controls: while playing past the last mark only B is ahead.
    {
        Playing playing(c);
        // The last row left the playhead at 12 s and loop B at 20 s. Showing the controls makes B
        // a next target and hiding them takes it away, and the flag must follow both changes
        // without an explicit update.
        for (bool shown : {false, true, false}) {
            c.setShowingLoopControls(shown);
            EXPECT_EQ(c.canSkipToNextMark(), shown);
        }
    }
    // A next target exists until the playhead is at the end.
    seek(29);
    // The flags are refreshed by hand after the seek, so the check does not depend on when the
    // controller does it itself. At 29 s, stopped, the playback end at 30 s still counts as a next
    // target.
    c.updateCanSkipToMarksBooleans();
    EXPECT_TRUE(c.canSkipToNextMark());
    EXPECT_TRUE(c.canSkipToPrevMark());
    seek(30);
    c.updateCanSkipToMarksBooleans();
    EXPECT_FALSE(c.canSkipToNextMark());
    EXPECT_TRUE(c.canSkipToPrevMark());
    // With no target left the skip must be harmless: the playhead stays at the end instead of
    // wrapping or running on to 40 s.
    c.skipToNextAudioMark(false);
    EXPECT_DOUBLE_EQ(c.mediaItemCurrentPosition(), 30.0);
}

TEST_F(AudioPlaybackControllerMarkNavigation, LoopPointsAreTargetsOnlyWithTheLoopControlsShown) {
    auto& c = makeWithMarks({5, 20});
    editSong([](CVNMediaItemLocalData& s) { s.setLoopA(8, 15); });
    struct Row {
        double at;
        bool next;
        // Expected targets with and without the loop points. From 10 s, next is loop B at 15 s
        // when loop points count, otherwise the mark at 20 s. The last row, previous from 6 s, has
        // no loop point behind it, so both answers are the mark at 5 s.
        double withLoop, without;
    } const rows[] = {
        {6, true, 8, 20}, {10, true, 15, 20}, {17, false, 15, 5}, {12, false, 8, 5}, {6, false, 5, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.next ? "next" : "previous") << " from " << r.at);
        seek(r.at);
        for (bool include : {true, false}) {
            MarkPtr mark;
            int type = -1;
            const QVariant t = r.next ? c.nextAudioMarkTime(&mark, &type, include)
                                      : c.previousAudioMarkTime(&mark, &type, include);
            const double want = include ? r.withLoop : r.without;
            EXPECT_DOUBLE_EQ(seconds(t), want) << include;
            // The values alone tell the two kinds apart, because no mark stands at 8 or 15 s. A
            // loop point must come back without a mark and with type 0, a mark with both filled
            // in.
            const bool loopPoint = want == 8 || want == 15;
            EXPECT_EQ(mark == nullptr, loopPoint);
            EXPECT_EQ(type == 0, loopPoint);
        }
    }
    // The buttons and the skip follow the shown controls.
    seek(10);
    // The skip takes no argument for loop points; it reads the shown controls. From the same 10 s
    // it lands on loop B when they are shown and on the second mark when they are hidden, and the
    // mark is then also selected.
    c.setShowingLoopControls(true);
    c.skipToNextAudioMark(false);
    waitPosition(15);
    seek(10);
    c.setShowingLoopControls(false);
    c.skipToNextAudioMark(false);
    waitPosition(20);
    EXPECT_EQ(c.audioMarkSelectedByUser(), marks[1]);
}

TEST_F(AudioPlaybackControllerMarkNavigation, ASkipMarkNearThePreviousTargetIsPassedOverWhilePlaying) {
    // The store keeps new marks 0.1 s apart: the third is made further on and then moved next to the skip mark.
    auto& c = makeWithMarks({5, 10, 10.5, 20});
    // Leaves a skip mark at 10 s with an ordinary mark 0.05 s after it, closer than the store
    // would allow when adding one.
    cvnPerformBlockAndWait(song, [&] {
        marks[1]->setType(CVNAudioMarkTypeSkip);
        marks[2]->setTimeAsInterval(10.05);
    });
    drainMain();
    seek(12);
    MarkPtr mark;
    // Stopped, the nearest mark behind 12 s wins, with no regard to the skip mark beside it.
    EXPECT_DOUBLE_EQ(seconds(c.previousAudioMarkTime(&mark, nullptr, false)), 10.05);
    EXPECT_EQ(mark, marks[2]);
    Playing playing(c);
    // While playing, both the skip mark and its neighbour are passed over. The reaction time
    // cannot explain it: 12 s is 1.95 s past the neighbour, far more than the 0.4 s allowed at
    // normal speed.
    EXPECT_DOUBLE_EQ(seconds(c.previousAudioMarkTime(&mark, nullptr, false)), 5);
    EXPECT_EQ(mark, marks[0]);
}

TEST_F(AudioPlaybackControllerMarkNavigation, PlayNextQueuesTheChosenMarkWhilePlaying) {
    auto& c = makeWithMarks({5, 10, 20});
    c.setMarkSelectionMode(CVNMarkSelectionModePlayNext);
    // The mode is stored in the config and reaches the controller through the main loop, so the
    // choice below must wait for it; otherwise it would be handled under the old mode.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.markSelectionMode() == CVNMarkSelectionModePlayNext; }));
    EXPECT_EQ(config()->markSelectionModeAsEnum(), CVNMarkSelectionModePlayNext);
    seek(2);
    {
        Playing playing(c);
        const struct {
            // Choosing the queued mark again takes it off the queue, and choosing another replaces
            // it: 1 queues 1, 1 again empties the queue, 1 queues it once more, 2 takes its place.
            int chosen, queued; // -1: none
        } steps[] = {{1, 1}, {1, -1}, {1, 1}, {2, 2}};
        for (const auto& s : steps) {
            c.skipToAudioMarkFromMarksList(marks[s.chosen]);
            const MarkPtr want = s.queued < 0 ? nullptr : marks[s.queued];
            // The engine has the new queue as soon as the call returns, while the controller's own
            // property follows through the main loop and is waited for.
            EXPECT_EQ(c.engine()->upNextMark(), want);
            EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkUpNext() == want; })) << s.chosen;
        }
        EXPECT_DOUBLE_EQ(c.mediaItemCurrentPosition(), 2.0) << "queueing does not move the playhead";
        EXPECT_FALSE(c.audioMarkSelectedByUser());
    }
    // Stopped, the choice jumps and clears the queue; leaving the mode clears it too.
    c.skipToAudioMarkFromMarksList(marks[0]);
    waitPosition(5);
    EXPECT_FALSE(c.engine()->upNextMark());
    // Fills the queue directly, because the jump has just emptied it and leaving the mode needs
    // something to clear.
    c.setAudioMarkUpNext(marks[2]);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkUpNext() == marks[2]; }));
    c.setMarkSelectionMode(0);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !c.audioMarkUpNext() && c.markSelectionMode() == 0; }));
}

TEST_F(AudioPlaybackControllerMarkNavigation, ChoosingAMarkSetsItsLoopAndWithAutoPlayLeavesALoopItIsOutside) {
    auto& c = makeWithMarks({5, 20});
    // The last argument is the loop's end and makes this a loop mark from 25 to 28.5 s;
    // makeWithMarks passes an empty variant there for plain marks.
    const MarkPtr loopMark = controller->addAudioMarkToMediaItemLocalData(song, 25, 28.5);
    drainMain();

    // A loop mark takes the song's loop to its span, announced first with the song under both keys.
    QVariantMap announced;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(kAPCWillChangeProperties, apc, nullptr,
                                          [&](const platform::Notification& n) { announced = n.userInfo; });
    c.userSelectAudioMark(loopMark);
    // The observer writes to a local variable through a reference, so it is removed before later
    // changes can overwrite the announcement or the variable goes out of scope.
    center.removeObserver(token);
    EXPECT_EQ(c.audioMarkSelectedByUser(), loopMark);
    // QVariantMap returns its keys sorted, so the comparison does not depend on the order in which
    // they were put in.
    EXPECT_EQ(announced.keys(), (QStringList{QStringLiteral("loopPositionA"), QStringLiteral("loopPositionB")}));
    EXPECT_EQ(announced.value(QStringLiteral("loopPositionA")).value<platform::ObjectPtr>(), song);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.loopPositionA() == 25 && c.loopPositionB() == 28.5; }));
    EXPECT_LT(c.mediaItemCurrentPosition(), 1.0) << "selecting leaves the playhead";

    // Playing inside the loop 4–8 s, a mark at 20 s from the marks list with auto play ends the loop and plays on.
    setConfig(QStringLiteral("markSelectionMode"), CVNMarkSelectionModeAutoPlay);
    editSong([](CVNMediaItemLocalData& s) {
        s.setLoopA(4, 8);
        s.setLoopEnabledAsBool(true);
    });
    seek(5);
    // Real playback is needed here: the test checks that the sound keeps running through the jump,
    // which the Playing flag alone cannot show.
    c.play();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying() && player()->isPlaying(); }));
    c.skipToAudioMarkFromMarksList(marks[1]);
    // Starts as true so that the check passes only if the song itself reports the loop switched
    // off. Inside the loop, playback could not get from 5 s to 20 s.
    bool loopOn = true;
    cvnPerformBlockAndWait(song, [&] { loopOn = song->loopEnabledAsBool(); });
    EXPECT_FALSE(loopOn);
    EXPECT_TRUE(player()->isPlaying());
    // The playhead is moving, so a lower bound is checked instead of an exact place.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() >= 20.0; }))
        << c.mediaItemCurrentPosition();
    EXPECT_EQ(c.audioMarkSelectedByUser(), marks[1]);
    c.pauseNoFade();
}

TEST_F(AudioPlaybackControllerMarkNavigation, SkipToANumberGoesToThatMarkAndOutsideTheMarksDoesNothing) {
    auto& c = makeWithMarks({5, 10});
    setConfig(QStringLiteral("markSelectionMode"), CVNMarkSelectionModeAutoPlay);
    seek(2);
    // Numbers count from 0, so with two marks 2 is the first one past the end. The playhead, the
    // selection and the player must stay as they were even though both flags are true.
    for (qint64 n : {qint64(2), qint64(-1), qint64(99)}) {
        c.skipToAudioMarkNumber(n, true, true);
        drainMain();
        EXPECT_DOUBLE_EQ(c.mediaItemCurrentPosition(), 2.0) << n;
        EXPECT_FALSE(c.audioMarkSelectedByUser()) << n;
        EXPECT_FALSE(player()->isPlaying()) << n;
    }
    // With both flags false the skip moves and selects but does not start the player, although the
    // config asks for auto play.
    c.skipToAudioMarkNumber(1, false, false);
    waitPosition(10);
    EXPECT_EQ(c.audioMarkSelectedByUser(), marks[1]);
    EXPECT_FALSE(player()->isPlaying());
    c.skipToAudioMarkNumber(0, true, true);
    EXPECT_TRUE(player()->isPlaying()) << "auto play";
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() >= 5.0 && c.isPlaying(); }));
    // The upper bound shows that playback began at the first mark: anything from 9 s on would be
    // too far for a start at 5 s.
    EXPECT_LT(c.mediaItemCurrentPosition(), 9.0);
    c.pauseNoFade();
}

TEST_F(AudioPlaybackControllerMarkNavigation, WithAutoLoopASkipLoopsTheMarksSection) {
    auto& c = makeWithMarks({5, 10, 20});
    c.setAutoSetupLoopBetweenMarks(true);
    ASSERT_TRUE(c.autoLoopEnabledAndThereAreMarks());
    int announced = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Counts announcements and ignores their content. Setting a section changes both loop ends,
    // yet the loop below allows one announcement for each skip.
    const auto token =
        center.addObserver(kAPCWillChangeProperties, apc, nullptr, [&](const platform::Notification&) { ++announced; });
    const struct {
        int mark;
        // A section runs from the chosen mark to the next one, or to the song's end after the
        // last. Mark 2 at 20 s therefore gives 20–40 s with no end mark. The order goes forward
        // and then back to the first mark, so each row has to replace the loop before it.
        double a, b;
        int endMark; // -1: the song's end
    } rows[] = {{1, 10, 20, 2}, {2, 20, 40, -1}, {0, 5, 10, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mark);
        const int before = announced;
        c.skipToAudioMark(marks[r.mark]);
        EXPECT_EQ(announced, before + 1);
        waitPosition(r.a);
        const MarkPtr endMark = r.endMark < 0 ? nullptr : marks[r.endMark];
        // The four values are tested as one condition, so a passing state between the old and the
        // new loop does not count.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] {
            return c.loopPositionA() == r.a && c.loopPositionB() == r.b && c.audioMarkForLoopA() == marks[r.mark] &&
                   c.audioMarkForLoopB() == endMark;
        })) << c.loopPositionA() << "-" << c.loopPositionB();
    }
    center.removeObserver(token);
}

TEST_F(AudioPlaybackControllerMarkNavigation, ArrowKeysInPlayNextModeWalkTheMarksListWhilePlaying) {
    auto& c = makeWithMarks({5, 10, 20});
    c.setMarkSelectionMode(CVNMarkSelectionModePlayNext);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.markSelectionMode() == CVNMarkSelectionModePlayNext; }));
    seek(2);
    {
        Playing playing(c);
        // The argument true stands for the arrow keys. With nothing queued the walk starts at the
        // first mark; previous from there wraps to the last. It moves the queue and the secondary
        // selection, not the playhead.
        c.skipToNextAudioMark(true);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkUpNext() == marks[0]; }));
        EXPECT_EQ(c.audioMarkSecondarySelect(), marks[0]);
        c.skipToPreviousAudioMark(true);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkUpNext() == marks[2]; })) << "wraps to the last";
        EXPECT_DOUBLE_EQ(c.mediaItemCurrentPosition(), 2.0);
        // The panel's buttons jump.
        c.skipToNextAudioMark(false);
        // The jump goes to the first mark after the playhead at 2 s, not to the queued one, and
        // leaves the queue alone.
        waitPosition(5);
        EXPECT_EQ(c.audioMarkUpNext(), marks[2]);
    }
    // Stopped, the arrow keys jump too.
    c.skipToNextAudioMark(true);
    waitPosition(10);
}

// ---- Display during playback and placement

struct AudioPlaybackControllerMarkDisplay : AudioPlaybackControllerMarkNavigation {};

TEST_F(AudioPlaybackControllerMarkDisplay, TheLeadInAndTheLeadOut) {
    auto& c = makeWithMarks({20, 30});
    setConfig(QStringLiteral("displayAudioMarksDuringPlayback"), true);
    // With 4 s of lead-in, the mark at 30 s is due from 26 s on, which is why the rows test 25.9
    // and 26.0.
    setConfig(QStringLiteral("displayAudioMarkLeadInTime"), 4.0);
    struct Row {
        // A display time of 0 means no limit. At 25.9 s the mark at 20 s is 5.9 s past: gone with
        // a limit of 2 s, still shown with 0.
        double displayTime, at;
        bool playing;
        int mark; // -1 for none
        // Time left until the mark and time since it; a leadOut of -1 means the row does not check
        // it.
        double leadIn, leadOut;
    } const rows[] = {
        {2, 25.9, true, -1, 0, 0},  // past the last mark's display time, before the lead-in
        {2, 26.0, true, 1, 4.0, 0}, // the lead-in starts
        {2, 29.0, true, 1, 1.0, 0},
        {2, 30.05, true, 1, 0, -1}, // at the mark
        {2, 21.0, true, 0, 0, 1.0}, // still shown after passing it
        {0, 25.9, true, 0, 0, 5.9}, // shown until the next lead-in
        {0, 25.0, false, -1, 0, 0}, // stopped: only a mark at the playhead
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "display " << r.displayTime << " at " << r.at);
        setConfig(QStringLiteral("displayAudioMarkDisplayTime"), r.displayTime);
        seek(r.at);
        std::optional<Playing> playing;
        if (r.playing)
            playing.emplace(c);
        // Both start at -1, so the call has to write 0 even when it returns no mark.
        double leadIn = -1, leadOut = -1;
        EXPECT_EQ(c.audioMarkToDisplayLeadInTime(&leadIn, &leadOut), r.mark < 0 ? nullptr : marks[r.mark]);
        EXPECT_NEAR(leadIn, r.leadIn, 1e-6);
        if (r.leadOut >= 0) {
            EXPECT_NEAR(leadOut, r.leadOut, 1e-6);
        }
    }
    setConfig(QStringLiteral("displayAudioMarksDuringPlayback"), false);
    // The place where the second mark was shown with 1 s of lead-in above; with the display
    // setting off nothing is returned. Null pointers are accepted for both times.
    seek(29.0);
    Playing playing(c);
    EXPECT_FALSE(c.audioMarkToDisplayLeadInTime(nullptr, nullptr));
}

TEST_F(AudioPlaybackControllerMarkDisplay, ALoopMarkAtAIsNotAnnouncedWhileLooping) {
    auto& c = makeWithMarks({5});
    const MarkPtr loopMark = controller->addAudioMarkToMediaItemLocalData(song, 10, 15.0);
    setConfig(QStringLiteral("displayAudioMarksDuringPlayback"), true);
    // Without a time limit the mark would still be shown at 10.5 s, so a null result there comes
    // from the loop and not from an expired display.
    setConfig(QStringLiteral("displayAudioMarkDisplayTime"), 0.0);
    editSong([](CVNMediaItemLocalData& s) { s.setLoopA(10, 15); });
    for (double at : {10.05, 10.5}) {
        for (bool looping : {true, false}) {
            SCOPED_TRACE(testing::Message() << "at " << at << (looping ? " looping" : ""));
            editSong([&](CVNMediaItemLocalData& s) { s.setLoopEnabledAsBool(looping); });
            ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopEnabled() == looping; }));
            seek(at);
            Playing playing(c);
            // While looping the answer is no mark at all, not the earlier one at 5 s. The same
            // places with the loop off show the loop mark, so the loop setting makes the
            // difference.
            EXPECT_EQ(c.audioMarkToDisplayLeadInTime(nullptr, nullptr), looping ? nullptr : loopMark);
        }
    }
}

TEST_F(AudioPlaybackControllerMarkDisplay, LabelTextsAndHowLongTheyStay) {
    auto& c = makeWithMarks({5, 10});
    setConfig(QStringLiteral("displayAudioMarksDuringPlayback"), true);
    QString automatic;
    cvnPerformBlockAndWait(song, [&] {
        marks[0]->setLabel(QStringLiteral("Chorus"));
        marks[1]->setShortLabel(QStringLiteral("V"));
        // Taken from the mark itself, so the test does not fix the wording of the generated label.
        // It must not be empty, or the combined text below would prove nothing.
        automatic = marks[1]->audioMarkLabel();
    });
    editSong([](CVNMediaItemLocalData& s) { s.setLoopA(20, 25); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopPositionA() == 20 && c.loopPositionB() == 25; }));
    ASSERT_FALSE(automatic.isEmpty());

    double duration = 0;
    EXPECT_EQ(c.audioMarkLabelTextFromAudioMark(marks[0], 0, &duration), QStringLiteral("Chorus"));
    EXPECT_EQ(duration, 2.0);
    EXPECT_EQ(c.audioMarkLabelTextFromAudioMark(marks[1], 0, &duration), QStringLiteral("V - ") + automatic);
    // The lead-in goes on a second line in whole seconds: 2.6 is shown as 3.
    EXPECT_EQ(c.audioMarkLabelTextFromAudioMark(marks[0], 2.6, &duration), QStringLiteral("Chorus\nLead-In: 3"));

    struct Row {
        // Places without a mark. 39.95 and 20.05 show that a distance of 0.05 s still counts as
        // being at the song's end or the loop's start; 20 with the controls hidden and 12 give no
        // text.
        double at;
        bool showingLoop;
        const char* text;
    } const rows[] = {
        {0, true, "Start of Song"}, {39.95, true, "End of Song"}, {20.05, true, "Start of Loop"},
        {25, true, "End of Loop"},  {20, false, ""},           {12, true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.at);
        c.setShowingLoopControls(r.showingLoop);
        seek(r.at);
        // A lead-in of 3 is passed on purpose: without a mark it must not add a lead-in line.
        EXPECT_EQ(c.audioMarkLabelTextFromAudioMark(nullptr, 3, &duration), QString::fromLatin1(r.text));
    }
    Playing playing(c);
    EXPECT_EQ(c.audioMarkLabelTextFromAudioMark(nullptr, 0, &duration), QString()) << "no loop texts while playing";
    EXPECT_EQ(duration, 1.0);
    // While playing, the call without a mark asked for 1 s; with mark navigation on, a mark's
    // label gets the full 2 s, as it does when stopped.
    c.setNavigatingMarks(true);
    c.audioMarkLabelTextFromAudioMark(marks[0], 0, &duration);
    EXPECT_EQ(duration, 2.0);
    c.setNavigatingMarks(false);
}

TEST_F(AudioPlaybackControllerMarkDisplay, PlacementOffsetFollowsThePlaybackSpeed) {
    auto& c = makeWithMarks({});
    EXPECT_DOUBLE_EQ(c.offsetForMarkPlacementDuringPlayback(), 0.05);
    EXPECT_DOUBLE_EQ(c.offsetTimeForMarkPlacement(10), 10) << "no offset while stopped";
    c.play();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying() && player()->isPlaying(); }));
    const struct {
        // The factor is how much longer the output lasts than the song, so half speed gives 2. The
        // offset is divided by it: 0.05 / 2 puts a mark asked for at 10 s at 10.025 s.
        float tempo, factor;
        double placed;
    } rows[] = {{0, 1, 10.05}, {-50, 2, 10.025}};
    for (const auto& r : rows) {
        c.setTempoChange(r.tempo);
        // The tempo reaches the player with a delay, and the offset depends on the player's
        // factor, so it is waited for. Exact comparison works because 1 and 2 have exact float
        // values.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->outputTempoFactor() == r.factor; }))
            << player()->outputTempoFactor();
        EXPECT_NEAR(c.offsetTimeForMarkPlacement(10), r.placed, 1e-6) << r.tempo;
    }
    c.pauseNoFade();

    c.setOffsetForMarkPlacementDuringPlayback(0.1);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(kAPCOffsetForMarkPlacementDuringPlaybackDefaultsKey), 0.1);
    // Makes a second controller, which has to read the stored offset back. It is checked through
    // apc, which now refers to the new one.
    make();
    EXPECT_DOUBLE_EQ(apc->offsetForMarkPlacementDuringPlayback(), 0.1);
}

TEST_F(AudioPlaybackControllerMarkDisplay, AMarkAddedWhileStoppedIsSelectedAndWhilePlayingIsNot) {
    auto& c = makeWithMarks({5});
    const MarkPtr added = c.addAudioMarkAtTime(12);
    ASSERT_TRUE(added);
    EXPECT_DOUBLE_EQ(timeOf(added), 12);
    EXPECT_EQ(c.audioMarkSelectedByUser(), added);

    seek(7);
    {
        Playing playing(c);
        const MarkPtr before = c.audioMarkSelectedByUser();
        const MarkPtr atPlayhead = c.addAudioMarkAsLoopMark(false);
        ASSERT_TRUE(atPlayhead);
        // With false the call places a mark at the playhead: 7 s plus the default offset of 0.05
        // s. The tolerance matches seek(), which accepts a playhead up to 0.001 s away.
        EXPECT_NEAR(timeOf(atPlayhead), 7.05, 1e-3);
        EXPECT_EQ(c.audioMarkSelectedByUser(), before);
    }

    editSong([](CVNMediaItemLocalData& s) { s.setLoopA(14, 18.5); });
    // The loop mark takes its span from the loop, so the controller must have the new positions
    // before the call.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopPositionA() == 14 && c.loopPositionB() == 18.5; }));
    const MarkPtr loop = c.addAudioMarkAsLoopMark(true);
    ASSERT_TRUE(loop);
    cvnPerformBlockAndWait(loop, [&] {
        EXPECT_EQ(loop->type(), int(CVNAudioMarkTypeLoop));
        EXPECT_DOUBLE_EQ(loop->timeAsInterval(), 14);
        EXPECT_DOUBLE_EQ(loop->loopTimeAsInterval(), 18.5);
    });
    EXPECT_EQ(c.audioMarkSelectedByUser(), loop);

    c.deleteAudioMark(loop);
    qsizetype count = 0;
    cvnPerformBlockAndWait(song, [&] { count = song->audioMarks().size(); });
    // Four marks existed, at 5, 12, about 7.05 and 14 s; deleting the loop mark leaves three.
    EXPECT_EQ(count, 3);
}

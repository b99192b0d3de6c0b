// The current song's sorted marks, the marks list rows, the selection following the current mark, the secondary
// selection with its hide timer, and the delete target.

#include "PlaybackFixture.h"

#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "audio/scheduling/CVNAudioPlaybackMark.h"
#include "model/CVNAudioMark.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "utilities/CVNKVOManager.h"

#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

using MarkPtr = std::shared_ptr<CVNAudioMark>;

// Counts the announcements of one key.
struct Counter : platform::Object {
    int changes = 0;
};

QList<MarkPtr> marksOf(const QVariantList& list) {
    QList<MarkPtr> marks;
    for (const QVariant& v : list)
        marks.append(std::dynamic_pointer_cast<CVNAudioMark>(v.value<platform::ObjectPtr>()));
    return marks;
}

} // namespace

struct AudioPlaybackControllerMarks : PlaybackFixture {
    SongPtr song;
    QList<MarkPtr> marks;
    CVNKVOManager kvos;

    void TearDown() override {
        kvos.removeAllKvos();
        AudioPlaybackController::setAudioMarkProxyArrayBuilder({});
        PlaybackFixture::TearDown();
    }

    // A current song with marks at the given times, listed in the controller.
    AudioPlaybackController& current(const QList<double>& times) {
        song = addSong(QStringLiteral("Tone"), 6.0);
        for (double t : times)
            marks.append(controller->addAudioMarkToMediaItemLocalData(song, t, QVariant()));
        auto& c = make();
        c.setCurrentItemLocalData(song);
        EXPECT_TRUE(vtest::runMainLoopUntil(
            [&] { return c.currentItemLocalData() == song && c.sortedAudioMarkArray().size() == times.size(); }));
        drainMain();
        return c;
    }
    std::shared_ptr<Counter> count(const QString& key) {
        auto counter = std::make_shared<Counter>();
        kvos.addKvoWithObject(apc, counter, key, 0,
                              [counter](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                                        const platform::KeyValueChange&) { ++counter->changes; });
        return counter;
    }
    void inSong(const std::function<void()>& block) {
        cvnPerformBlockAndWait(song, block);
        drainMain();
    }
    void moveTo(double seconds) {
        apc->setMediaItemCurrentPositionAndStopScrubbing(seconds);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return std::fabs(apc->mediaItemCurrentPosition() - seconds) < 1e-3; }));
    }
};

TEST_F(AudioPlaybackControllerMarks, AMarkMovedPastItsNeighbourMovesInTheListWithOneChange) {
    auto& c = current({1.0, 2.0, 3.0});
    const MarkPtr a = marks[0], b = marks[1], d = marks[2];
    ASSERT_EQ(marksOf(c.sortedAudioMarkArray()), (QList<MarkPtr>{a, b, d}));
    EXPECT_EQ(marksOf(c.sortedAudioMarkProxyArray()), (QList<MarkPtr>{a, b, d})) << "the plain rows are the marks";
    const auto published = count(QStringLiteral("sortedAudioMarkArray"));
    const auto rows = count(QStringLiteral("sortedAudioMarkProxyArray"));

    // The engine's wrapper of the mark repairs the order and reports the old place.
    inSong([&] { a->setTimeAsInterval(2.5); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return marksOf(c.sortedAudioMarkArray()) == QList<MarkPtr>{b, a, d}; }));
    drainMain();
    EXPECT_EQ(c.currentItemSortedAudioMarkArray(), (QList<MarkPtr>{b, a, d}));
    EXPECT_EQ(published->changes, 1);
    EXPECT_EQ(rows->changes, 1);
    EXPECT_EQ(marksOf(c.sortedAudioMarkProxyArray()), (QList<MarkPtr>{b, a, d}));

    // A report without the old place rebuilds from the record: here the engine no longer follows the song, so
    // only the report tells of the change.
    c.engine()->setMild(nullptr);
    inSong([&] { d->setTimeAsInterval(0.5); });
    EXPECT_EQ(marksOf(c.sortedAudioMarkArray()), (QList<MarkPtr>{b, a, d}));
    platform::NotificationCenter::defaultCenter().post(kCVNAudioMarkIndexChangeNotificationName, d);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return marksOf(c.sortedAudioMarkArray()) == QList<MarkPtr>{d, b, a}; }));
    EXPECT_EQ(published->changes, 2);

    // A report of a place the mark does not hold in the list also rebuilds (here: nothing changed, so no change).
    platform::NotificationCenter::defaultCenter().post(kCVNAudioMarkIndexChangeNotificationName, d,
                                                       {{QStringLiteral("sortedIndex"), 3}});
    drainMain();
    EXPECT_EQ(marksOf(c.sortedAudioMarkArray()), (QList<MarkPtr>{d, b, a}));
    EXPECT_EQ(published->changes, 2);

    // The mark moves to the end unreported, and the report names a wrong old place (b's): moving the entry found
    // there would give d, a, b, and ignoring the report would keep d first; only a rebuild gives the record's order.
    inSong([&] { d->setTimeAsInterval(2.9); });
    EXPECT_EQ(marksOf(c.sortedAudioMarkArray()), (QList<MarkPtr>{d, b, a}));
    platform::NotificationCenter::defaultCenter().post(kCVNAudioMarkIndexChangeNotificationName, d,
                                                       {{QStringLiteral("sortedIndex"), 2}});
    ASSERT_TRUE(vtest::runMainLoopUntil([&] {
        return marksOf(c.sortedAudioMarkArray()) == QList<MarkPtr>{b, a, d};
    })) << marksOf(c.sortedAudioMarkArray()).size();
    EXPECT_EQ(c.currentItemSortedAudioMarkArray(), (QList<MarkPtr>{b, a, d}));
    EXPECT_EQ(published->changes, 3);
}

TEST_F(AudioPlaybackControllerMarks, TheSelectionFollowsTheCurrentMarkUnlessNearOrDragged) {
    auto& c = current({1.0, 1.5, 2.0});
    const MarkPtr a = marks[0], near = marks[1], far = marks[2];
    // The store places no two marks this close; moved there, it keeps its place in the list.
    inSong([&] { near->setTimeAsInterval(1.05); });
    struct Case {
        const char* name;
        MarkPtr current;
        bool dragged;
        MarkPtr selection;
        bool byUser;
    };
    const Case cases[] = {
        {"within 0.1 s the user's choice stays", near, false, a, true},
        {"further away the selection follows", far, false, far, false},
        {"a dragged selection stays", far, true, a, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.setAudioMarkCurrent(nullptr);
        c.setAudioMarkSelectedByUser(a);
        ASSERT_EQ(c.audioMarkSelectedByUser(), a);
        inSong([&] { a->setUserTouching(k.dragged); });
        c.setAudioMarkCurrent(k.current);
        EXPECT_EQ(c.audioMarkSelectedByUser(), k.selection);
        EXPECT_EQ(c.audioMarkSelectedByUserSetByUser(), k.byUser);
        inSong([&] { a->setUserTouching(false); });
    }
    // A selection that only followed moves on with the current mark, even to a mark right beside it.
    c.setAudioMarkCurrent(nullptr);
    c.setAudioMarkCurrent(a);
    ASSERT_EQ(c.audioMarkSelectedByUser(), a);
    c.setAudioMarkCurrent(near);
    EXPECT_EQ(c.audioMarkSelectedByUser(), near);
    EXPECT_FALSE(c.audioMarkSelectedByUserSetByUser());
}

TEST_F(AudioPlaybackControllerMarks, TheSecondarySelectionStepsThroughTheMarksAndWraps) {
    auto& c = current({1.0, 2.0, 3.0});
    const MarkPtr a = marks[0], b = marks[1], d = marks[2];
    EXPECT_TRUE(c.autoSelectOnSecondaryMarkNavigation()) << "registered as on";
    c.setAutoSelectOnSecondaryMarkNavigation(false);
    EXPECT_FALSE(defaults.boolForKey(kAPCAutoSelectOnSecondaryMarkNavigationDefaultsKey));

    struct Case {
        const char* name;
        MarkPtr selected, from;
        bool next;
        MarkPtr to;
    };
    const Case cases[] = {
        {"next", nullptr, a, true, b},
        {"next after the last wraps to the first", nullptr, d, true, a},
        {"previous before the first wraps to the last", nullptr, a, false, d},
        {"without one it starts from the selection", b, nullptr, false, a},
        {"without either, next is the first", nullptr, nullptr, true, a},
        {"without either, previous is the last", nullptr, nullptr, false, d},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.setAudioMarkSelectedByUser(k.selected);
        c.setAudioMarkSecondarySelect(k.from);
        k.next ? c.audioMarkSecondarySelectNext() : c.audioMarkSecondarySelectPrev();
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkSecondarySelect() == k.to; }));
    }
}

TEST_F(AudioPlaybackControllerMarks, TheSecondarySelectionShowsForFiveSecondsAndHidesHalfASecondAfterClearing) {
    appkit::VirtualClockScope clock;
    auto& c = current({1.0, 2.0});
    c.setAutoSelectOnSecondaryMarkNavigation(false);
    ASSERT_TRUE(c.audioMarkSecondarySelectHide());
    struct Step {
        const char* name;
        int choose; // index of the mark to choose, -1 to clear, -2 to leave it
        double wait;
        bool hidden;
    };
    const Step steps[] = {
        {"chosen: shown at once", 0, 0.0, false}, {"still shown", -2, 4.9, false},
        {"hidden after 5 s", -2, 0.2, true},      {"chosen again: shown", 1, 3.0, false},
        {"a new choice restarts", 0, 4.9, false}, {"hidden 5 s after the last", -2, 0.2, true},
        {"chosen", 1, 1.0, false},                {"cleared: shown a moment", -1, 0.4, false},
        {"then hidden", -2, 0.2, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.choose >= 0)
            c.setAudioMarkSecondarySelect(marks[s.choose]);
        else if (s.choose == -1)
            c.setAudioMarkSecondarySelect(nullptr);
        clock.advance(s.wait);
        EXPECT_EQ(c.audioMarkSecondarySelectHide(), s.hidden);
    }
    EXPECT_FALSE(c.audioMarkSecondarySelectHideTimerRunning());
}

TEST_F(AudioPlaybackControllerMarks, TheDeleteTargetIsTheMarkAtThePlayhead) {
    auto& c = current({1.0, 2.0, 3.0, 4.0});
    const MarkPtr selected = marks[0], nonLoop = marks[1], atTime = marks[2], loop = marks[3];
    inSong([&] {
        loop->setType(CVNAudioMarkTypeLoop);
        loop->setLoopTimeAsInterval(5.0);
    });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->status() == CVNAudioPlayerStatusReady; }));
    struct Case {
        const char* name;
        double position;
        MarkPtr dragged;
        MarkPtr target;
    };
    const Case cases[] = {
        {"away from all three", 2.5, nullptr, nullptr},
        {"at the selection", 1.05, nullptr, selected},
        {"at the current non-loop mark", 1.95, nullptr, nonLoop},
        {"at the current-time mark", 3.05, nullptr, atTime},
        {"away, but the current-time mark is dragged", 2.5, atTime, atTime},
        {"a loop mark is never the target", 4.0, nullptr, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        moveTo(k.position);
        if (k.dragged)
            inSong([&] { k.dragged->setUserTouching(true); });
        c.setAudioMarkSelectedByUser(k.position == 4.0 ? loop : selected);
        c.setAudioMarkCurrentNonLoop(nonLoop);
        c.setAudioMarkForCurrentTime(k.position == 4.0 ? loop : atTime);
        c.updateCanDeleteAudioMark();
        EXPECT_EQ(c.canDeleteMark(), k.target);
        double time = -1;
        int type = -1;
        EXPECT_EQ(c.currentMarkMustBeNonLoopMark(true, &time, &type), k.target);
        EXPECT_DOUBLE_EQ(time, k.target ? k.target->timeAsInterval() : 0.0);
        EXPECT_EQ(type, k.target ? k.target->type() : 0);
        if (k.dragged)
            inSong([&] { k.dragged->setUserTouching(false); });
    }
    // The loop delete target follows the current loop mark.
    c.setAudioMarkCurrentLoop(loop);
    EXPECT_EQ(c.canDeleteLoopMark(), loop);
    c.setAudioMarkCurrentLoop(nullptr);
    EXPECT_FALSE(c.canDeleteLoopMark());
}

TEST_F(AudioPlaybackControllerMarks, TheRowsStartWithTheMorphcueSetWhileMorphcueIsOn) {
    auto& c = current({1.0, 2.0});
    const auto params = c.morphcuePlaybackParams();
    ASSERT_TRUE(params);
    const QVariantList plain = c.sortedAudioMarkArray();
    const QVariant first = QVariant::fromValue(platform::ObjectPtr(params));
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        inSong([&] { song->setValueForKey(on, QStringLiteral("morphcueEnabled")); });
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.morphcue() == on; }));
        const auto rows = count(QStringLiteral("sortedAudioMarkProxyArray"));
        c.updateSortedAudioMarkProxyArray();
        c.updateSortedAudioMarkProxyArray();
        const QVariantList expected = on ? QVariantList{first} + plain : plain;
        ASSERT_EQ(c.sortedAudioMarkProxyArray().size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            EXPECT_EQ(c.sortedAudioMarkProxyArray()[i].value<platform::ObjectPtr>(), expected[i].value<platform::ObjectPtr>());
        EXPECT_LE(rows->changes, 1) << "equal rows are not announced again";
        kvos.removeAllKvos();
    }

    // An installed row model gets the set, the marks and the rows in place, and its rows are published.
    QVariantList given;
    AudioPlaybackController::setAudioMarkProxyArrayBuilder(
        [&](const AudioPlaybackController::ParamsPtr& set, const QVariantList& sorted, const QVariantList& current) {
            given = {QVariant(bool(set)), int(sorted.size()), int(current.size())};
            return QVariantList{QStringLiteral("row")};
        });
    c.updateSortedAudioMarkProxyArray();
    EXPECT_EQ(given, (QVariantList{false, 2, 2}));
    EXPECT_EQ(c.sortedAudioMarkProxyArray(), (QVariantList{QStringLiteral("row")}));
}

TEST_F(AudioPlaybackControllerMarks, WithAutoSelectOnMovingTheSecondarySelectionSkipsToTheMark) {
    auto& c = current({1.0, 2.0});
    const MarkPtr a = marks[0];
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        c.setAutoSelectOnSecondaryMarkNavigation(on);
        c.setAudioMarkSelectedByUser(nullptr);
        c.setAudioMarkSecondarySelect(nullptr);
        c.audioMarkSecondarySelectNext();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkSecondarySelect() == a || c.audioMarkSelectedByUser() == a; }));
        drainMain();
        // The skip selects the mark for the user, which ends the secondary selection.
        EXPECT_EQ(c.audioMarkSelectedByUser(), on ? a : nullptr);
        EXPECT_EQ(c.audioMarkSecondarySelect(), on ? nullptr : a);
        // Only the skip moves the playhead on from the start.
        if (on)
            EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() > 0.95; }));
        else
            EXPECT_EQ(c.mediaItemCurrentPosition(), 0.0);
        c.pauseNoFade();
    }
}

// The engine's marks reach the controller with their values: stopped on a mark's stretch, that mark is current
// and the selection follows it.
TEST_F(AudioPlaybackControllerMarks, TheEnginesCurrentMarkBecomesTheControllersAndTheSelectionFollows) {
    auto& c = current({1.0, 3.0});
    moveTo(3.5);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkCurrent() == marks[1]; }));
    EXPECT_EQ(c.audioMarkForCurrentTime(), marks[1]);
    EXPECT_EQ(c.audioMarkCurrentNonLoop(), marks[1]);
    EXPECT_EQ(c.audioMarkSelectedByUser(), marks[1]);
    moveTo(1.5);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkCurrent() == marks[0]; }));
    EXPECT_EQ(c.audioMarkSelectedByUser(), marks[0]);
}

// "Previous" restarts the song once 3 s of audible audio have played: a skip region placed at the song's start
// moves that point, and the controller follows without waiting for the playhead to move.
TEST_F(AudioPlaybackControllerMarks, APreviousSongThresholdMovedByASkipRegionIsFollowed) {
    auto& c = current({4.0});
    moveTo(3.5);
    c.updateNextPreviousItemExists();
    ASSERT_TRUE(c.previousItemIsStartOfTrack());
    const MarkPtr skip = controller->addAudioMarkToMediaItemLocalData(song, 0.0, QVariant());
    ASSERT_TRUE(skip);
    inSong([&] { skip->setType(CVNAudioMarkTypeSkip); });
    // The audible start is now 4 s, so 3.5 s lies before the threshold of 7 s.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.engine()->prevSongThresholdTime() > 6.9; }));
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !c.previousItemIsStartOfTrack(); }));
}

// A skip to a mark deleted meanwhile changes nothing; without a current song nothing of the previous song's
// range is left to skip to.
TEST_F(AudioPlaybackControllerMarks, NothingIsSkippedToThatIsGone) {
    auto& c = current({1.0, 3.0});
    moveTo(2.0);
    c.setAudioMarkSelectedByUser(marks[0]);
    const MarkPtr gone = marks[1];
    controller->deleteAudioMark(gone);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.sortedAudioMarkArray().size() == 1; }));
    drainMain();
    c.skipToAudioMark(gone);
    drainMain();
    EXPECT_EQ(c.audioMarkSelectedByUser(), marks[0]);
    EXPECT_NE(c.canDeleteMark(), gone);
    EXPECT_NEAR(c.mediaItemCurrentPosition(), 2.0, 1e-3);

    c.setCurrentItemLocalData(nullptr);
    drainMain();
    EXPECT_EQ(c.playbackEndTime(), 0.0);
    EXPECT_EQ(c.loopPositionB(), 0.0);
    EXPECT_FALSE(c.canSkipToNextMark());
    c.skipToNextAudioMark(false);
    drainMain();
    EXPECT_EQ(c.mediaItemCurrentPosition(), 0.0);
}

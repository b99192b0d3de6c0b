// Loop A/B on a current song of a real store: the writes and their mirrors, the loop commands and their limits,
// the adjacent mark times, and the auto loop between marks with its alert.

#include "PlaybackFixture.h"

#include "model/CVNAudioMark.h"
#include "store/CVNMediaController.h"
#include "store/CVNStoreServices.h"
#include "utilities/CVNKVOManager.h"

#include <gtest/gtest.h>

#include <QPair>
#include <cmath>
#include <functional>
#include <limits>

using namespace vtest::playback;

namespace {

// Loop positions are compared this closely so that a nudge of 0.0058 s shows clearly. The playhead
// is compared to a millisecond instead.
constexpr double kTolerance = 1e-5;

using C = AudioPlaybackController;

// Answers nothing until the test says which button was chosen.
struct ScriptedPresenter : CVNStoreAlertPresenter {
    struct Shown {
        QString title, message;
        QStringList buttons;
    };
    // Alerts are collected and not replaced, so a test can count how often one was shown as well
    // as read its text.
    QList<Shown> shown;
    Completion pending;
    void showAlert(const QString& title, const QString& message, const QStringList& buttons,
                   Completion completion) override {
        shown.append({title, message, buttons});
        pending = std::move(completion);
    }
    void choose(int button) {
        // The completion is taken out of `pending` before it runs, so an alert that it might show
        // in turn would not be wiped. Choosing with nothing pending does nothing, which the reset
        // test relies on in its rows without an alert.
        if (auto completion = std::exchange(pending, nullptr))
            completion(button);
    }
};

} // namespace

struct AudioPlaybackControllerLoop : PlaybackFixture {
    SongPtr song;

    // A current song of the given length, its range 0 … seconds, its loop over the whole range.
    AudioPlaybackController& withSong(double seconds = 20.0) {
        auto& c = make();
        song = addSong(QStringLiteral("Loop"), seconds);
        // The range goes in before the loop, whose ends are held within it. All of it is written
        // before the song becomes current, so the controller's first mirrors already show these
        // values.
        cvnPerformBlockAndWait(song, [&] {
            song->setPlaybackStartTime(0.0);
            song->setPlaybackEndTime(seconds);
            song->setLoopA(0.0, seconds);
        });
        c.setCurrentItemLocalData(song);
        // The mirrors and the player get ready independently, so both are waited for. This is an
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] {
            return c.currentItemLocalData() == song && std::fabs(c.playbackEndTime() - seconds) < kTolerance &&
                   std::fabs(c.loopPositionB() - seconds) < kTolerance &&
                   player()->status() == CVNAudioPlayerStatusReady;
        }));
        drainMain();
        return c;
    }
    // Marks made by the store, as the marks list adds them; the loop rules see them once published.
    QList<std::shared_ptr<CVNAudioMark>> marks(const QList<QPair<double, QVariant>>& times) {
        // The marks are returned in the order given, not sorted by time, so a test can refer to
        // them by their place in its own list.
        QList<std::shared_ptr<CVNAudioMark>> made;
        // An empty second value makes a position mark; a number makes a loop mark that ends at
        // that time.
        for (const auto& [time, loopEnd] : times)
            made.append(controller->addAudioMarkToMediaItemLocalData(song, time, loopEnd));
        // The wait compares the controller's whole list with the marks made here, so it works once
        // per song: with marks from an earlier call the sizes would not match.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return apc->sortedAudioMarkArray().size() == made.size(); }));
        drainMain();
        // Both updates are asked for directly, so that the auto loop state and the limits are
        // worked out from the complete list before the test uses them.
        apc->updateAutoLoopEnabled();
        apc->updateLoopAdjustProperties();
        return made;
    }
    void seek(double seconds) {
        apc->setMediaItemCurrentPositionAndStopScrubbing(seconds);
        ASSERT_TRUE(
            vtest::runMainLoopUntil([&] { return std::fabs(apc->mediaItemCurrentPosition() - seconds) < 1e-3; }));
    }
    // Sets the record's loop and waits for the controller to mirror it.
    void loop(double a, double b) {
        cvnPerformBlockAndWait(song, [&] { song->setLoopA(a, b); });
        ASSERT_TRUE(waitLoop(a, b)) << a << " … " << b;
    }
    // Returns at once when the loop is already at the place asked for. To prove that a command
    // moved nothing, drain the main queue first, or a change still on its way is missed.
    bool waitLoop(double a, double b) {
        return vtest::runMainLoopUntil([&] {
            return std::fabs(apc->loopPositionA() - a) < kTolerance && std::fabs(apc->loopPositionB() - b) < kTolerance;
        });
    }
    double recordA() {
        double a = 0;
        cvnPerformBlockAndWait(song, [&] { a = song->loopPositionATimeInterval(); });
        return a;
    }
    double recordB() {
        double b = 0;
        cvnPerformBlockAndWait(song, [&] { b = song->loopPositionBTimeInterval(); });
        return b;
    }
};

TEST_F(AudioPlaybackControllerLoop, WritesReachTheRecordAndComeBackAsMirrors) {
    auto& c = withSong(20.0);
    struct Row {
        const char* name;
        std::function<void()> write;
        std::function<bool()> mirrored;
    };
    // The rows run in order on one song and build on each other. B is held at 20 when 35 is asked
    // for, and A at 0 when -4 is. The range rows come last because they narrow those limits to the
    // 2 and 15 checked at the end.
    const Row rows[] = {
        {"A", [&] { c.setLoopPositionA(3.0); }, [&] { return std::fabs(c.loopPositionA() - 3.0) < kTolerance; }},
        {"B", [&] { c.setLoopPositionB(9.0); }, [&] { return std::fabs(c.loopPositionB() - 9.0) < kTolerance; }},
        {"A below the minimum", [&] { c.setLoopPositionA(-4.0); }, [&] { return c.loopPositionA() == 0.0; }},
        {"B above the maximum", [&] { c.setLoopPositionB(35.0); },
         [&] { return std::fabs(c.loopPositionB() - 20.0) < kTolerance; }},
        {"enabled", [&] { c.setLoopEnabled(true); }, [&] { return c.loopEnabled(); }},
        {"type", [&] { c.setLoopType(2); }, [&] { return c.loopType() == 2; }},
        {"delay type", [&] { c.setLoopDelayType(2); }, [&] { return c.loopDelayType() == 2; }},
        {"delay seconds", [&] { c.setLoopDelaySeconds(1.5); },
         [&] { return std::fabs(c.loopDelaySeconds() - 1.5) < kTolerance; }},
        {"range end", [&] { c.setPlaybackEndTime(15.0); },
         [&] { return std::fabs(c.playbackEndTime() - 15.0) < kTolerance; }},
        {"range start", [&] { c.setPlaybackStartTime(2.0); },
         [&] { return std::fabs(c.playbackStartTime() - 2.0) < kTolerance; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.write();
        EXPECT_TRUE(vtest::runMainLoopUntil(row.mirrored));
    }
    EXPECT_NEAR(c.loopPositionAMinimum(), 2.0, kTolerance) << "the limits follow the range";
    EXPECT_NEAR(c.loopPositionBMaximum(), 15.0, kTolerance);
}

TEST_F(AudioPlaybackControllerLoop, BoundHandlesWriteThePositionsByKeyAndNonNumbersAreIgnored) {
    auto& c = withSong(20.0);
    struct Row {
        const char* key;
        QVariant value;
        std::function<bool()> mirrored;
    };
    const Row rows[] = {
        {"loopPositionA", 4.0, [&] { return std::fabs(c.loopPositionA() - 4.0) < kTolerance; }},
        {"loopPositionB", 11.0, [&] { return std::fabs(c.loopPositionB() - 11.0) < kTolerance; }},
        {"loopEnabled", true, [&] { return c.loopEnabled(); }},
        {"mediaItemCurrentPosition", 6.5, [&] { return std::fabs(c.mediaItemCurrentPosition() - 6.5) < 1e-3; }},
        {"mediaItemPrevStartPosition", 2.5, [&] { return std::fabs(c.mediaItemPrevStartPosition() - 2.5) < 1e-3; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // The write by key returns true here and also for the NaN and infinity below: the return
        // value says the key was taken, not that anything moved.
        EXPECT_TRUE(c.setValueForKey(row.value, QString::fromLatin1(row.key)));
        EXPECT_TRUE(vtest::runMainLoopUntil(row.mirrored));
    }
    // A value that is no number moves nothing.
    EXPECT_TRUE(c.setValueForKey(std::numeric_limits<double>::quiet_NaN(), QStringLiteral("loopPositionA")));
    EXPECT_TRUE(c.setValueForKey(std::numeric_limits<double>::infinity(), QStringLiteral("mediaItemCurrentPosition")));
    // An ignored write gives nothing to wait for. Draining gives a wrong one the chance to arrive
    // before the old positions are checked.
    drainMain();
    EXPECT_NEAR(c.loopPositionA(), 4.0, kTolerance);
    EXPECT_NEAR(c.mediaItemCurrentPosition(), 6.5, 1e-3);
}

TEST_F(AudioPlaybackControllerLoop, CommandsMoveAndResizeTheLoopWithinTheirLimits) {
    auto& c = withSong(20.0);
    marks({{5.0, {}}, {10.0, {}}, {15.0, {}}});
    // `a` and `b` are the loop before the command and the expected pair is the loop after it. Each
    // row sets its own start, so the rows do not depend on each other.
    struct Row {
        const char* name;
        double a, b;
        void (*command)(C&);
        double expectA, expectB;
    };
    // Doubling is refused when the result does not fit: 4 to 12.1 would end at 20.2. Setting a
    // length is cut to the range instead, so 4 with length 30 ends at 20. A shift moves by the
    // loop's own length and keeps it at the edge: 1 to 4 would go to -2 and stops at 0 to 3.
    // Shifting to a mark puts A on it and carries B along, but 11 to 18 stays, since 15 + 7 is
    // past 20.
    const Row rows[] = {
        {"halve at exactly 2 s does nothing", 4, 6, [](C& c) { c.loopHalfLength(); }, 4, 6},
        {"halve at 2.01 s", 4, 6.01, [](C& c) { c.loopHalfLength(); }, 4, 5.005},
        {"double", 4, 8, [](C& c) { c.loopDoubleLength(); }, 4, 12},
        {"double up to the maximum", 4, 12, [](C& c) { c.loopDoubleLength(); }, 4, 20},
        {"double past the maximum does nothing", 4, 12.1, [](C& c) { c.loopDoubleLength(); }, 4, 12.1},
        {"set length", 4, 8, [](C& c) { c.loopSetLength(3); }, 4, 7},
        {"set length past the maximum", 4, 8, [](C& c) { c.loopSetLength(30); }, 4, 20},
        {"nudge right", 4, 8, [](C& c) { c.loopNudgeRight(); }, 4.0058, 8.0058},
        {"nudge right at the maximum", 16, 20, [](C& c) { c.loopNudgeRight(); }, 16, 20},
        {"nudge left", 4, 8, [](C& c) { c.loopNudgeLeft(); }, 3.9942, 7.9942},
        {"nudge left at the minimum", 0, 4, [](C& c) { c.loopNudgeLeft(); }, 0, 4},
        {"shift left", 6, 8, [](C& c) { c.shiftLoopLeft(); }, 4, 6},
        {"shift left stops at the minimum", 1, 4, [](C& c) { c.shiftLoopLeft(); }, 0, 3},
        {"shift right", 6, 8, [](C& c) { c.shiftLoopRight(); }, 8, 10},
        {"shift right stops at the maximum", 14, 18, [](C& c) { c.shiftLoopRight(); }, 16, 20},
        {"set position", 4, 8, [](C& c) { c.loopSetPosition(11); }, 11, 15},
        {"A to the previous mark", 6, 12, [](C& c) { c.moveLoopAToPreviousMark(); }, 5, 12},
        {"A to the next mark", 6, 12, [](C& c) { c.moveLoopAToNextMark(); }, 10, 12},
        {"B to the previous mark", 6, 12, [](C& c) { c.moveLoopBToPreviousMark(); }, 6, 10},
        {"B to the next mark", 6, 12, [](C& c) { c.moveLoopBToNextMark(); }, 6, 15},
        {"B to the previous mark without a mark inside", 11, 14, [](C& c) { c.moveLoopBToPreviousMark(); }, 11, 14},
        {"shift to the previous mark", 6, 12, [](C& c) { c.shiftLoopToPreviousMark(); }, 5, 11},
        {"shift to the next mark", 6, 12, [](C& c) { c.shiftLoopToNextMark(); }, 10, 16},
        {"shift to the next mark past the end does nothing", 11, 18, [](C& c) { c.shiftLoopToNextMark(); }, 11, 18},
        {"reset", 6, 12, [](C& c) { c.loopXButtonAction(); }, 0, 20},
        {"reset A", 6, 12, [](C& c) { c.loopAResetAction(); }, 0, 12},
        {"reset B", 6, 12, [](C& c) { c.loopBResetAction(); }, 6, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        loop(row.a, row.b);
        row.command(c);
        // For the rows that change nothing the wait below is met at once, so anything the command
        // queued has to run first.
        drainMain();
        EXPECT_TRUE(waitLoop(row.expectA, row.expectB)) << c.loopPositionA() << " … " << c.loopPositionB();
    }
}

TEST_F(AudioPlaybackControllerLoop, AStoredLoopWiderThanTheRangeShrinksToItWhenShifted) {
    auto& c = withSong(20.0);
    // A record written before its range was narrowed, without the record's own clamps.
    cvnPerformBlockAndWait(song, [&] {
        song->setLoopA(1.0, 19.0);
        // A primitive write skips the setter and its announcement. The will and did calls around
        // it supply that, so the controller hears of the 25 and mirrors it.
        song->willChangeValueForKey(QStringLiteral("loopPositionB"));
        song->setPrimitiveValueForKey(25.0, QStringLiteral("loopPositionB"));
        song->didChangeValueForKey(QStringLiteral("loopPositionB"));
    });
    ASSERT_TRUE(waitLoop(1.0, 25.0));
    int reached = 0;
    // The loop is 24 s long and cannot fit into a range of 20 s, so the shift leaves it at 0 to
    // 20. This counts as a move, so the limit callback is not called; the next shift finds A
    // already at 0 and calls it.
    c.shiftLoop(-24.0, [&] { ++reached; });
    EXPECT_TRUE(waitLoop(0.0, 20.0)) << c.loopPositionA() << " … " << c.loopPositionB();
    c.shiftLoop(-1.0, [&] { ++reached; });
    drainMain();
    EXPECT_EQ(reached, 1) << "only the move that cannot happen reports the limit";
}

TEST_F(AudioPlaybackControllerLoop, LimitsAndAvailabilityFollowTheMarksAroundTheLoop) {
    auto& c = withSong(20.0);
    marks({{5.0, {}}, {10.0, {}}, {15.0, {}}});
    struct Flags {
        double minimum, maximum;
        // The two `Prev` and `Next` flags for the outer marks serve two checks each: moving one
        // end to that mark and shifting the whole loop to it are available together.
        bool halve, twice, left, right, aPrev, bNext, aNext, bPrev;
    };
    struct Row {
        const char* name;
        double a, b;
        bool autoLoop;
        Flags expect;
    };
    // With marks at 5, 10 and 15, the loop 6 to 12 has 10 inside, so A can go forward and B back;
    // 11 to 12.5 has none inside and is too short to halve. With the auto loop the limits become 5
    // and 15: doubling 6 to 12 would need 18, and the moves to marks are unavailable.
    const Row rows[] = {
        {"a mark inside", 6, 12, false, {0, 20, true, true, true, true, true, true, true, true}},
        {"no mark inside, short", 11, 12.5, false, {0, 20, false, true, true, true, true, true, false, false}},
        {"whole range", 0, 20, false, {0, 20, true, false, false, false, false, false, true, true}},
        {"auto loop narrows to the marks around",
         6,
         12,
         true,
         {5, 15, true, false, true, true, false, false, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The setting comes first because switching it on may move the loop and attach its ends to
        // marks. Only after that are the ends detached and put where the row wants them.
        c.setAutoSetupLoopBetweenMarks(row.autoLoop);
        // Detached from the marks the rule chose, the ends can be set anywhere.
        c.setAudioMarkForLoopA(nullptr);
        c.setAudioMarkForLoopB(nullptr);
        loop(row.a, row.b);
        const Flags& e = row.expect;
        EXPECT_NEAR(c.loopPositionAMinimum(), e.minimum, kTolerance);
        EXPECT_NEAR(c.loopPositionBMaximum(), e.maximum, kTolerance);
        EXPECT_EQ(c.canHalveLoopSize(), e.halve);
        EXPECT_EQ(c.canDoubleLoopSize(), e.twice);
        EXPECT_EQ(c.canShiftLoopLeft(), e.left);
        EXPECT_EQ(c.canShiftLoopRight(), e.right);
        EXPECT_EQ(c.canMoveLoopAToPreviousMark(), e.aPrev);
        EXPECT_EQ(c.canShiftLoopToPreviousMark(), e.aPrev);
        EXPECT_EQ(c.canMoveLoopBToNextMark(), e.bNext);
        EXPECT_EQ(c.canShiftLoopToNextMark(), e.bNext);
        EXPECT_EQ(c.canMoveLoopAToNextMark(), e.aNext);
        EXPECT_EQ(c.canMoveLoopBToPreviousMark(), e.bPrev);
    }
}

TEST_F(AudioPlaybackControllerLoop, AdjacentMarkTimesTreatATenThousandthOfASecondAsTheSamePlace) {
    auto& c = withSong(20.0);
    // With no mark in the direction asked for, the position itself comes back, so a caller sees
    // "no mark" as a time that did not change.
    EXPECT_EQ(c.previousMarkTimeFromPosition(7.0), 7.0) << "no marks";
    EXPECT_EQ(c.nextMarkTimeFromPosition(7.0), 7.0);
    marks({{5.0, {}}, {10.0, {}}, {15.0, {}}});
    struct Row {
        double position, next, previous;
    };
    // The columns are position, next, previous. From 10.00005 the previous mark is 5, because the
    // one at 10 counts as the place itself. From 4.99995 the next is 10 for the same reason, and
    // with nothing before it the previous is the position unchanged.
    const Row rows[] = {
        {10.0, 15.0, 5.0},        {10.00005, 15.0, 5.0}, {9.99995, 15.0, 5.0}, {16.0, 16.0, 15.0},
        {4.99995, 10.0, 4.99995}, {3.0, 5.0, 3.0},       {7.0, 10.0, 5.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.position);
        EXPECT_DOUBLE_EQ(c.nextMarkTimeFromPosition(row.position), row.next);
        EXPECT_DOUBLE_EQ(c.previousMarkTimeFromPosition(row.position), row.previous);
    }
}

TEST_F(AudioPlaybackControllerLoop, LoopTypeAndDelayCyclesAndTheirTables) {
    auto& c = withSong(20.0);
    // Reads the value from the song and not from the controller's mirror, so the test sees what a
    // command really stored.
    const auto stored = [&](const char* key) {
        QVariant v;
        cvnPerformBlockAndWait(song, [&] { v = song->valueForKey(QString::fromLatin1(key)); });
        return v.toInt();
    };
    struct Row {
        const char* key;
        int from, to;
        void (*command)(C&);
    };
    // The loop type goes from 0 to 1 and then alternates between 2 and 1, without a way back to 0,
    // and an unknown 7 is left alone. The delay type runs round 0, 1, 2, and an unknown 5 starts
    // again at 0.
    const Row rows[] = {
        {"loopType", 0, 1, [](C& c) { c.selectNextLoopType(); }},
        {"loopType", 1, 2, [](C& c) { c.selectNextLoopType(); }},
        {"loopType", 2, 1, [](C& c) { c.selectNextLoopType(); }},
        {"loopType", 7, 7, [](C& c) { c.selectNextLoopType(); }},
        {"loopDelayType", 0, 1, [](C& c) { c.loopDelayButtonAction(); }},
        {"loopDelayType", 1, 2, [](C& c) { c.loopDelayButtonAction(); }},
        {"loopDelayType", 2, 0, [](C& c) { c.loopDelayButtonAction(); }},
        {"loopDelayType", 5, 0, [](C& c) { c.loopDelayButtonAction(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " from " + std::to_string(row.from));
        cvnPerformBlockAndWait(song, [&] { song->setValueForKey(qint64(row.from), QString::fromLatin1(row.key)); });
        row.command(c);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return stored(row.key) == row.to; })) << stored(row.key);
    }

    EXPECT_EQ(c.stringForLoopType(0), QStringLiteral("Loop Forever"));
    EXPECT_EQ(c.stringForLoopType(2), QStringLiteral("Loop Once"));
    EXPECT_EQ(c.toolTipForLoopType(2), QStringLiteral("The song segment between A and B is played once, then "
                                                      "playback stops and the playhead moves to A."));
    // A type outside the table gets the text, tool tip and image of type 0.
    EXPECT_EQ(c.stringForLoopType(5), c.stringForLoopType(0));
    EXPECT_EQ(c.toolTipForLoopType(5), QStringLiteral("The song segment between A and B is repeated without "
                                                      "interruption."));
    EXPECT_EQ(c.imageForLoopType(5, true), c.imageForLoopType(0, false));
    EXPECT_EQ(c.imageForLoopType(1, false).size(), QSize(16, 12));
    EXPECT_EQ(c.imageForLoopType(2, false).size(), QSize(16, 16));
    EXPECT_TRUE(c.pressedImageForLoopType(2, false).isNull());
    const QImage image = c.imageForLoopType(2, false);
    // Fully transparent pixels are skipped, as their colour is not seen. `drawn` is needed besides
    // `black`, which an empty image would satisfy without showing anything.
    bool drawn = false, black = true;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor px = image.pixelColor(x, y); px.alpha() > 0) {
                drawn = true;
                black = black && px.red() == 0 && px.green() == 0 && px.blue() == 0;
            }
    EXPECT_TRUE(drawn && black) << "tinted black";
}

TEST_F(AudioPlaybackControllerLoop, TurningLoopingOnBringsAPlayheadAfterBBackToA) {
    auto& c = withSong(20.0);
    struct Row {
        double playhead, expect;
    };
    for (const Row row : {Row{15.0, 4.0}, Row{2.0, 2.0}, Row{6.0, 6.0}}) {
        SCOPED_TRACE(row.playhead);
        // Looping is off before the loop and the playhead are placed, so that switching it on is a
        // real change in each round.
        c.setLoopEnabled(false);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !c.loopEnabled(); }));
        loop(4.0, 8.0);
        seek(row.playhead);
        // With the loop at 4 to 8, a playhead at 15 is past B and goes back to 4. At 2 it is
        // before A and will play into the loop, and at 6 it is inside; both stay.
        c.setLoopEnabled(true);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopEnabled(); }));
        EXPECT_TRUE(vtest::runMainLoopUntil([&] {
            return std::fabs(c.mediaItemCurrentPosition() - row.expect) < 1e-3;
        })) << c.mediaItemCurrentPosition();
    }
}

TEST_F(AudioPlaybackControllerLoop, ButtonsOfThePanelFollowThePlayhead) {
    auto& c = withSong(20.0);
    loop(4.0, 8.0);
    struct Row {
        double playhead;
        bool aEnabled, bEnabled;
    };
    for (const Row row :
         {Row{2.0, true, false}, Row{3.99995, true, true}, Row{8.00005, true, true}, Row{9.0, false, true}}) {
        SCOPED_TRACE(row.playhead);
        // The A button is available up to B and the B button from A onwards, so both are on inside
        // the loop 4 to 8. A playhead 0.00005 s outside counts as on the end: 3.99995 still
        // enables B, and 8.00005 still enables A.
        seek(row.playhead);
        c.updateLoopControlStates();
        EXPECT_EQ(c.loopAButtonEnabled(), row.aEnabled);
        EXPECT_EQ(c.loopBButtonEnabled(), row.bEnabled);
    }
    seek(6.0);
    c.loopAButtonAction();
    EXPECT_TRUE(waitLoop(6.0, 8.0));
    seek(7.0);
    c.loopBButtonAction();
    EXPECT_TRUE(waitLoop(6.0, 7.0));
}

TEST_F(AudioPlaybackControllerLoop, AutoLoopPicksTheSectionAroundThePlayhead) {
    auto& c = withSong(20.0);
    // The loop marks are given last, so m[0] to m[2] are the position marks at 5, 10 and 15
    // although the controller's list is sorted. The two loop marks share their start time, so
    // which one is sorted first is looked up below.
    const auto m = marks({{5.0, {}}, {10.0, {}}, {15.0, {}}, {6.0, 9.0}, {6.0, 12.0}});
    ASSERT_EQ(m.size(), 5);
    for (const auto& mark : m)
        ASSERT_TRUE(mark);
    const auto sorted = c.sortedAudioMarkArray();
    // Of the two loop marks starting at 6 s, the one sorted first wins.
    std::shared_ptr<CVNAudioMark> firstLoop;
    // The list holds generic object pointers inside QVariants, so each entry is cast back to a
    // mark before its type is read.
    for (const QVariant& v : sorted)
        if (auto mark = std::dynamic_pointer_cast<CVNAudioMark>(v.value<platform::ObjectPtr>());
            !firstLoop && mark->type() == CVNAudioMarkTypeLoop)
            firstLoop = mark;
    ASSERT_TRUE(firstLoop);
    c.setAutoSetupLoopBetweenMarks(true);
    ASSERT_TRUE(c.autoLoopEnabledAndThereAreMarks());
    using MarkPtr = std::shared_ptr<CVNAudioMark>;
    struct Row {
        const char* name;
        double playhead;
        bool force;
        double a, b;
        MarkPtr markA, markB;
    };
    // The order of the rows matters where there is no force. The second row starts from the loop
    // 10 to 15 left by the first, and 14.99995 counts as being on its B, so the next section is
    // taken. The last stays in 5 to 6 as set by the row before. An end at the edge of the range
    // has no mark and expects null.
    const Row rows[] = {
        {"on a position mark", 10.0, true, 10, 15, m[1], m[2]},
        {"within a tenth of a millisecond of B moves on", 14.99995, false, 15, 20, m[2], nullptr},
        {"before the first mark", 2.0, true, 0, 5, nullptr, m[0]},
        {"after the last mark", 17.0, true, 15, 20, m[2], nullptr},
        {"inside two loop marks' spans", 7.0, true, firstLoop->timeAsInterval(), firstLoop->loopTimeAsInterval(),
         firstLoop, firstLoop},
        {"on a position mark, moved by the rule", 5.0, false, 5, 6, m[0], firstLoop},
        {"inside the loop without force stays", 5.5, false, 5, 6, m[0], firstLoop},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seek(row.playhead);
        c.updateLoopControlPositionsForce(row.force);
        EXPECT_TRUE(waitLoop(row.a, row.b)) << c.loopPositionA() << " … " << c.loopPositionB();
        // The marks attached to the ends are checked as well as the times, since the same times
        // could also come from a loop set by hand.
        EXPECT_TRUE(vtest::runMainLoopUntil(
            [&] { return c.audioMarkForLoopA() == row.markA && c.audioMarkForLoopB() == row.markB; }));
    }
}

TEST_F(AudioPlaybackControllerLoop, TheAlertShowsOnceAndDisableTurnsTheSettingOffKeepingTheLoop) {
    auto& c = withSong(20.0);
    const auto presenter = std::make_shared<ScriptedPresenter>();
    c.setAlertPresenter(presenter);
    const auto m = marks({{5.0, {}}, {10.0, {}}});
    seek(7.0);
    c.setAutoSetupLoopBetweenMarks(true);
    ASSERT_TRUE(waitLoop(5.0, 10.0));
    ASSERT_TRUE(
        vtest::runMainLoopUntil([&] { return c.audioMarkForLoopA() == m[0] && c.audioMarkForLoopB() == m[1]; }));
    EXPECT_TRUE(defaults.boolForKey(kAPCAutoSetupLoopsBetweenMarksDefaultsKey));

    // Three commands that would change a loop held by the auto loop are refused, but the first
    // alert is still open, so the other two add none.
    c.loopAButtonAction();
    c.loopAButtonAction();
    c.loopXButtonAction();
    ASSERT_EQ(presenter->shown.size(), 1);
    EXPECT_TRUE(c.showingAutoLoopAlert());
    EXPECT_EQ(presenter->shown[0].title, QStringLiteral("Auto Loop Between Marks Enabled"));
    EXPECT_EQ(presenter->shown[0].message, QStringLiteral("Disable AutoLoop to manually adjust A or B."));
    EXPECT_EQ(presenter->shown[0].buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Disable")}));

    presenter->choose(0);
    EXPECT_FALSE(c.showingAutoLoopAlert());
    EXPECT_TRUE(c.autoSetupLoopBetweenMarks()) << "cancel keeps the setting";
    c.loopBButtonAction();
    ASSERT_EQ(presenter->shown.size(), 2) << "a closed alert can show again";

    // Button 1 is "Disable". It turns the setting off and detaches both marks, while the loop
    // stays at 5 to 10 as an ordinary one.
    presenter->choose(1);
    EXPECT_FALSE(c.showingAutoLoopAlert());
    EXPECT_FALSE(c.autoSetupLoopBetweenMarks());
    // Reading the flag alone would not show whether false was stored or the key was simply
    // missing, so the presence of the key is checked first.
    EXPECT_TRUE(defaults.containsStoredKey(kAPCAutoSetupLoopsBetweenMarksDefaultsKey));
    EXPECT_FALSE(defaults.boolForKey(kAPCAutoSetupLoopsBetweenMarksDefaultsKey));
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !c.audioMarkForLoopA() && !c.audioMarkForLoopB(); }));
    drainMain();
    EXPECT_NEAR(c.loopPositionA(), 5.0, kTolerance);
    EXPECT_NEAR(c.loopPositionB(), 10.0, kTolerance);
    // The playhead has been at 7 since the beginning of the test, so that is where A goes now that
    // the button works again.
    c.loopAButtonAction();
    EXPECT_EQ(presenter->shown.size(), 2) << "with the setting off, A is set by hand";
    EXPECT_TRUE(waitLoop(7.0, 10.0));
}

namespace {

// Derives from the platform's object type so that it can be registered as an observer. It keeps
// the names of the announced keys in the order they arrive.
struct Heard : platform::Object {
    QStringList events;
};

} // namespace

TEST_F(AudioPlaybackControllerLoop, MirrorsAnnounceRealChangesAndLoopingOffStopsTheTrainer) {
    auto& c = withSong(20.0);
    auto heard = std::make_shared<Heard>();
    CVNKVOManager kvos;
    for (const char* key : {"loopPositionA", "loopEnabled", "loopTrainerEnabled"})
        kvos.addKvoWithObject(apc, heard, QString::fromLatin1(key), 0,
                              [heard, key](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                                           const platform::KeyValueChange&) { heard->events << key; });
    const double nan = std::nan("");
    // A starts at 0, so the first 3 is a change and the second is not. NaN does not compare equal
    // even to itself, so both NaN writes are announced, which makes three. They are counted
    // without waiting, as these announcements come during the call.
    for (const double a : {3.0, 3.0, nan, nan})
        c.doSetLoopPositionA(a);
    EXPECT_EQ(heard->events.count(QStringLiteral("loopPositionA")), 3) << "equal values are no change, NaN always is";

    // Puts real numbers back into the positions after the NaN writes, before looping and the
    // trainer are switched on.
    loop(4.0, 8.0);
    c.setLoopEnabled(true);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopEnabled(); }));
    c.setLoopTrainerEnabled(true);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopTrainerEnabled(); }));
    // Drops what was heard while setting up, so that the exact list below holds the switching off
    // and nothing else.
    heard->events.clear();
    c.setLoopEnabled(false);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !c.loopEnabled(); }));
    EXPECT_FALSE(c.loopTrainerEnabled());
    EXPECT_EQ(heard->events, (QStringList{QStringLiteral("loopTrainerEnabled"), QStringLiteral("loopEnabled")}))
        << "the trainer goes off before looping is announced off";
    kvos.removeAllKvos();
}

TEST_F(AudioPlaybackControllerLoop, ARunningLoopStaysUntilThePlayerStops) {
    auto& c = withSong(20.0);
    const auto m = marks({{5.0, {}}, {10.0, {}}, {15.0, {}}});
    seek(7.0);
    c.setAutoSetupLoopBetweenMarks(true);
    ASSERT_TRUE(waitLoop(5.0, 10.0));
    c.setLoopEnabled(true);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopEnabled(); }));
    c.play();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->isPlaying(); }));
    // Before A the audio plays on into the loop, so the playhead stays outside it for a while.
    c.setMediaItemCurrentPosition(1.0);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() < 2.0; }));
    // The playhead is outside the loop 5 to 10, so with the player stopped this call would choose
    // 0 to 5. While looping playback runs it must leave the loop alone.
    c.updateLoopControlPositionsForce(false);
    drainMain();
    EXPECT_NEAR(c.loopPositionA(), 5.0, kTolerance) << "the engine's loop is not moved while it plays";
    c.pauseNoFade();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !player()->isPlaying(); }));
    // The audio ran on from 1 s in the meantime. Had it reached 5, the section 0 to 5 would no
    // longer be the one around the playhead and the checks below would mean nothing.
    ASSERT_LT(c.mediaItemCurrentPosition(), 5.0);
    // The same call as before, now with the player stopped, moves the loop. A lands on the start
    // of the range, where there is no mark to attach; B is held by the mark at 5.
    c.updateLoopControlPositionsForce(false);
    EXPECT_TRUE(waitLoop(0.0, 5.0)) << c.loopPositionA() << " … " << c.loopPositionB();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !c.audioMarkForLoopA() && c.audioMarkForLoopB() == m[0]; }));
}

TEST_F(AudioPlaybackControllerLoop, ResetWithAutoLoopFreesOnlyEndsThatNoMarkHolds) {
    auto& c = withSong(20.0);
    const auto presenter = std::make_shared<ScriptedPresenter>();
    c.setAlertPresenter(presenter);
    marks({{5.0, {}}, {10.0, {}}, {15.0, {}}});
    c.setAutoSetupLoopBetweenMarks(true);
    struct Row {
        const char* name;
        double playhead;
        void (*prepare)(C&);
        // The loop expected once `prepare` has run, before the reset; `a` and `b` are the loop
        // after it.
        double preparedA, preparedB;
        bool alert;
        double a, b;
    };
    const auto none = [](C&) {};
    // The first three rows have no free end: each is on a mark or already at the edge of the
    // range, so the reset shows the alert and changes nothing. In the last two rows one end is
    // free, and it goes out to the edge while the other stays on its mark: 15 to 18 becomes 15 to
    // 20.
    const Row rows[] = {
        {"both ends on marks", 7.0, none, 5, 10, true, 5, 10},
        {"A on a mark, B at the end", 17.0, none, 15, 20, true, 15, 20},
        {"A at the start, B on a mark", 2.0, none, 0, 5, true, 0, 5},
        {"A on a mark, B free inside the range", 17.0, [](C& c) { c.setLoopPositionB(18.0); }, 15, 18, false, 15, 20},
        {"A free inside the range, B on a mark", 2.0, [](C& c) { c.setLoopPositionA(1.0); }, 1, 5, false, 0, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seek(row.playhead);
        // Forced, so that the playhead alone decides the section and the loop left by the row
        // before has no say.
        c.updateLoopControlPositionsForce(true);
        drainMain();
        row.prepare(c);
        ASSERT_TRUE(waitLoop(row.preparedA, row.preparedB));
        const auto shown = presenter->shown.size();
        c.loopXButtonAction();
        drainMain();
        EXPECT_EQ(presenter->shown.size(), shown + (row.alert ? 1 : 0));
        // Answers "Cancel" so that the alert is closed before the next row, as an open one would
        // keep another from being shown. In rows without an alert this does nothing.
        presenter->choose(0);
        EXPECT_TRUE(waitLoop(row.a, row.b)) << c.loopPositionA() << " … " << c.loopPositionB();
    }
    // The setting is still on here. What counts for the reset is whether a mark holds an end, and
    // with both detached the loop 3 to 4 opens to the whole range.
    c.setAudioMarkForLoopA(nullptr);
    c.setAudioMarkForLoopB(nullptr);
    loop(3.0, 4.0);
    c.loopXButtonAction();
    EXPECT_TRUE(waitLoop(0.0, 20.0)) << "with neither end on a mark, the loop resets to the range";
}

// Marks past the playback end (the range was shortened after they were placed) end no auto loop: B goes to the
// playback end unattached and the mark stays where it is; a mark placed while playing lands inside the range.
TEST_F(AudioPlaybackControllerLoop, AutoLoopLeavesMarksPastThePlaybackEndAndPlacementStaysInTheRange) {
    auto& c = withSong(20.0);
    // The range is shortened before the marks are added, which leaves 15 and 18 beyond its end at
    // 12 and just the mark at 5 inside it.
    cvnPerformBlockAndWait(song, [&] { song->setPlaybackEndTime(12.0); });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return std::fabs(c.playbackEndTime() - 12.0) < kTolerance; }));
    const auto m = marks({{5.0, {}}, {15.0, {}}, {18.0, {}}});
    c.setAutoSetupLoopBetweenMarks(true);
    const auto time = [&](const std::shared_ptr<CVNAudioMark>& mark) {
        double t = 0;
        cvnPerformBlockAndWait(song, [&] { t = mark->timeAsInterval(); });
        return t;
    };
    for (double playhead : {7.0, 2.0}) {
        SCOPED_TRACE(playhead);
        seek(playhead);
        c.updateLoopControlPositionsForce(true);
        // From 7 the section starts at the mark at 5 and ends with the range at 12, so B has no
        // mark. From 2 it runs from the start of the range to the mark at 5, which holds B.
        const double a = playhead > 5 ? 5.0 : 0.0, b = playhead > 5 ? 12.0 : 5.0;
        EXPECT_TRUE(waitLoop(a, b)) << c.loopPositionA() << " … " << c.loopPositionB();
        EXPECT_EQ(c.audioMarkForLoopB(), playhead > 5 ? nullptr : m[0]);
        // Read from the marks themselves, to make sure that neither of them was pulled to the end
        // of the loop when B was placed at 12.
        EXPECT_DOUBLE_EQ(time(m[1]), 15.0);
        EXPECT_DOUBLE_EQ(time(m[2]), 18.0);
    }
    c.setAutoSetupLoopBetweenMarks(false);
    seek(2.0);
    c.play();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying(); }));
    // The offset is added to the time and the sum is held at the end of the range: 3.0 becomes
    // 3.5, while 11.9 would become 12.4 and is cut to 12. The player is started first because the
    // offset is meant for marks placed during playback.
    c.setOffsetForMarkPlacementDuringPlayback(0.5);
    EXPECT_NEAR(c.offsetTimeForMarkPlacement(3.0), 3.5, 1e-6);
    EXPECT_DOUBLE_EQ(c.offsetTimeForMarkPlacement(11.9), 12.0);
    c.stop();
}

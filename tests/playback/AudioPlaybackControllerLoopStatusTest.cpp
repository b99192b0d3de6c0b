// The loop status text (running delays, the trainer's messages and how long they stay up on a virtual clock),
// switching the loop trainer with the song's settings, the user's tempo and pitch around a run, and keeping
// Morphcue and the trainer apart.

#include "PlaybackFixture.h"

#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNModelTypes.h"
#include "platform/appkit/RunLoopClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace vtest::playback;

namespace {

// The song's trainer settings as the settings sheet writes them.
struct Trainer {
    // The tables below fill this struct by position, so the order of its fields matters: the two
    // switches, start and end tempo, start and end pitch, then steps, repeats and end action.
    bool tempo = true, pitch = false;
    // Tempos are changes in percent and pitches are semitones. The label shows a tempo as 1 +
    // percent / 100, so -25 reads 0.75x and 10 reads 1.10x.
    float startTempo = -25, endTempo = 0, startPitch = 0, endPitch = 0;
    // The total number of loops is steps times repeats, so 3 steps of 2 repeats make 6. The
    // expected texts give the end actions: 0 continues looping, 1 stops playback, 2 disables
    // looping and 3 restarts the trainer.
    int steps = 4, repeats = 1, endAction = 0;
};

// One pass the engine reports: steps and repetitions left, loops left in all.
struct Pass {
    // These are counts of what remains, while the label counts upwards: step = total - steps + 1.
    // With 4 steps in the song, 2 remaining reads "Step 3 of 4"; repetitions are turned round the
    // same way.
    int steps, repetitions, loops;
};

const QString kSelect = QStringLiteral("\nSelect 'Loop Menu -> Ramp-Wise Settings...' to change options.");

} // namespace

struct AudioPlaybackControllerLoopStatus : PlaybackFixture {
    // Message timers run on this clock, so they expire when a test calls advance() and not while
    // it waits on the main loop. As a member it is in force before start() makes the controller.
    appkit::VirtualClockScope clock;
    SongPtr song;

    // The Morphcue flag is written to the song before the controller exists, so it is already in
    // place when the song becomes the current item. Tests call this first, since the other helpers
    // use the song and the controller.
    void start(bool morphcue = false) {
        song = addSong(QStringLiteral("Tone"));
        set({{QStringLiteral("morphcueEnabled"), morphcue}});
        make();
        apc->setCurrentItemLocalData(song);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->currentItemLocalData() == song; }));
        drainMain();
    }
    // A QVariantMap is walked in key order, not in the order the caller wrote the pairs. Where one
    // value must be in the song before another, two calls are needed. The final drain lets queued
    // observers run before the caller goes on.
    void set(const QVariantMap& values) {
        cvnPerformBlockAndWait(song, [&] {
            for (auto it = values.begin(); it != values.end(); ++it)
                song->setValueForKey(it.value(), it.key());
        });
        drainMain();
    }
    // Writes the full set of trainer settings, so nothing is left over from an earlier table row.
    // Both switches go on in a call of their own because of the key order: going from pitch only
    // to tempo only, the pitch switch would be cleared before the tempo switch was set. Call it
    // before switching the trainer on, which copies the settings to the engine.
    void configure(const Trainer& t) {
        // Both switches off is not a state the song keeps: one is turned on before the other goes off.
        set({{QStringLiteral("loopTrainerTempoEnabled"), true}, {QStringLiteral("loopTrainerPitchEnabled"), true}});
        set({{QStringLiteral("loopTrainerTempoEnabled"), t.tempo},
             {QStringLiteral("loopTrainerPitchEnabled"), t.pitch},
             {QStringLiteral("loopTrainerStartTempo"), t.startTempo},
             {QStringLiteral("loopTrainerEndTempo"), t.endTempo},
             {QStringLiteral("loopTrainerStartPitch"), t.startPitch},
             {QStringLiteral("loopTrainerEndPitch"), t.endPitch},
             {QStringLiteral("loopTrainerNumLoops"), t.steps},
             {QStringLiteral("loopTrainerRepeatStepAsNumber"), t.repeats},
             {QStringLiteral("loopTrainerEndAction"), t.endAction}});
    }
    // The engine's report of a loop pass, announced as its output side announces it.
    void pass(const Pass& p) {
        const auto engine = apc->engine();
        engine->setLoopTrainerNumLoopsRemaining(p.steps);
        engine->setLoopTrainerStepRepetitionsRemaining(p.repetitions);
        // Steps and repetitions are stored before this key is announced, because the label is made
        // from all three counts. An observer woken by the announcement then finds them belonging
        // to the same pass.
        engine->willChangeValueForKey(QStringLiteral("loopTrainerRepetitionsRemaining"));
        engine->setLoopTrainerRepetitionsRemaining(p.loops);
        engine->didChangeValueForKey(QStringLiteral("loopTrainerRepetitionsRemaining"));
    }
    // The engine's end of a run: the end flag, then the controller is switched off the user's way.
    void reachEnd() {
        // The order matters: the end flag has to be up when the controller is switched off,
        // because it makes the message "Loop Trainer Finished" instead of "Loop Trainer Disabled".
        pass({0, 0, 0});
        apc->engine()->setLoopTrainerEndReached(true);
        apc->setLoopTrainerEnabled(false);
    }
    // The label once the queued observations and timer starts have run; no text is nil, not an empty text.
    void expectLabel(const QString& expected) {
        // The result of the wait is dropped on purpose: after a timeout the comparison below fails
        // and prints both texts. The drain after it lets a late update overwrite the label, so a
        // text that was right only for a moment does not pass.
        vtest::runMainLoopUntil([&] { return apc->loopStatusLabelText() == expected; }, std::chrono::seconds(3));
        drainMain();
        EXPECT_EQ(apc->loopStatusLabelText().toStdString(), expected.toStdString());
        // A null and an empty QString both convert to an empty std::string, so the comparison
        // above cannot tell them apart.
        EXPECT_EQ(apc->loopStatusLabelText().isNull(), expected.isNull());
    }
    // Reads the value in force from the controller's tempo parameters, inside the song's block.
    // The call waits for the block, which is why a local can be captured by reference.
    float tempo() {
        float v = 0;
        cvnPerformBlockAndWait(song, [&] { v = apc->tempoPlaybackParams()->tempoAsFloat(); });
        return v;
    }
    float pitch() {
        float v = 0;
        cvnPerformBlockAndWait(song, [&] { v = apc->pitchPlaybackParams()->pitchAsFloat(); });
        return v;
    }
};

TEST_F(AudioPlaybackControllerLoopStatus, TrainerMessagesReadAsTheirGoldens) {
    start();
    const QString big = QStringLiteral("Changing the tempo from 0.80x to 1.10x and the pitch from 0.00 to 2.00 semitones "
                                       "with 5 steps. 3 repetitions of each step for 15 loops in total. Afterwards, "
                                       "restart the trainer.");
    struct Case {
        const char* name;
        Trainer trainer;
        // Without a pass the row expects the message shown on switching on; with one, the message
        // that this pass puts in its place.
        std::optional<Pass> pass;
        QString expected;
    };
    // The counts of the pass rows fit their trainers. Four steps of 3 make 12 loops; after one of
    // them 11 remain with 4 steps and 2 repetitions, which reads step 1, repetition 2. With 2
    // steps and 3 repetitions left, 2 x 3 = 6 loops remain and step 3 is at its first repetition.
    const Case cases[] = {
        {"tempo only, one repetition: the empty middle leaves two spaces",
         {true, false, -25, 0, 0, 0, 4, 1, 0},
         {},
         "Loop Trainer Enabled:\nChanging the tempo from 0.75x to 1.00x with 4 steps.  Afterwards, continue looping." +
             kSelect},
        {"pitch only, repeated steps",
         {false, true, 0, 0, -2, 1, 3, 2, 1},
         {},
         "Loop Trainer Enabled:\nChanging the pitch from -2.00 to 1.00 semitones with 3 steps. 2 repetitions of each "
         "step for 6 loops in total. Afterwards, stop playback." +
             kSelect},
        {"tempo and pitch", {true, true, -20, 10, 0, 2, 5, 3, 3}, {}, "Loop Trainer Enabled:\n" + big + kSelect},
        {"end action 2",
         {true, false, -50, -10, 0, 0, 2, 1, 2},
         {},
         "Loop Trainer Enabled:\nChanging the tempo from 0.50x to 0.90x with 2 steps.  Afterwards, disable looping." +
             kSelect},
        {"first step, second repetition", {true, false, -25, 0, 0, 0, 4, 3, 0}, Pass{4, 2, 11},
         QStringLiteral("Loop Trainer: 11 loops remaining.\nStep 1 of 4: repetition 2 of 3 at this level.")},
        {"third step, first repetition", {true, false, -25, 0, 0, 0, 4, 3, 0}, Pass{2, 3, 6},
         QStringLiteral("Loop Trainer: 6 loops remaining.\nStep 3 of 4: repetition 1 of 3 at this level.")},
        {"single repetitions have no step line", {true, false, -25, 0, 0, 0, 4, 1, 0}, Pass{3, 1, 3},
         QStringLiteral("Loop Trainer: 3 loops remaining.")},
        {"last loop", {true, false, -25, 0, 0, 0, 4, 3, 0}, Pass{1, 1, 1}, QStringLiteral("Loop Trainer: Last loop.")},
        {"no loops left while on", {true, false, -25, 0, 0, 0, 4, 3, 0}, Pass{1, 0, 0},
         QStringLiteral("Loop Trainer Finished")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The trainer goes off before the settings change, so that switching it on again is a real
        // change and takes up this row's values.
        apc->setLoopTrainerEnabled(false);
        configure(k.trainer);
        apc->setLoopTrainerEnabled(true);
        ASSERT_TRUE(apc->loopTrainerEnabled());
        if (k.pass)
            pass(*k.pass);
        expectLabel(k.expected);
    }

    // The engine alone can hold both switches off; it reads as both on.
    apc->engine()->setLoopTrainerTempoEnabled(false);
    apc->engine()->setLoopTrainerPitchEnabled(false);
    // Full counts, 4 x 3 = 12 with nothing played yet, bring back the enabling message instead of
    // a count of remaining loops. The other values are still those of the table's last row.
    pass({4, 3, 12});
    expectLabel("Loop Trainer Enabled:\nChanging the tempo from 0.75x to 1.00x and the pitch from 0.00 to 0.00 semitones "
                "with 4 steps. 3 repetitions of each step for 12 loops in total. Afterwards, continue looping." +
                kSelect);

    // Off: the user's switch and the engine's end read differently.
    apc->setLoopTrainerEnabled(false);
    expectLabel(QStringLiteral("Loop Trainer Disabled"));
    apc->setLoopTrainerEnabled(true);
    reachEnd();
    EXPECT_FALSE(apc->loopTrainerEnabled());
    expectLabel(QStringLiteral("Loop Trainer Finished"));
}

TEST_F(AudioPlaybackControllerLoopStatus, DelayTextsAndTheirJoinWithTrainerMessages) {
    start();
    struct Case {
        const char* name;
        // Seconds left, as the player reports them. A playback delay is shown in whole seconds
        // rounded up, so 2.3 reads 3; a loop delay shows tenths, and 0.04 is too little to show as
        // one.
        double remaining;
        bool loopDelay;
        QString expected;
    };
    const Case cases[] = {
        {"a playback delay rounds up", 2.3, false, QStringLiteral("Playback Delay 3")},
        {"a loop delay keeps its tenths", 2.3, true, QStringLiteral("Loop Delay 2.3")},
        {"too short to show", 0.04, true, QString()},
        {"over", 0.0, false, QString()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The label follows the remaining time; each row starts from no delay.
        apc->audioPlayer()->postDelayTime(0, 0, false);
        // The null text must be seen first. Otherwise a row that expects no text could pass on a
        // label that had not yet reacted to its delay.
        expectLabel({});
        apc->audioPlayer()->postDelayTime(3.0, k.remaining, k.loopDelay);
        expectLabel(k.expected);
    }

    // The countdown wins over the player's delay and says how to cancel it.
    apc->audioPlayer()->postDelayTime(3.0, 1.5, true);
    apc->playWithDelay(3.0);
    const QString countdown = QStringLiteral("Playback Delay 3\nPress Play to cancel the delay.");
    expectLabel(countdown);
    // The player's delay of 1.5 s was posted before the countdown began and is still there: the
    // countdown hid it without clearing it, so cancelling brings it back.
    apc->cancelDelayedPlaybackTimer();
    expectLabel(QStringLiteral("Loop Delay 1.5"));

    configure({true, false, -25, 0, 0, 0, 4, 3, 0});
    apc->setLoopTrainerEnabled(true);
    // Three of 4 steps with all 3 repetitions left make 9 loops, which reads step 2, repetition 1.
    // The delay posted next goes in front of this message, parted from it by an empty line.
    pass({3, 3, 9});
    apc->audioPlayer()->postDelayTime(3.0, 2.3, true);
    const QString both = QStringLiteral(
        "Loop Delay 2.3\n\nLoop Trainer: 9 loops remaining.\nStep 2 of 4: repetition 1 of 3 at this level.");
    expectLabel(both);
}

TEST_F(AudioPlaybackControllerLoopStatus, MessagesStayFiveSecondsWhileRunningAndThreeAfter) {
    start();
    configure({true, false, -25, 0, 0, 0, 4, 2, 0});
    apc->setLoopTrainerEnabled(true);
    // The message's timer is started from the main queue. Advancing the clock before the message
    // is up would spend the time before the timer exists.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->loopTrainerMessageShowing(); }));
    clock.advance(4.9);
    EXPECT_TRUE(apc->loopTrainerMessageShowing());
    pass({4, 1, 7}); // a pass restarts the five seconds
    // The pass restarts the timer through the queue as well, so it must be drained before the
    // clock moves. The two advances come to 9.8 s, past the first five seconds but only 4.9 s
    // after the pass.
    drainMain();
    clock.advance(4.9);
    EXPECT_TRUE(apc->loopTrainerMessageShowing());
    EXPECT_EQ(apc->loopStatusLabelText(), QStringLiteral("Loop Trainer: 7 loops remaining.\nStep 1 of 4: repetition 2 "
                                                         "of 2 at this level."));
    // This makes 5.1 s since the pass, just over the limit. The same pattern of 2.9 s and then 0.2
    // s brackets the three seconds of the message shown after switching off.
    clock.advance(0.2);
    EXPECT_FALSE(apc->loopTrainerMessageShowing());
    EXPECT_TRUE(apc->loopStatusLabelText().isNull());

    apc->setLoopTrainerEnabled(false);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->loopTrainerMessageShowing(); }));
    clock.advance(2.9);
    EXPECT_EQ(apc->loopStatusLabelText(), QStringLiteral("Loop Trainer Disabled"));
    clock.advance(0.2);
    EXPECT_FALSE(apc->loopTrainerMessageShowing());
    EXPECT_TRUE(apc->loopStatusLabelText().isNull());
}

TEST_F(AudioPlaybackControllerLoopStatus, TrainerCopiesTheSongsSettingsAndTurnsLoopingOn) {
    start();
    set({{QStringLiteral("loopEnabled"), false}});
    configure({true, true, -30, 5, -1, 2, 3, 2, 3});
    apc->setLoopTrainerEnabled(true);
    const auto e = apc->engine();
    bool looping = false;
    cvnPerformBlockAndWait(song, [&] { looping = song->loopEnabledAsBool(); });
    EXPECT_TRUE(looping);
    EXPECT_TRUE(e->loopTrainerEnabled());
    EXPECT_EQ(e->loopTrainerNumLoops(), 3);
    EXPECT_EQ(e->loopTrainerStepRepeats(), 2);
    EXPECT_EQ(e->loopTrainerRepetitions(), 6);
    EXPECT_EQ(e->loopTrainerEndAction(), 3);
    EXPECT_TRUE(e->loopTrainerTempoEnabled());
    EXPECT_TRUE(e->loopTrainerPitchEnabled());
    EXPECT_FLOAT_EQ(e->loopTrainerStartTempo(), -30);
    EXPECT_FLOAT_EQ(e->loopTrainerEndTempo(), 5);
    // The first step plays at the start value and the last at the end value, so 3 steps have 2
    // increments between them: (5 - -30) / 2 = 17.5 for the tempo and (2 - -1) / 2 = 1.5 for the
    // pitch.
    EXPECT_FLOAT_EQ(e->loopTrainerTempoIncrementAmount(), 17.5f);
    EXPECT_FLOAT_EQ(e->loopTrainerStartPitch(), -1);
    EXPECT_FLOAT_EQ(e->loopTrainerEndPitch(), 2);
    EXPECT_FLOAT_EQ(e->loopTrainerPitchIncrementAmount(), 1.5f);

    // Without a song there is nothing to train.
    apc->setCurrentItemLocalData(nullptr);
    // Taking the song away switches off a running trainer in the controller and in the engine. The
    // later attempt to switch it on without a song must leave it off.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !apc->currentItemLocalData(); }));
    EXPECT_FALSE(apc->loopTrainerEnabled());
    EXPECT_FALSE(e->loopTrainerEnabled());
    apc->setLoopTrainerEnabled(true);
    EXPECT_FALSE(apc->loopTrainerEnabled());
}

TEST_F(AudioPlaybackControllerLoopStatus, MorphcueAndTheTrainerNeverRunTogether) {
    start(true);
    const auto e = apc->engine();
    ASSERT_TRUE(apc->morphcue());
    configure({});
    // The song's own flag is read apart from the controller's. While the trainer runs the
    // controller's goes off and the song's stays on, and that is what brings Morphcue back
    // afterwards.
    const auto songMorphcue = [&] {
        bool on = false;
        cvnPerformBlockAndWait(song, [&] { on = song->morphcue(); });
        return on;
    };

    apc->setLoopTrainerEnabled(true);
    EXPECT_FALSE(apc->morphcue());
    EXPECT_FALSE(e->mildMorphcue());
    EXPECT_TRUE(songMorphcue()) << "the song keeps asking for Morphcue";
    apc->setLoopTrainerEnabled(false);
    EXPECT_TRUE(apc->morphcue());
    EXPECT_TRUE(e->mildMorphcue());

    apc->setLoopTrainerEnabled(true);
    // The exclusion works in the other direction too: switching Morphcue on ends the running
    // trainer, in the controller and in the engine.
    apc->setMorphcue(true);
    EXPECT_FALSE(apc->loopTrainerEnabled());
    EXPECT_FALSE(e->loopTrainerEnabled());
    EXPECT_TRUE(apc->morphcue());

    // A song that does not ask for Morphcue gets none back after a run.
    apc->setMorphcue(false);
    drainMain();
    EXPECT_FALSE(songMorphcue());
    apc->setLoopTrainerEnabled(true);
    apc->setLoopTrainerEnabled(false);
    drainMain();
    EXPECT_FALSE(apc->morphcue());
}

TEST_F(AudioPlaybackControllerLoopStatus, UsersTempoAndPitchComeBackByEndActionAndMorphcueClaims) {
    start();
    struct Case {
        const char* name;
        bool reachesEnd;
        int endAction;
        uint32_t claims;
        bool tempoBack, pitchBack;
    };
    // After an early switch-off a value comes back unless its flag is among the claims, whatever
    // the end action. After a completed run the user's values come back for end action 1, stop
    // playback; for the other three actions the trained values stay.
    const Case cases[] = {
        {"switched off early", false, 0, 0, true, true},
        {"switched off early, tempo claimed by marks", false, 2, CVNPlaybackParamFlagTempo, false, true},
        {"switched off early, pitch claimed by marks", false, 3, CVNPlaybackParamFlagPitch, true, false},
        {"end reached, stop playback", true, 1, 0, true, true},
        {"end reached, continue looping", true, 0, 0, false, false},
        {"end reached, disable looping", true, 2, 0, false, false},
        {"end reached, restart", true, 3, 0, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        set({{QStringLiteral("morphcueChangedParamFlags"), 0}});
        // The user's values are written before the trainer goes on, because switching on is when
        // the controller remembers them. This also replaces what the row before left in force.
        write(apc->tempoPlaybackParams(), QStringLiteral("tempo"), 10);
        write(apc->pitchPlaybackParams(), QStringLiteral("pitch"), 1.0);
        configure({true, true, -40, 0, -3, 0, 4, 1, k.endAction});
        apc->setLoopTrainerEnabled(true);
        EXPECT_FLOAT_EQ(apc->loopTrainerUserTempo(), 10);
        EXPECT_FLOAT_EQ(apc->loopTrainerUserPitch(), 1);
        // The engine puts the first step in force.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return std::fabs(tempo() + 40) < 1e-3 && std::fabs(pitch() + 3) < 1e-3; }));
        set({{QStringLiteral("morphcueChangedParamFlags"), qint64(k.claims)}});
        // By now the first step, -40 % and -3 semitones, is in force and the claims are set, as if
        // marks had taken a parameter during the run. A value that comes back is thus told apart
        // from one that was not touched.
        if (k.reachesEnd)
            reachEnd();
        else
            apc->setLoopTrainerEnabled(false);
        drainMain();
        EXPECT_FALSE(apc->loopTrainerEnabled());
        // What is not given back is the trained value the engine leaves in force: the last step's.
        EXPECT_FLOAT_EQ(tempo(), k.tempoBack ? 10 : 0);
        EXPECT_FLOAT_EQ(pitch(), k.pitchBack ? 1 : 0);
    }
}

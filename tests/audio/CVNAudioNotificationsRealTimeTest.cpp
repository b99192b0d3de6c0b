#include "GraphFixtures.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <functional>

using namespace vtest::graph;
using vtest::player::tone;

namespace {

// An engine that records the output actions it is asked to run.
struct RecordingEngine : CVNNullAudioPlayerEngine {
    using CVNNullAudioPlayerEngine::CVNNullAudioPlayerEngine;
    std::vector<uint64_t> actions;
    void outputExecuteAction(uint64_t n) override { actions.push_back(n); }
};

// Marks the notifications thread from its own pass hook when asked, and unmarks it when asked again.
using NotificationsProbe = vtest::PassHookProbe;

class CVNAudioNotificationsQualityConcurrency : public ::testing::TestWithParam<int> {};

std::string qualityName(const ::testing::TestParamInfo<int>& info) {
    return info.param ? "HQ" : "Pro";
}

// Pulls the graph one device cycle at a time, letting the main thread apply what the player published, until
// `done` or `cycles` cycles.
template <class Done> bool pullUntil(GraphRig& rig, int cycles, Done done) {
    for (int k = 0; k < cycles && !done(); ++k) {
        rig.pull(512);
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
    }
    return done();
}

void pullCycles(GraphRig& rig, int cycles) {
    pullUntil(rig, cycles, [] { return false; });
}

// Plays `path` on the rig until the notifications thread follows it.
bool playAndFollow(GraphRig& rig, const QString& path) {
    if (!rig.openAndPlay(path))
        return false;
    for (int k = 0; k < 40; ++k)
        rig.pull(512);
    drainMain();
    return rig.player->isPlaying();
}

// Marks the notifications thread from its next pass, the processing mutex excluded from the counts.
bool markNotificationsThread(GraphRig& rig, NotificationsProbe& probe) {
    vtest::excludeMutexFromRealTimeCounts(rig.player->processMutexHandle());
    rig.player->setNotificationPassHook(&NotificationsProbe::hook, &probe);
    probe.phase = NotificationsProbe::kArm;
    return pullUntil(rig, 1000, [&] { return probe.phase.load() == NotificationsProbe::kMarked; });
}

// Unmarks it at its next pass, which needs the player playing.
bool unmarkNotificationsThread(GraphRig& rig, NotificationsProbe& probe) {
    probe.phase = NotificationsProbe::kDisarm;
    const bool done = pullUntil(rig, 1000, [&] { return probe.phase.load() == NotificationsProbe::kDone; });
    rig.player->setNotificationPassHook(nullptr, nullptr);
    vtest::includeMutexInRealTimeCounts(rig.player->processMutexHandle());
    return done;
}

} // namespace

// The notifications thread follows a song on the fake device while it hears a gain and a tempo change, an output
// action, a loop delay counting down and the end of a fade in, and publishes the time all along: nothing allocated,
// nothing freed, no lock but the processing mutex; the main thread sees it all.
TEST_P(CVNAudioNotificationsQualityConcurrency, FollowingAllocatesNothingAndTakesOnlyTheProcessingMutex) {
    NotificationsProbe probe; // outlives the player, which calls its hook
    GraphRig rig;
    auto& p = *rig.player;
    p.setAudioQuality(GetParam());
    auto engine = std::make_shared<RecordingEngine>(rig.player);
    p.setEngine(engine);
    rig.engine = engine;
    int timesFromPlayer = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CVNAudioPlayerCurrentTimeChangeNotification, rig.player, [&](const platform::Notification& n) {
            if (n.userInfo.value(QStringLiteral("fromPlayer")).toBool())
                ++timesFromPlayer;
        });
    ASSERT_TRUE(playAndFollow(rig, tone(440, 12.0)));
    ASSERT_TRUE(markNotificationsThread(rig, probe));

    timesFromPlayer = 0;
    p.setMixerAudioFileInputGainAsync(0.5f);
    p.setTempoChangeAsync(-10);
    p.engineInsertOutputAction(7);
    p.engineInsertDelay(0.6, true);
    p.fadeOut(30.0);
    p.fadeIn(0.05);
    bool delaySeen = false;
    bool delayEnded = false;
    auto allHeard = [&] {
        return p.outputFileGain() == 0.5f && p.outputTempoChange() == -10.0f && !engine->actions.empty() &&
               delayEnded && p.fadeStatus() == 0 && timesFromPlayer > 0;
    };
    for (int k = 0; k < 2000 && !allHeard() && p.isPlaying(); ++k) {
        rig.pull(512);
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
        if (p.playbackDelayTime() > 0) {
            delaySeen = true;
            EXPECT_TRUE(p.playbackDelayIsLoopDelay());
        } else if (delaySeen) {
            delayEnded = true;
        }
    }

    EXPECT_TRUE(allHeard()) << "gain " << p.outputFileGain() << " tempo " << p.outputTempoChange() << " actions "
                            << engine->actions.size() << " delay " << delaySeen << delayEnded << " fade "
                            << p.fadeStatus() << " times " << timesFromPlayer << " status " << p.status();
    ASSERT_TRUE(p.isPlaying()) << p.status();
    ASSERT_TRUE(unmarkNotificationsThread(rig, probe));
    p.pause();
    drainMain();

    EXPECT_EQ(engine->actions, std::vector<uint64_t>{7});
    EXPECT_GT(probe.passes.load(), 20u);
    EXPECT_EQ(probe.counts.allocations, 0u);
    EXPECT_EQ(probe.counts.frees, 0u);
    EXPECT_EQ(probe.counts.mutexLocks, 0u);
}

// The passes that hear a seek, a scrub, a pitch change, a switch of quality and back, the end of a fade out, a stop
// and the end of the song: the thread changes the status itself under the processing mutex and leaves the graph's
// stop to the main thread, so nothing is allocated or freed and no other lock is taken (not the graph-changes lock).
TEST_P(CVNAudioNotificationsQualityConcurrency, HeardSeeksStopsEndsAndFadeOutsAllocateNothing) {
    const int quality = GetParam();
    // Device cycles to wait at most for each event (HQ under a loaded ThreadSanitizer build is slow to take them).
    constexpr int kEnough = 4000;
    NotificationsProbe probe;
    GraphRig rig;
    auto& p = *rig.player;
    p.setAudioQuality(quality);
    ASSERT_TRUE(playAndFollow(rig, tone(440, 5.0)));
    ASSERT_TRUE(markNotificationsThread(rig, probe));

    p.setCurrentTime(1.0);
    ASSERT_TRUE(pullUntil(rig, kEnough, [&] { return p.outputPlayheadAction() == 1 && p.currentTime() > 1.0; }));
    p.setUserScrubAction(2);
    p.setCurrentFrame(int64_t(1.5 * 44100));
    pullCycles(rig, 10);
    p.setCurrentFrame(int64_t(2.0 * 44100));
    // The notifications thread follows the scrub either way; whether the processing thread takes the second position
    // soon is not this test's matter (in HQ it was seen untaken after 4000 cycles, once in 50 runs).
    pullUntil(rig, 400, [&] { return p.scrubbDesiredFrame() == -1; });
    p.setUserScrubAction(1);
    pullCycles(rig, 20);
    p.setPitchSemiTonesAsync(2);
    ASSERT_TRUE(pullUntil(rig, kEnough, [&] { return p.outputPitchSemiTones() == 2.0f; }));
    p.setAudioQuality(1 - quality);
    pullCycles(rig, 40);
    p.setAudioQuality(quality);
    pullCycles(rig, 40);
    ASSERT_TRUE(p.isPlaying()) << p.status();

    // The end of a fade out, a stop and the end of the song each stop the graph, from the main thread.
    struct Ending {
        const char* name;
        std::function<void()> start;
        int status;
    };
    const Ending endings[] = {
        {"fade out", [&] { p.fadeOut(0.05); }, CVNAudioPlayerStatusHolding},
        {"stop", [&] { p.engineInsertStop(); }, CVNAudioPlayerStatusHolding},
        {"end", [&] { p.setCurrentTime(4.5); }, CVNAudioPlayerStatusAtEnd},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        if (!p.isPlaying()) {
            p.play();
            pullCycles(rig, 40);
        }
        e.start();
        EXPECT_TRUE(pullUntil(rig, kEnough, [&] { return p.status() == e.status; })) << p.status();
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !p.isAuGraphRunning(); }));
        EXPECT_EQ(p.fadeStatus(), 0);
    }

    p.setCurrentTime(1.0);
    p.play();
    ASSERT_TRUE(unmarkNotificationsThread(rig, probe));
    p.pause();
    drainMain();
    EXPECT_GT(probe.passes.load(), 100u);
    EXPECT_EQ(probe.counts.allocations, 0u);
    EXPECT_EQ(probe.counts.frees, 0u);
    EXPECT_EQ(probe.counts.mutexLocks, 0u);
}

INSTANTIATE_TEST_SUITE_P(Qualities, CVNAudioNotificationsQualityConcurrency, ::testing::Values(0, 1), qualityName);

// A stop heard while the main thread is busy: the status follows at once; the graph stops when the main thread
// comes round, unless the owner has played again by then.
TEST(CVNAudioNotificationsConcurrency, AHeardStopLeavesAGraphPlayedAgainRunning) {
    for (const bool playAgain : {false, true}) {
        SCOPED_TRACE(playAgain ? "played again" : "left stopped");
        GraphRig rig;
        auto& p = *rig.player;
        ASSERT_TRUE(playAndFollow(rig, tone(440, 4.0)));
        p.engineInsertStop();
        // No main-loop turn while the stop is heard.
        for (int k = 0; k < 400 && p.status() != CVNAudioPlayerStatusHolding; ++k)
            rig.pull(512);
        ASSERT_EQ(p.status(), CVNAudioPlayerStatusHolding);
        EXPECT_TRUE(p.isAuGraphRunning());
        if (!playAgain) {
            EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !p.isAuGraphRunning(); }));
        } else {
            // The stop's record is in the ring before play() gets the processing mutex.
            p.play();
            drainMain();
            EXPECT_TRUE(p.isAuGraphRunning());
            EXPECT_TRUE(p.isPlaying());
            const size_t from = rig.out[0].size();
            for (int k = 0; k < 40; ++k)
                rig.pull(512);
            EXPECT_GT(peak(rig.out[0], from, rig.out[0].size()), 0.1f);
        }
        p.stop();
    }
}

// The playhead action is set from the processing thread (5 while a seek is pending) and from the notifications
// thread (6, then 1, once the seek is heard). With the main queue held up, the later ones wait in the ring behind
// the block that announces the earlier one, so what the main thread is told last is what the player holds.
TEST(CVNAudioNotificationsConcurrency, PublicationsKeepTheirOrderAcrossThreads) {
    GraphRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 6.0)));
    for (int k = 0; k < 40; ++k)
        rig.pull(512);
    drainMain();
    auto main = platform::DispatchQueue::main();
    for (int round = 0; round < 4; ++round) {
        main->suspend();
        p.setCurrentTime(0.5 + 0.5 * round);
        for (int k = 0; k < 30; ++k) {
            rig.pull(512);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(
            vtest::player::waitFor([&] { return p.audioNotificationThreadState() == 2; }, std::chrono::seconds(2)));
        main->resume();
        drainMain();
        // Told out of order, the two would stay apart until the action changed again (at the latest when no
        // render comes for half a second, so this is looked at at once).
        EXPECT_EQ(p.outputPlayheadAction(), p.playheadAction()) << round;
    }
    p.pause();
}

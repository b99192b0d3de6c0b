#include "GraphFixtures.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>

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

} // namespace

// The notifications thread follows a song on the fake device while it hears a gain and a tempo change, an output
// action, a loop delay counting down and the end of a fade in, and publishes the time all along: nothing allocated,
// nothing freed, no lock but the processing mutex; the main thread sees it all.
TEST(CVNAudioNotificationsConcurrency, FollowingAllocatesNothingAndTakesOnlyTheProcessingMutex) {
    NotificationsProbe probe; // outlives the player, which calls its hook
    GraphRig rig;
    auto& p = *rig.player;
    auto engine = std::make_shared<RecordingEngine>(rig.player);
    p.setEngine(engine);
    rig.engine = engine;
    int timesFromPlayer = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CVNAudioPlayerCurrentTimeChangeNotification, rig.player, [&](const platform::Notification& n) {
            if (n.userInfo.value(QStringLiteral("fromPlayer")).toBool())
                ++timesFromPlayer;
        });
    ASSERT_TRUE(rig.openAndPlay(tone(440, 12.0)));
    for (int k = 0; k < 40; ++k)
        rig.pull(512);
    drainMain();

    vtest::excludeMutexFromRealTimeCounts(p.processMutexHandle());
    p.setNotificationPassHook(&NotificationsProbe::hook, &probe);
    probe.phase = NotificationsProbe::kArm;
    for (int k = 0; k < 100 && probe.phase.load() != NotificationsProbe::kMarked; ++k)
        rig.pull(512);
    ASSERT_EQ(probe.phase.load(), NotificationsProbe::kMarked);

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
    probe.phase = NotificationsProbe::kDisarm;
    for (int k = 0; k < 100 && probe.phase.load() != NotificationsProbe::kDone; ++k)
        rig.pull(512);
    ASSERT_EQ(probe.phase.load(), NotificationsProbe::kDone);
    p.setNotificationPassHook(nullptr, nullptr);
    vtest::includeMutexInRealTimeCounts(p.processMutexHandle());
    p.pause();
    drainMain();

    EXPECT_EQ(engine->actions, std::vector<uint64_t>{7});
    EXPECT_GT(probe.passes.load(), 20u);
    EXPECT_EQ(probe.counts.allocations, 0u);
    EXPECT_EQ(probe.counts.frees, 0u);
    EXPECT_EQ(probe.counts.mutexLocks, 0u);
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

#include "PlaybackFixture.h"

#include "audio/scheduling/CVNAudioPlaybackEngine.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vtest::playback;

namespace {

using Probe = vtest::PassHookProbe;

} // namespace

struct AudioPlaybackControllerRealTime : PlaybackFixture {
    Probe processing, notifications; // outlive the player, which calls their hooks

    // Marks the player's processing and notifications threads while `heard` runs on the main thread, counting only
    // what is not the player's processing mutex or the engine's slice and output locks.
    void watch(AudioPlaybackController& c, const std::function<void()>& heard) {
        auto& p = *player();
        const void* named[] = {p.processMutexHandle(), c.engine()->sliceMutexHandle(), c.engine()->outputMutexHandle()};
        for (const void* m : named)
            vtest::excludeMutexFromRealTimeCounts(m);
        p.setProcessingPassHook(&Probe::hook, &processing);
        p.setNotificationPassHook(&Probe::hook, &notifications);
        processing.phase = Probe::kArm;
        notifications.phase = Probe::kArm;
        ASSERT_TRUE(vtest::runMainLoopUntil(
            [&] { return processing.phase.load() == Probe::kMarked && notifications.phase.load() == Probe::kMarked; }));
        heard();
        processing.phase = Probe::kDisarm;
        notifications.phase = Probe::kDisarm;
        ASSERT_TRUE(vtest::runMainLoopUntil(
            [&] { return processing.phase.load() == Probe::kDone && notifications.phase.load() == Probe::kDone; }));
        p.setProcessingPassHook(nullptr, nullptr);
        p.setNotificationPassHook(nullptr, nullptr);
        for (const void* m : named)
            vtest::includeMutexInRealTimeCounts(m);
    }
    void expectNothingCounted() const {
        EXPECT_GT(notifications.passes.load(), 10u);
        for (const Probe* probe : {&processing, &notifications}) {
            EXPECT_EQ(probe->counts.allocations, 0u);
            EXPECT_EQ(probe->counts.frees, 0u);
            EXPECT_EQ(probe->counts.mutexLocks, 0u);
        }
    }
};

// With every observation of the controller in place (player, engine, song, parameter sets), the processing and
// notifications threads of a song playing on the null device, passing a mark and hearing a tempo change, allocate
// nothing and take no lock but the player's processing mutex and the engine's slice and output locks.
TEST_F(AudioPlaybackControllerRealTime, TheControllersObservationsKeepThePlayersThreadsRealTime) {
    const auto song = addSong(QStringLiteral("Tone"), 8.0);
    const auto mark = controller->addAudioMarkToMediaItemLocalData(song, 1.5, QVariant());
    ASSERT_TRUE(mark);
    auto& c = make();
    c.setCurrentItemLocalData(song);
    auto& p = *player();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return p.status() == CVNAudioPlayerStatusReady; }));
    c.playOrStop();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() > 0.2; }));

    watch(c, [&] {
        write(c.tempoPlaybackParams(), QStringLiteral("tempo"), 20.0);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkForCurrentTime() == mark; }));
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return p.outputTempoChange() == 20.0f; }));
    });
    c.playOrStop();
    drainMain();

    EXPECT_GT(processing.passes.load(), 0u);
    expectNothingCounted();
}

// A loop with a delay before each repeat and the trainer stepping the tempo at every pass: the passes, delays,
// trainer counters and tempo steps the controller follows leave the player's threads real-time too.
TEST_F(AudioPlaybackControllerRealTime, LoopDelaysAndTrainerStepsKeepThePlayersThreadsRealTime) {
    const auto song = addSong(QStringLiteral("Tone"), 6.0);
    auto& c = make();
    c.setCurrentItemLocalData(song);
    auto& p = *player();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return p.status() == CVNAudioPlayerStatusReady; }));
    c.setLoopPositionB(1.6);
    c.setLoopPositionA(1.0);
    c.setLoopDelaySeconds(0.3);
    c.setLoopDelayType(1);
    cvnPerformBlockAndWait(song, [&] {
        song->setLoopTrainerNumLoopsAsInt(3);
        song->setLoopTrainerRepeatStep(1);
        song->setLoopTrainerTempoEnabled(true);
        song->setLoopTrainerStartTempoAsFloat(-20);
        song->setLoopTrainerEndTempoAsFloat(0);
    });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopPositionA() == 1.0 && c.loopDelayType() == 1; }));
    c.setLoopTrainerEnabled(true);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopEnabled() && c.engine()->loopTrainerEnabled(); }));
    c.setMediaItemCurrentPosition(0.9);
    c.playOrStop();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return p.isPlaying(); }));

    // Two passes heard with their delays: the trainer's counter moves on twice.
    const int64_t start = c.engine()->loopTrainerRepetitionsRemaining();
    bool delayed = false;
    watch(c, [&] {
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            delayed = delayed || c.playbackDelayTimeRemaining() > 0;
            return c.engine()->loopTrainerRepetitionsRemaining() <= start - 2;
        }));
    });
    EXPECT_TRUE(delayed) << "a loop delay ran while the hooks were armed";
    c.playOrStop();
    drainMain();
    expectNothingCounted();
}

#include "PlaybackFixture.h"

#include "audio/scheduling/CVNAudioPlaybackEngine.h"

#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

using Probe = vtest::PassHookProbe;

} // namespace

using AudioPlaybackControllerRealTime = PlaybackFixture;

// With every observation of the controller in place (player, engine, song, parameter sets), the processing and
// notifications threads of a song playing on the null device, passing a mark and hearing a tempo change, allocate
// nothing and take no lock but the player's processing mutex and the engine's slice and output locks.
TEST_F(AudioPlaybackControllerRealTime, TheControllersObservationsKeepThePlayersThreadsRealTime) {
    Probe processing, notifications; // outlive the player, which calls their hooks
    const auto song = addSong(QStringLiteral("Tone"), 8.0);
    const auto mark = controller->addAudioMarkToMediaItemLocalData(song, 1.5, QVariant());
    ASSERT_TRUE(mark);
    auto& c = make();
    c.setCurrentItemLocalData(song);
    auto& p = *player();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return p.status() == CVNAudioPlayerStatusReady; }));
    c.playOrStop();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.mediaItemCurrentPosition() > 0.2; }));

    const void* named[] = {p.processMutexHandle(), c.engine()->sliceMutexHandle(), c.engine()->outputMutexHandle()};
    for (const void* m : named)
        vtest::excludeMutexFromRealTimeCounts(m);
    p.setProcessingPassHook(&Probe::hook, &processing);
    p.setNotificationPassHook(&Probe::hook, &notifications);
    processing.phase = Probe::kArm;
    notifications.phase = Probe::kArm;
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return processing.phase.load() == Probe::kMarked && notifications.phase.load() == Probe::kMarked; }));
    write(c.tempoPlaybackParams(), QStringLiteral("tempo"), 20.0);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.audioMarkForCurrentTime() == mark; }));
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return p.outputTempoChange() == 20.0f; }));
    processing.phase = Probe::kDisarm;
    notifications.phase = Probe::kDisarm;
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return processing.phase.load() == Probe::kDone && notifications.phase.load() == Probe::kDone; }));
    p.setProcessingPassHook(nullptr, nullptr);
    p.setNotificationPassHook(nullptr, nullptr);
    for (const void* m : named)
        vtest::includeMutexInRealTimeCounts(m);
    c.playOrStop();
    drainMain();

    EXPECT_GT(processing.passes.load(), 0u);
    EXPECT_GT(notifications.passes.load(), 10u);
    for (const Probe* probe : {&processing, &notifications}) {
        EXPECT_EQ(probe->counts.allocations, 0u);
        EXPECT_EQ(probe->counts.frees, 0u);
        EXPECT_EQ(probe->counts.mutexLocks, 0u);
    }
}

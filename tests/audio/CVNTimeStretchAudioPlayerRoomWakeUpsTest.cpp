#include "GraphFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

// A Pro step is a small part of a device call, so the processing thread lets half the ring's bound play before the
// song bus wakes it, and refills it in one go: over two seconds of play on a device of 512-frame calls it wakes well
// under once per call. Woken at every call, and by its own wait's bound between calls longer than it, it woke about
// one and a half times per call.
TEST(CVNTimeStretchAudioPlayerRoomWakeUps, ProRefillsTheRingInOneGoRatherThanAtEveryDeviceCall) {
    constexpr double kPlaySeconds = 2.0;
    QTemporaryDir dir;
    constexpr uint32_t callFrames = 512;
    std::shared_ptr<CVNTimeStretchAudioPlayer> player;
    struct Stop {
        std::shared_ptr<CVNTimeStretchAudioPlayer>& player;
        ~Stop() { vtest::graph::stopOnTheNullDevice(player); }
    } stop{player};
    player = vtest::graph::playProOnTheNullDevice(dir.filePath(QStringLiteral("song.wav")), callFrames);
    ASSERT_TRUE(player);
    // Counted while the playhead the main thread is told of moves on two seconds.
    const double from = player->currentTime();
    double to = from;
    const int64_t before = vtest::player::wakeUpsOfThreadsNamed("Process Audio");
    const bool movedOn = vtest::graph::playheadMovesOn(player, kPlaySeconds, &to);
    const int64_t wakeUps = vtest::player::wakeUpsOfThreadsNamed("Process Audio") - before;
    ASSERT_TRUE(movedOn) << "the playhead did not move on";
    const double calls = (to - from) * CVNTimeStretchAudioPlayer::kFramesPerSecond / callFrames;
    EXPECT_LE(double(wakeUps), 0.75 * calls) << wakeUps << " wake-ups in " << calls << " device calls";
}

#include "GraphFixtures.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace roomwakeupstest {

// The times the processing thread has given up the processor of its own accord (a wait: its wake-ups).
int64_t processingWakeUps() {
    int64_t total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        bool processing = false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                processing = line.mid(5).trimmed() == "Process Audio";
            else if (processing && line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
        }
    }
    return total;
}

} // namespace roomwakeupstest

using namespace roomwakeupstest;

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
    QEventLoop loop;
    const double from = player->currentTime();
    double to = from;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CVNAudioPlayerCurrentTimeChangeNotification, player, [&](const platform::Notification& n) {
            to = n.userInfo.value(QStringLiteral("currentTime")).toDouble();
            if (to >= from + kPlaySeconds)
                loop.quit();
        });
    QTimer giveUp; // a stalled player fails here instead of hanging the run
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    giveUp.start(60000);
    const int64_t before = processingWakeUps();
    const int stalled = loop.exec();
    const int64_t wakeUps = processingWakeUps() - before;
    giveUp.stop();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(stalled, 0) << "the playhead did not move on";
    const double calls = (to - from) * CVNTimeStretchAudioPlayer::kFramesPerSecond / callFrames;
    EXPECT_LE(double(wakeUps), 0.75 * calls) << wakeUps << " wake-ups in " << calls << " device calls";
}

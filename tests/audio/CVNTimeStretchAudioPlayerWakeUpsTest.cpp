#include "GraphFixtures.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace wakeupstest {

// Times each thread of the process has given up the processor of its own accord (a wait, a sleep): its wake-ups.
std::map<int, std::pair<QString, int64_t>> voluntarySwitches() {
    std::map<int, std::pair<QString, int64_t>> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QString name;
        int64_t switches = -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:"))
                switches = line.mid(24).trimmed().toLongLong();
        }
        out[tid.toInt()] = {name, switches};
    }
    return out;
}

// Per thread, the wake-ups since `before` (threads started since count from 0).
std::map<int, std::pair<QString, int64_t>> wakeUpsSince(const std::map<int, std::pair<QString, int64_t>>& before) {
    std::map<int, std::pair<QString, int64_t>> out;
    for (const auto& [tid, now] : voluntarySwitches()) {
        const auto was = before.find(tid);
        const int64_t n = now.second - (was == before.end() ? 0 : was->second.second);
        if (n > 0)
            out[tid] = {now.first, n};
    }
    return out;
}

std::string describe(const std::map<int, std::pair<QString, int64_t>>& wakeUps) {
    std::ostringstream s;
    for (const auto& [tid, w] : wakeUps)
        s << " \"" << w.first.toStdString() << "\" " << w.second;
    return s.str();
}

} // namespace wakeupstest

using namespace wakeupstest;

// On a device called every 128 frames (344 times a second), two seconds of play wake the main thread no more often
// than a display refreshes, and once the player has paused none of its threads wakes at all.
TEST(CVNTimeStretchAudioPlayerWakeUps, PlayWakesTheMainThreadAtTheDisplayRateAndAPauseWakesNothing) {
    constexpr double kDisplayRate = 60.0;
    constexpr double kPlaySeconds = 2.0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.wav"));
    ASSERT_TRUE(vtest::player::writeWav(path, 30.0, [](int64_t i) { return 0.5 * vtest::player::sine(330, i); }));

    auto backend = std::make_shared<platform::NullAudioBackend>();
    backend->setBufferFrames(platform::NullAudioBackend::kOutputID, 128);
    platform::AudioHardware::shared().setBackend(backend);
    vtest::graph::drainMain();
    {
        auto player = CVNTimeStretchAudioPlayer::init();
        auto engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
        player->setEngine(engine);
        player->setOutputDevice(
            CVNAudioDevice::audioDeviceWithID(platform::NullAudioBackend::kOutputID, CVNAudioDeviceScopeOutput));
        player->setAudioQuality(CVNAudioPlayerQualityPro);
        ASSERT_EQ(player->replaceCurrentItemWithURL(QUrl::fromLocalFile(path)), 0);
        ASSERT_TRUE(vtest::player::waitFor([&] { return player->status() == CVNAudioPlayerStatusReady; }));
        player->play();
        ASSERT_TRUE(vtest::player::waitFor([&] { return player->isPlaying() && player->currentTime() > 0.5; },
                                           std::chrono::seconds(20)));

        // The main thread sits in its event loop until the playhead it is told of has moved on two seconds.
        QEventLoop loop;
        const double until = player->currentTime() + kPlaySeconds;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            CVNAudioPlayerCurrentTimeChangeNotification, player, [&](const platform::Notification& n) {
                if (n.userInfo.value(QStringLiteral("currentTime")).toDouble() >= until)
                    loop.quit();
            });
        QTimer giveUp; // a stalled player fails here instead of hanging the run
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] { loop.exit(1); });
        giveUp.start(60000);
        const auto beforePlay = voluntarySwitches();
        const int stalled = loop.exec();
        const auto playing = wakeUpsSince(beforePlay);
        giveUp.stop();
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        ASSERT_EQ(stalled, 0) << "the playhead did not move on";
        const auto main = playing.find(int(getpid()));
        const int64_t mainWakeUps = main == playing.end() ? 0 : main->second.second;
        EXPECT_LE(double(mainWakeUps), kPlaySeconds * kDisplayRate * 1.25)
            << "in " << kPlaySeconds << " s of play:" << describe(playing);

        // Paused: the graph stops, the processing thread sleeps, and nothing wakes until the next play (once the
        // spare HQ handles' helper has finished preparing the two it prepares at each start).
        player->pause();
        ASSERT_TRUE(vtest::player::waitFor(
            [&] {
                vtest::graph::drainMain();
                return !player->isPlaying() &&
                       player->processAudioThreadState() == CVNProcessAudioThreadStateSleeping &&
                       player->audioNotificationThreadState() == 2 && player->hqSparesReadied() >= 2;
            },
            std::chrono::seconds(60)));
        vtest::graph::drainMain();
        const auto beforePause = voluntarySwitches();
        // This part watches for a while: a thread that wakes on a timer shows within it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        auto paused = wakeUpsSince(beforePause);
        paused.erase(int(getpid())); // the watch itself
        // A thread may still be on its way to sleep when the watch begins; one that wakes on a timer wakes
        // many times.
        std::erase_if(paused, [](const auto& w) { return w.second.second <= 1; });
        EXPECT_TRUE(paused.empty()) << "in a second of pause:" << describe(paused);

        player->stop();
        player->setEngine(nullptr);
    }
    platform::AudioHardware::shared().setBackend(std::make_shared<platform::FakeAudioBackend>());
    vtest::graph::drainMain();
}

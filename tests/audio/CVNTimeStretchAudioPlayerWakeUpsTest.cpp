#include "GraphFixtures.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/foundation/MainThreadFrames.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <map>
#include <optional>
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

// A song playing in Pro on the null device called every 128 frames (344 times a second).
class CVNTimeStretchAudioPlayerWakeUps : public ::testing::Test {
protected:
    void startPlaying() {
        player = vtest::graph::playProOnTheNullDevice(m_dir.filePath(QStringLiteral("song.wav")), 128);
        ASSERT_TRUE(player);
    }
    void TearDown() override { vtest::graph::stopOnTheNullDevice(player); }

    QTemporaryDir m_dir;
    std::shared_ptr<CVNTimeStretchAudioPlayer> player;
};

// Two seconds of play wake the main thread no more often than a display refreshes, and once the player has paused none
// of its threads wakes at all.
TEST_F(CVNTimeStretchAudioPlayerWakeUps, PlayWakesTheMainThreadAtTheDisplayRateAndAPauseWakesNothing) {
    constexpr double kDisplayRate = 60.0;
    constexpr double kPlaySeconds = 2.0;
    ASSERT_NO_FATAL_FAILURE(startPlaying());
    {
        // The main thread sits in its event loop until the playhead it is told of has moved on two seconds.
        const auto beforePlay = voluntarySwitches();
        const bool movedOn = vtest::graph::playheadMovesOn(player, kPlaySeconds);
        const auto playing = wakeUpsSince(beforePlay);
        ASSERT_TRUE(movedOn) << "the playhead did not move on";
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
    }
}

// While an animation of the main thread steps at the display's rate, the player's announcements wait for its frames:
// two seconds of play wake the main thread for the frames alone, and every position and status arrives as a frame
// begins, the positions in order and none left out.
TEST_F(CVNTimeStretchAudioPlayerWakeUps, WhileAnAnimationStepsThePlayersAnnouncementsArriveAtItsFrames) {
    constexpr double kPlaySeconds = 2.0;
    ASSERT_NO_FATAL_FAILURE(startPlaying());
    vtest::graph::drainMain();
    QEventLoop loop;
    bool inFrame = false;
    int frames = 0, outsideFrames = 0;
    std::vector<double> times;
    const double until = player->currentTime() + kPlaySeconds;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto timeToken =
        center.addObserver(CVNAudioPlayerCurrentTimeChangeNotification, player, [&](const platform::Notification& n) {
            outsideFrames += inFrame ? 0 : 1;
            times.push_back(n.userInfo.value(QStringLiteral("currentTime")).toDouble());
            if (times.back() >= until)
                loop.quit();
        });
    auto statusToken = center.addObserver(CVNAudioPlayerStatusChangeNotification, player,
                                          [&](const platform::Notification&) { outsideFrames += inFrame ? 0 : 1; });
    QTimer frame; // the display's frames
    frame.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frame, &QTimer::timeout, &loop, [&] {
        inFrame = true;
        ++frames;
        platform::MainThreadFrames::frameBegins();
        inFrame = false;
    });
    QTimer giveUp; // a stalled player fails here instead of hanging the run
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    giveUp.start(60000);
    std::optional<platform::MainThreadFrames::Stepping> stepping;
    stepping.emplace();
    frame.start(16);
    const auto before = voluntarySwitches();
    const int stalled = loop.exec();
    const auto playing = wakeUpsSince(before);
    const int framesSeen = frames;
    frame.stop();
    stepping.reset();
    giveUp.stop();
    center.removeObserver(timeToken);
    center.removeObserver(statusToken);
    ASSERT_EQ(stalled, 0) << "the playhead did not move on";

    EXPECT_EQ(outsideFrames, 0) << "announcements that woke the main thread between its frames";
    // The positions the player announces every tenth of a second, in order and none held back for long (a
    // loaded machine may stall a thread for a few of them).
    constexpr double kLongestGap = 0.5;
    ASSERT_GE(times.size(), size_t(kPlaySeconds / kLongestGap));
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i], times[i - 1]) << "position " << i;
        EXPECT_LE(times[i] - times[i - 1], kLongestGap) << "position " << i;
    }
    // One wake-up a frame (a late frame's timer, due before the loop sleeps again, wakes nothing), and the
    // loop's own start.
    const auto main = playing.find(int(getpid()));
    const int64_t mainWakeUps = main == playing.end() ? 0 : main->second.second;
    EXPECT_LE(mainWakeUps, framesSeen + 3) << framesSeen << " frames:" << describe(playing);
}

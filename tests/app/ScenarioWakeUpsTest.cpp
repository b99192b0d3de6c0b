// How often the real window's threads wake: while a song plays the main thread follows the playhead once per frame
// of the display, taking what the player tells it at those frames, and while the song is paused nothing wakes. Each
// thread's voluntary context switches, as the kernel counts them in /proc, are its wake-ups (each wait it gave up the
// processor for ended in one).
#include "ScenarioSupport.h"

#include <map>
#include <sstream>

using namespace scenario;

namespace {

struct WakeUpsOfThread {
    QString name;
    int64_t voluntary = 0;
};

// The process's threads, by id, with their voluntary switches so far.
std::map<int, WakeUpsOfThread> wakeUpsOfProcess(qint64 pid) {
    std::map<int, WakeUpsOfThread> out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        WakeUpsOfThread thread;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                thread.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:"))
                thread.voluntary = line.mid(24).trimmed().toLongLong();
        }
        out[tid.toInt()] = thread;
    }
    return out;
}

// Per thread, the wake-ups since `before` (threads started since count from none).
std::map<int, WakeUpsOfThread> wakeUpsOfProcessSince(qint64 pid, const std::map<int, WakeUpsOfThread>& before) {
    std::map<int, WakeUpsOfThread> out;
    for (auto [tid, now] : wakeUpsOfProcess(pid)) {
        const auto was = before.find(tid);
        now.voluntary -= was == before.end() ? 0 : was->second.voluntary;
        if (now.voluntary > 0)
            out[tid] = now;
    }
    return out;
}

// Whether every thread of the process waits (none runs, none is in the middle of a write to disk).
bool allThreadsWait(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "tid (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'S')
            return false;
    }
    return true;
}

std::string describeWakeUps(const std::map<int, WakeUpsOfThread>& wakeUps) {
    std::ostringstream s;
    for (const auto& [tid, w] : wakeUps)
        s << " \"" << w.name.toStdString() << "\" (" << tid << ") " << w.voluntary;
    return s.str();
}

int64_t mainThreadWakeUps(qint64 pid, const std::map<int, WakeUpsOfThread>& wakeUps) {
    const auto main = wakeUps.find(int(pid));
    return main == wakeUps.end() ? 0 : main->second.voluntary;
}

// The wake-ups of Qt's pool threads all together: the raster engine hands them the fills of a hundred runs of pixels
// or more, and the main thread waits for them.
int64_t pooledThreadsWakeUps(const std::map<int, WakeUpsOfThread>& wakeUps) {
    int64_t sum = 0;
    for (const auto& [tid, w] : wakeUps)
        sum += w.name == QStringLiteral("Thread (pooled)") ? w.voluntary : 0;
    return sum;
}

} // namespace

// Ten seconds of play in the shown main window (waveforms, time displays, ruler): the main thread wakes for the
// frames of a display at 60 frames a second and for nothing between them; ten seconds of pause wake no thread.
TEST(ScenarioWakeUps, PlayWakesTheWindowAtTheDisplaysRateAndAPauseLetsItSleep) {
    VELLORA_SCENARIO_DESK(keyboard, mouse);
    const QString song = home.filePath(QStringLiteral("Sleepy Song.wav"));
    ASSERT_TRUE(home.makeTremolo(song, 40, 330, 1.7));
    VelloraProcess app(home.environment(x.display()), {song}, VelloraProcess::Output::TraceApart);
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Sleepy Song"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Close waveform shows waveform peaks:"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Whole-song waveform shows waveform peaks:"))) << app.output().toStdString();
    const qint64 pid = app.processId();

    constexpr int kFirst = 2, kSeconds = 10;
    constexpr double kDisplayRate = 60;
    keyboard.press({XKeyboard::kReturn});
    ASSERT_TRUE(app.waitFor(QStringLiteral("The playhead passes %1 s").arg(kFirst))) << app.output().toStdString();
    const auto beforePlay = wakeUpsOfProcess(pid);
    ASSERT_TRUE(app.waitFor(QStringLiteral("The playhead passes %1 s").arg(kFirst + kSeconds)))
        << app.output().toStdString();
    const auto playing = wakeUpsOfProcessSince(pid, beforePlay);
    // A frame of the display takes two wake-ups: the glide's step, which also takes what the player told the main
    // thread since the last frame (the position, the playhead's action, the tempo shown), and the X server's answer
    // before Qt paints over its shared image again (its backing store waits for the server to have read it, a
    // round trip of its own that no frame can share). Under load a frame that is due before the loop sleeps
    // again wakes nothing. Beside the frames: the glide's re-aim every 5 s and a rare large fill of the window's
    // own through Qt's pool.
    constexpr double kWakeUpsPerFrame = 2, kMargin = 0.05;
    EXPECT_LE(double(mainThreadWakeUps(pid, playing)), kSeconds * kDisplayRate * kWakeUpsPerFrame * (1 + kMargin))
        << "in " << kSeconds << " s of play:" << describeWakeUps(playing);
    // No frame paints through the pool: the scrolling waveforms and the handles on them woke each of its threads
    // a dozen times a second, 500 to 1,500 wake-ups in all.
    EXPECT_LE(pooledThreadsWakeUps(playing), 20) << "in " << kSeconds << " s of play:" << describeWakeUps(playing);

    const QString looked = QStringLiteral("The window state was looked over");
    const int looks = app.count(looked);
    keyboard.press({XKeyboard::kSpace});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback stopped at"))) << app.output().toStdString();
    // The pause's own work (the graph stopped, the place saved, the window drawn at rest) and the look at the
    // window state that the key's release asks for a moment later are done once that look is.
    ASSERT_TRUE(app.waitFor(looked, looks + 1)) << app.output().toStdString();
    // A write of the window state that look began runs on a thread of its own until it has ended.
    ASSERT_TRUE(app.pollUntil([&] { return allThreadsWait(pid); })) << app.output().toStdString();
    const auto beforePause = wakeUpsOfProcess(pid);
    // The watch itself: a thread that wakes on a timer shows within it.
    app.waitFor(QStringLiteral("never written"), 1, kSeconds * 1000);
    const auto paused = wakeUpsOfProcessSince(pid, beforePause);
    // Paused, no thread of the process wakes: no timer runs for nothing (a backup's delay where the quit writes
    // the backup, the display's frames), nothing polls. A thread that was on its way to its wait as the watch began
    // may show once (a timer shows as often as it runs).
    int64_t pausedWakeUps = 0;
    for (const auto& [tid, w] : paused)
        pausedWakeUps += w.voluntary;
    EXPECT_LE(pausedWakeUps, 1) << "in " << kSeconds << " s of pause:" << describeWakeUps(paused);

    keyboard.press({XKeyboard::kControl, XKeyboard::kQ});
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.errors().contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.errors().toStdString();
}

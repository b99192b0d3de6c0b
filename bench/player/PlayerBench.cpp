// Steady-state CPU per second of source audio through the player (the processing thread, the source's decoding
// thread and the song bus's render callback, pulled offline) beside the same stretcher driven directly, at -50 %
// and +100 %, HQ and Pro. Prints the ratio. The bench's own waiting for the ring, which a device does not do,
// is left out.

#include "BenchSupport.h"
#include "audio/CVNEAFRead.h"
#include "audio/CVNOfflinePullDriver.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/dsp/TimeStretcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
const double kWarmSeconds = vbench::size(2.0, 0.5);    // source seconds skipped before measuring
const double kMeasureSeconds = vbench::size(8.0, 1.0); // source seconds measured
const int kRuns = vbench::size(3, 1);

double cpuClock(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double processCpu() {
    return cpuClock(CLOCK_PROCESS_CPUTIME_ID);
}

// The measuring window, opened and closed by the processing thread as it passes the source frames. The bench's
// main thread, which pulls, is taken out here and counted only inside the render callback.
struct Window {
    int64_t from = 0, to = 0;
    clockid_t mainThread = CLOCK_THREAD_CPUTIME_ID;
    std::atomic<int> phase{0};
    double cpuStart = 0, mainStart = 0, cpu = 0;
    static void hook(void* context, int64_t produced) {
        auto* w = static_cast<Window*>(context);
        if (w->phase == 0 && produced >= w->from) {
            w->cpuStart = processCpu();
            w->mainStart = cpuClock(w->mainThread);
            w->phase = 1;
        } else if (w->phase == 1 && produced >= w->to) {
            w->cpu = processCpu() - w->cpuStart - (cpuClock(w->mainThread) - w->mainStart);
            w->phase = 2;
        }
    }
};

double timeFactor(float tempo) {
    return 1.0 / (1.0 + tempo / 100.0);
}

// CPU seconds per source second through the player.
double throughPlayer(const QString& song, int quality, float tempo) {
    auto player = CVNTimeStretchAudioPlayer::init();
    auto engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    player->setEngine(engine);
    player->setAudioQuality(quality);
    player->setTempoChange(tempo);
    if (player->replaceCurrentItemWithURL(QUrl::fromLocalFile(song)) != 0)
        return -1;
    while (player->status() != CVNAudioPlayerStatusReady)
        QCoreApplication::processEvents();
    // The spare HQ handles are prepared once, when the processing thread starts (a second or more of CPU on their
    // helper, in Pro too): no part of playing, and played before it ends HQ would begin in Pro. The smoke run's
    // figures mean nothing, so it does not wait.
    while (!vbench::smoke() && player->hqSparesReadied() < 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double f = timeFactor(tempo);
    Window w;
    w.from = int64_t(kWarmSeconds * kRate * f);
    w.to = int64_t((kWarmSeconds + kMeasureSeconds) * kRate * f);
    pthread_getcpuclockid(pthread_self(), &w.mainThread);
    player->setProcessingPassHook(&Window::hook, &w);
    const CVNRenderReadiness ready = player->musicRenderReadiness();
    CVNOfflinePullDriver driver(player->musicRenderCallback(), 2, 512, ready);
    player->play();
    double renderCpu = 0;
    while (w.phase != 2) {
        while (w.phase != 2 && !ready.proc(ready.refCon, driver.blockFrames()))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const bool measuring = w.phase == 1;
        const double t0 = cpuClock(CLOCK_THREAD_CPUTIME_ID);
        driver.pullBlock();
        if (measuring)
            renderCpu += cpuClock(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
    player->setProcessingPassHook(nullptr, nullptr);
    player->stop();
    player->setEngine(nullptr);
    return (w.cpu + renderCpu) / kMeasureSeconds;
}

// CPU seconds per source second of the stretcher alone, fed the same source in 2048-frame blocks.
double stretcherAlone(const std::vector<float>& l, const std::vector<float>& r, int quality, float tempo) {
    auto s = platform::TimeStretcher::create(
        quality ? platform::TimeStretchQuality::HQ : platform::TimeStretchQuality::Pro, 2, kRate);
    s->setTimeFactor(timeFactor(tempo));
    std::vector<float> ol(65536), orr(65536);
    float* out[2] = {ol.data(), orr.data()};
    const size_t warm = size_t(kWarmSeconds * kRate), end = size_t((kWarmSeconds + kMeasureSeconds) * kRate);
    double start = 0;
    for (size_t done = 0; done < end; done += 2048) {
        if (done >= warm && start == 0)
            start = processCpu();
        const size_t n = std::min<size_t>(2048, end - done);
        const float* in[2] = {l.data() + done, r.data() + done};
        size_t got = s->process(in, n, out, ol.size());
        while (got > 0)
            got = s->retrieve(out, ol.size());
    }
    return (processCpu() - start) / kMeasureSeconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("bench.wav"));
    const double seconds = kWarmSeconds + kMeasureSeconds + 2.0;
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
               QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), song,
               QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"), QStringLiteral("220"),
               QStringLiteral("sine"), QStringLiteral("1330"), QStringLiteral("vol"), QStringLiteral("0.5")});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) {
        std::fprintf(stderr, "sox failed\n");
        return 1;
    }
    CVNEAFRead reader;
    if (reader.openFileForRead(QUrl::fromLocalFile(song), kRate, 2, true) != 0)
        return 1;
    std::vector<float> l(size_t(seconds * kRate) + 4096), r(l.size());
    float* ch[2] = {l.data(), r.data()};
    reader.read(int64_t(l.size()) - 4096, ch, 0);

    std::printf("%-8s %8s %22s %22s %8s %8s\n", "quality", "tempo", "player cpu-s/audio-s", "stretcher cpu-s/audio-s",
                "ratio", "goal");
    bool ok = true;
    for (const int quality : {1, 0})
        for (const float tempo : {-50.0f, 100.0f}) {
            // Best of a few interleaved runs: other work on the machine only ever adds CPU time.
            double alone = 1e9, player = 1e9;
            for (int run = 0; run < kRuns; ++run) {
                alone = std::min(alone, stretcherAlone(l, r, quality, tempo));
                player = std::min(player, throughPlayer(song, quality, tempo));
            }
            const double ratio = player / alone;
            const double goal = quality ? 1.05 : 1.20;
            std::printf("%-8s %+7.0f%% %22.4f %22.4f %8.3f %8.2f\n", quality ? "HQ" : "Pro", tempo, player, alone,
                        ratio, goal);
            ok = ok && ratio <= goal;
        }
    std::printf(ok ? "all within goal\n" : "some above goal\n");
    return 0;
}

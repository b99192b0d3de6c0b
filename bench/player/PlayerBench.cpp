// Steady-state CPU per second of source audio through the player (the processing thread, the source's decoding
// thread, the notifications thread and the song bus's render callback, pulled offline) beside the stretcher driven
// directly: HQ beside its handle at -50 % and +100 %, Pro beside SoundTouch alone at the speeds and transpositions
// a musician practises with, with the mean and worst ratio of the runs and where the player's time goes, thread by
// thread, and what of it is the player's own: the Pro handle is also driven alone, fed as the player feeds it, and
// the processing thread's time beyond it, the render's and the decoding's are printed as shares of SoundTouch
// alone. The bench's own waiting for the ring, which a device does not do, is left out. A song given as the first
// argument is played in place of the generated one (real music: `bench_player song.wav`); a speed and a
// transposition after it play only that Pro setting, for a profiler (`bench_player song.wav 0.5 0`; with
// VELLORA_BENCH_WINDOWS set it prints each measuring window on the monotonic clock).

#include "BenchSupport.h"
#include "SoundTouchAlone.h"
#include "audio/CVNEAFRead.h"
#include "audio/CVNOfflinePullDriver.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/dsp/TimeStretcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
const double kWarmSeconds = vbench::size(2.0, 0.5);    // source seconds skipped before measuring
const double kMeasureSeconds = vbench::size(8.0, 1.0); // source seconds measured
const int kRuns = vbench::size(3, 1);
const int kProRuns = vbench::size(5, 1); // Pro's figures are small: more runs for the best of each

double cpuClock(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double processCpu() {
    return cpuClock(CLOCK_PROCESS_CPUTIME_ID);
}

constexpr const char* kWakes = " wakes";

bool isWakes(const std::string& key) {
    return key.size() > 6 && key.compare(key.size() - 6, 6, kWakes) == 0;
}

// CPU nanoseconds each thread of the process has run, by the thread's name (threads of one name summed), and the
// times it went to sleep and was woken ("<name> wakes").
std::map<std::string, double> threadTimes() {
    std::map<std::string, double> times;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly))
            continue;
        const std::string name = comm.readAll().trimmed().toStdString();
        times[name] += sched.readAll().split(' ').value(0).toDouble();
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:"))
                    times[name + kWakes] += line.mid(24).trimmed().toDouble();
    }
    return times;
}

// The measuring window, opened and closed by the processing thread as it passes the source frames. The bench's
// main thread, which pulls, is taken out here and counted only inside the render callback.
struct Window {
    int64_t from = 0, to = 0;
    clockid_t mainThread = CLOCK_THREAD_CPUTIME_ID;
    std::atomic<int> phase{0};
    double cpuStart = 0, mainStart = 0, cpu = 0, monotonicStart = 0, monotonicEnd = 0;
    // Read outside the process figure: the thread times before it starts and after it ends.
    std::map<std::string, double> threadsStart, threads;
    static void hook(void* context, int64_t produced) {
        auto* w = static_cast<Window*>(context);
        if (w->phase == 0 && produced >= w->from) {
            w->threadsStart = threadTimes();
            w->cpuStart = processCpu();
            w->mainStart = cpuClock(w->mainThread);
            w->monotonicStart = cpuClock(CLOCK_MONOTONIC);
            w->phase = 1;
        } else if (w->phase == 1 && produced >= w->to) {
            w->cpu = processCpu() - w->cpuStart - (cpuClock(w->mainThread) - w->mainStart);
            w->monotonicEnd = cpuClock(CLOCK_MONOTONIC);
            w->threads = threadTimes();
            for (auto& [name, ns] : w->threads)
                ns -= w->threadsStart[name];
            w->phase = 2;
        }
    }
};

double timeFactor(float tempo) {
    return 1.0 / (1.0 + tempo / 100.0);
}

// Where the player's time went: CPU seconds per source second by thread (the render callback under "render").
using Breakdown = std::map<std::string, double>;

// CPU seconds per source second through the player.
double throughPlayer(const QString& song, int quality, float tempo, float semitones = 0,
                     Breakdown* breakdown = nullptr) {
    auto player = CVNTimeStretchAudioPlayer::init();
    auto engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    player->setEngine(engine);
    player->setAudioQuality(quality);
    player->setTempoChange(tempo);
    player->setPitchSemiTones(semitones);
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
    // For a profiler recording on the monotonic clock (`perf record -k CLOCK_MONOTONIC`; `perf report --time`).
    if (std::getenv("VELLORA_BENCH_WINDOWS"))
        std::fprintf(stderr, "window %.6f,%.6f\n", w.monotonicStart, w.monotonicEnd);
    if (breakdown) {
        // The bench's main thread counts only inside the render callback.
        const std::string bench = QCoreApplication::applicationName().left(15).toStdString();
        w.threads.erase(bench);
        w.threads.erase(bench + kWakes);
        for (const auto& [name, value] : w.threads)
            if (value > 0)
                (*breakdown)[name] = (isWakes(name) ? value : value * 1e-9) / kMeasureSeconds;
        (*breakdown)["render"] = renderCpu / kMeasureSeconds;
    }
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

// CPU seconds per source second of the Pro handle alone, fed as the player feeds it: what its engine asks for at
// each read, the output taken whole. The player's processing thread beyond this is the player's own work.
double proHandleFedAsPlayed(const float* l, const float* r, size_t frames, double speed, double semitones) {
    auto s = platform::TimeStretcher::create(platform::TimeStretchQuality::Pro, 2, kRate);
    s->setTimeFactor(1.0 / speed);
    s->setPitchFactor(std::pow(2.0, semitones / 12.0));
    std::vector<float> ol(CVNTimeStretchAudioPlayer::kWorkFrames), orr(ol.size());
    float* out[2] = {ol.data(), orr.data()};
    const double start = vbench::threadCpuSeconds();
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(s->inputWanted(), frames - done);
        const float* in[2] = {l + done, r + done};
        for (size_t got = s->process(in, n, out, ol.size()); got > 0; got = s->retrieve(out, ol.size())) {
        }
        done += n;
    }
    return (vbench::threadCpuSeconds() - start) / (double(frames) / kRate);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const double seconds = kWarmSeconds + kMeasureSeconds + 2.0;
    QString song = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (song.isEmpty()) {
        song = dir.filePath(QStringLiteral("bench.wav"));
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
    }
    CVNEAFRead reader;
    if (reader.openFileForRead(QUrl::fromLocalFile(song), kRate, 2, true) != 0) {
        std::fprintf(stderr, "%s cannot be read\n", qPrintable(song));
        return 1;
    }
    if (reader.fileNumFrames() < int64_t(seconds * kRate)) {
        std::fprintf(stderr, "%s is shorter than the %.0f s the bench plays\n", qPrintable(song), seconds);
        return 1;
    }
    std::vector<float> l(size_t(seconds * kRate) + 4096), r(l.size());
    float* ch[2] = {l.data(), r.data()};
    reader.read(int64_t(l.size()) - 4096, ch, 0);

    struct Setting {
        double speed, semitones;
    };
    std::vector<Setting> settings{{0.5, 0}, {0.8, 0}, {1.5, 0}, {2.0, 0}, {1.0, 3}, {1.0, -2.5}};
    std::vector<float> hqTempos{-50.0f, 100.0f};
    if (argc > 3) {
        settings = {{std::atof(argv[2]), std::atof(argv[3])}};
        hqTempos.clear();
    }

    bool ok = true;
    if (!hqTempos.empty())
        std::printf("%-8s %8s %22s %22s %8s %8s\n", "quality", "tempo", "player cpu-s/audio-s",
                    "stretcher cpu-s/audio-s", "ratio", "goal");
    for (const float tempo : hqTempos) {
        // Best of a few interleaved runs: other work on the machine only ever adds CPU time.
        double alone = 1e9, player = 1e9;
        for (int run = 0; run < kRuns; ++run) {
            alone = std::min(alone, stretcherAlone(l, r, 1, tempo));
            player = std::min(player, throughPlayer(song, 1, tempo));
        }
        const double ratio = player / alone;
        std::printf("%-8s %+7.0f%% %22.4f %22.4f %8.3f %8.2f\n", "HQ", tempo, player, alone, ratio, 1.05);
        ok = ok && ratio <= 1.05;
    }

    // Pro beside SoundTouch alone on the same source frames. The ratio is of the best run of each; the mean and
    // worst are of the runs' pairs (how loaded the machine was).
    std::printf("\n%-8s %6s %10s %14s %14s %8s %8s %8s %6s\n", "quality", "speed", "semitones", "player cpu-s/s",
                "engine cpu-s/s", "ratio", "mean", "worst", "goal");
    const size_t warm = size_t(kWarmSeconds * kRate), measured = size_t(kMeasureSeconds * kRate);
    std::vector<std::pair<Setting, Breakdown>> breakdowns;
    for (const Setting setting : settings) {
        const float tempo = float((setting.speed - 1.0) * 100.0);
        const double pitch = std::pow(2.0, setting.semitones / 12.0);
        double alone = 1e9, player = 1e9, sum = 0, worst = 0, handle = 1e9;
        Breakdown best;
        for (int run = 0; run < kProRuns; ++run) {
            const double e =
                vbench::soundTouchAlone(l.data() + warm, r.data() + warm, measured, kRate, setting.speed, pitch);
            handle = std::min(handle, proHandleFedAsPlayed(l.data() + warm, r.data() + warm, measured, setting.speed,
                                                           setting.semitones));
            Breakdown b;
            const double p = throughPlayer(song, 0, tempo, float(setting.semitones), &b);
            alone = std::min(alone, e);
            if (p < player) {
                player = p;
                best = b;
            }
            sum += p / e;
            worst = std::max(worst, p / e);
        }
        const double ratio = player / alone;
        ok = ok && ratio <= 1.2;
        std::printf("%-8s %5.1fx %+10.1f %14.5f %14.5f %8.2f %8.2f %8.2f %6.2f%s\n", "Pro", setting.speed,
                    setting.semitones, player, alone, ratio, sum / kProRuns, worst, 1.2, ratio <= 1.2 ? "" : "  over");
        best["handle"] = handle;
        best["engine"] = alone;
        breakdowns.emplace_back(setting, best);
    }
    // Where the player's time goes beyond the engine's, as shares of the engine alone: the handle fed as the player
    // feeds it, the rest of the processing thread (the segment queues, the ring, the locks and waits), the song
    // bus's render and the source's decoding.
    std::printf("\nPro through the player beyond SoundTouch alone, as shares of it (best run)\n");
    std::printf("%6s %10s %8s %12s %10s %10s %10s\n", "speed", "semitones", "handle", "processing", "render",
                "decoding", "total");
    for (const auto& [setting, times] : breakdowns) {
        const Breakdown& b = times;
        const double engine = b.at("engine");
        const auto at = [&b](const char* key) { return b.count(key) ? b.at(key) : 0.0; };
        const double processing = at("Process Audio") - b.at("handle");
        const double total = at("Process Audio") + at("render") + at("Audio File Read") - engine;
        std::printf("%5.1fx %+10.1f %+8.2f %+12.2f %+10.2f %+10.2f %+10.2f\n", setting.speed, setting.semitones,
                    b.at("handle") / engine - 1.0, processing / engine, at("render") / engine,
                    at("Audio File Read") / engine, total / engine);
    }
    std::printf("\nPro through the player, CPU seconds and wake-ups per source second by thread (best run)\n");
    for (const auto& [setting, b] : breakdowns) {
        std::printf("%5.1fx %+5.1f", setting.speed, setting.semitones);
        for (const auto& [name, value] : b)
            if (name != "handle" && name != "engine")
                std::printf(isWakes(name) ? "  %s %.0f" : "  %s %.5f", name.c_str(), value);
        std::printf("\n");
    }
    std::printf(ok ? "all within goal\n" : "some above goal\n");
    return 0;
}

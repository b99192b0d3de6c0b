// The player on the null device in real time, 128-frame buffers, HQ at -95 % and +300 %, its threads and the
// device's on one core while every other core is kept busy (by threads pinned there): underruns counted as they
// happen, late device wake-ups beside them, the ring's lowest fill, and the time from a tempo change to the first
// output frame at the new tempo beside the stretcher's own start latency (measured on the stretcher alone).

#include "BenchSupport.h"
#include "audio/CVNAudioDevice.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/dsp/TimeStretcher.h"
#include "platform/foundation/DispatchQueue.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRate = 44100.0;
constexpr double kSongSeconds = 60.0;
const double kPlayedSeconds = vbench::size(60.0, 3.0);

double timeFactor(float tempo) {
    return 1.0 / (1.0 + tempo / 100.0);
}

// The stretcher's own latency at a factor: the start delay it drops, in ms of output.
double stretcherLatencyMs(float tempo) {
    auto s = platform::TimeStretcher::create(platform::TimeStretchQuality::HQ, 2, kRate);
    s->setTimeFactor(timeFactor(tempo));
    std::vector<float> in(8192, 0.1f), ol(1 << 17), orr(1 << 17);
    const float* ip[2] = {in.data(), in.data()};
    float* op[2] = {ol.data(), orr.data()};
    for (int k = 0; k < 16 && s->startDelay() == 0; ++k)
        s->process(ip, 2048, op, ol.size());
    return double(s->startDelay()) / kRate * 1000.0;
}

void pumpMain(Clock::duration d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
        platform::DispatchQueue::drainMainQueue();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Result {
    double seconds = 0;
    uint32_t underruns = 0;
    uint32_t lowestFill = 0;
    double changeMs = -1;
    double pace = 0; // device frames rendered per frame of wall-clock time
    uint64_t late = 0; // device calls that woke more than a buffer late
};

Result run(const QString& song, float tempo, float changeTo, const platform::NullAudioBackend& device) {
    Result r;
    auto player = CVNTimeStretchAudioPlayer::init();
    auto engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    player->setEngine(engine);
    player->setAudioQuality(1);
    player->setTempoChange(tempo);
    player->setDeviceBufferFrames(128, 0);
    player->setOutputDevice(
        CVNAudioDevice::audioDeviceWithID(platform::NullAudioBackend::kOutputID, CVNAudioDeviceScopeOutput));
    if (player->replaceCurrentItemWithURL(QUrl::fromLocalFile(song)) != 0)
        return r;
    while (player->status() != CVNAudioPlayerStatusReady)
        pumpMain(std::chrono::milliseconds(5));
    r.seconds = std::min(kPlayedSeconds, kSongSeconds / (1.0 + tempo / 100.0)) - 1.0;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> lowest{UINT32_MAX};
    player->play();
    // Ring fill, sampled every millisecond once the processing thread has filled it the first time.
    std::thread monitor([&] {
        while (player->queuedFrames() < 128 && !done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!done.load()) {
            lowest = std::min(lowest.load(), player->queuedFrames());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Counted from the first block on (a device call may come before it at the start).
    while (player->queuedFrames() < 128)
        pumpMain(std::chrono::milliseconds(1));
    const uint64_t underrunsBefore = player->underruns();
    const uint64_t lateBefore = device.lateWakeUps();
    const auto start = Clock::now();
    const int64_t firstFrame = player->finalOutputMonoFrame();
    pumpMain(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(r.seconds / 2)));
    // A tempo change: from the call to the device rendering the change's output frame.
    const auto asked = Clock::now();
    player->setTempoChange(changeTo);
    int64_t at = -1;
    while (Clock::now() - asked < std::chrono::seconds(5)) {
        if (at < 0)
            for (const auto& s : player->outputSegmentsSnapshot())
                if (s.type == CVNAudioSegmentTypeProParam && s.param == 0 && s.value == changeTo)
                    at = s.outputPosition;
        if (at >= 0 && player->finalOutputMonoFrame() >= at) {
            r.changeMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pumpMain(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(r.seconds)) -
             (Clock::now() - start));
    r.pace = double(player->finalOutputMonoFrame() - firstFrame) /
             (std::chrono::duration<double>(Clock::now() - start).count() * kRate);
    r.underruns = uint32_t(player->underruns() - underrunsBefore);
    r.late = device.lateWakeUps() - lateBefore;
    done = true;
    monitor.join();
    r.lowestFill = lowest.load() == UINT32_MAX ? 0 : lowest.load();
    player->stop();
    player->setOutputDevice(nullptr);
    player->setEngine(nullptr);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto device = std::make_shared<platform::NullAudioBackend>();
    platform::AudioHardware::shared().setBackend(device);
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("graph-bench.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
               QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), song,
               QStringLiteral("synth"), QString::number(kSongSeconds), QStringLiteral("sine"), QStringLiteral("220"),
               QStringLiteral("sine"), QStringLiteral("1330"), QStringLiteral("vol"), QStringLiteral("0.5")});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) {
        std::fprintf(stderr, "sox failed\n");
        return 1;
    }
    // The player's threads (and the device's, started from here) on the last core this process may use; every
    // other core busy with a thread pinned there.
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    int playerCore = -1;
    for (int c = CPU_SETSIZE - 1; c >= 0 && playerCore < 0; --c)
        if (CPU_ISSET(c, &allowed))
            playerCore = c;
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        // a smoke run shares the machine with the tests: no load
        if (!CPU_ISSET(c, &allowed) || c == playerCore || vbench::smoke())
            continue;
        load.emplace_back([&stop, c] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            sched_setaffinity(0, sizeof one, &one);
            volatile double x = 1.0;
            while (!stop.load(std::memory_order_relaxed))
                for (int i = 0; i < 100000; ++i)
                    x = std::sqrt(x + 1.0);
        });
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(playerCore, &one);
    sched_setaffinity(0, sizeof one, &one);
    const unsigned busy = unsigned(load.size());

    std::printf("null device, 128-frame buffers, HQ, %u busy threads\n", busy);
    std::printf("%8s %8s %6s %10s %10s %18s %18s %22s %10s\n", "tempo", "played", "pace", "underruns", "late",
                "lowest fill (ms)", "change->out (ms)", "stretcher latency (ms)", "goal met");
    for (const auto& [tempo, to] : {std::pair<float, float>{-95.0f, -90.0f}, std::pair<float, float>{300.0f, 290.0f}}) {
        const Result r = run(song, tempo, to, *device);
        const double own = stretcherLatencyMs(to);
        const bool ok = r.underruns == 0 && r.late == 0 && r.changeMs >= 0 && r.changeMs <= own + 25.0;
        std::printf("%+7.0f%% %7.1fs %6.3f %10u %10llu %18.1f %18.1f %22.1f %10s\n", tempo, r.seconds, r.pace,
                    r.underruns, static_cast<unsigned long long>(r.late),
                    double(r.lowestFill) / kRate * 1000.0, r.changeMs, own, ok ? "yes" : "no");
    }
    stop = true;
    for (auto& t : load)
        t.join();
    return 0;
}

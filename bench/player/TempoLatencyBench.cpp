// How soon a live tempo change is heard through the real player, pulled 128 frames at a time at the device's
// pace, beside the stretch library alone fed what it asks for (Rubber Band R3 for HQ, SoundTouch for Pro, the
// same settings). Each case runs twice, once without the change: the first output frame where the two runs
// differ is where the change is heard. Prints the heard latency (median and worst of a few runs), the library's
// own, their difference against the goal (the library's latency + 25 ms), and the error of the player's stamp of
// the change (the output frame the playhead and output actions follow) against where it is heard.

#include "BenchSupport.h"
#include "SoundTouchAlone.h"
#include "audio/CVNEAFRead.h"
#include "audio/CVNOfflinePullDriver.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/audio/ThreadPriority.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr uint32_t kDeviceFrames = 128;
constexpr double kChangeAtSeconds = 1.5; // output seconds before the change
constexpr double kRunSeconds = 3.5;      // output seconds recorded
const int kRuns = vbench::size(3, 1);

double timeFactor(double tempo) {
    return 1.0 / (1.0 + tempo / 100.0);
}

struct Case {
    int quality;
    double from, to;
};

struct PlayerRun {
    std::vector<float> left;
    int64_t changeAt = -1; // device frame at the change
    int64_t stamp = -1;    // output frame the player stamped the change with
    uint32_t late = 0;     // device calls that found the ring short
};

struct StampProbe {
    double value = 0;
    std::atomic<int64_t> at{-1};
    static void hook(void* context, const CVNTimeStretchAudioPlayer::SegmentInfo& s) {
        auto* self = static_cast<StampProbe*>(context);
        if (s.type == CVNAudioSegmentTypeProParam && s.param == CVNPlaybackParamTypeTempo &&
            std::fabs(s.value - self->value) < 1e-3 && self->at.load() == -1)
            self->at = s.outputPosition;
    }
};

// The player on a paced pull: a thread pulls 128 frames every 128 / 44,100 s, as a device's callback does.
PlayerRun throughPlayer(const QString& song, const Case& c, bool change) {
    PlayerRun run;
    auto player = CVNTimeStretchAudioPlayer::init();
    auto engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    player->setEngine(engine);
    player->setAudioQuality(c.quality);
    player->setTempoChange(float(c.from));
    StampProbe probe;
    probe.value = c.to;
    player->setSegmentStampHook(&StampProbe::hook, &probe);
    if (player->replaceCurrentItemWithURL(QUrl::fromLocalFile(song)) != 0)
        return run;
    while (player->status() != CVNAudioPlayerStatusReady)
        QCoreApplication::processEvents();
    const CVNRenderReadiness ready = player->musicRenderReadiness();
    player->play();
    // The device starts once the first call's audio is there, so its frame 0 is the player's output frame 0.
    while (!(player->processAudioThreadState() == CVNProcessAudioThreadStateProcessing &&
             player->queuedFrames() >= kDeviceFrames && ready.proc(ready.refCon, kDeviceFrames)))
        QCoreApplication::processEvents();
    const int64_t total = int64_t(kRunSeconds * kRate);
    run.left.assign(size_t(total), 0.0f);
    std::atomic<int64_t> pulled{0};
    std::atomic<uint32_t> late{0};
    std::thread device([&] {
        // As a device's callback thread: above the player's processing thread.
        platform::setCurrentThreadPriority(platform::ThreadPriority::DeviceCallback);
        CVNOfflinePullDriver driver(player->musicRenderCallback(), 2, kDeviceFrames);
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long period = long(double(kDeviceFrames) / kRate * 1e9);
        for (int64_t at = 0; at < total; at += kDeviceFrames) {
            const uint64_t short0 = player->underruns();
            driver.pullBlock();
            if (player->underruns() != short0)
                late.fetch_add(1);
            const size_t n = size_t(std::min<int64_t>(kDeviceFrames, total - at));
            std::copy(driver.blockChannel(0), driver.blockChannel(0) + n, run.left.begin() + at);
            pulled = at + int64_t(kDeviceFrames);
            next.tv_nsec += period;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    });
    const int64_t changeAt = int64_t(kChangeAtSeconds * kRate);
    while (pulled.load() < total) {
        QCoreApplication::processEvents();
        if (change && run.changeAt < 0 && pulled.load() >= changeAt) {
            run.changeAt = pulled.load();
            player->setTempoChange(float(c.to));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    device.join();
    player->setSegmentStampHook(nullptr, nullptr);
    player->stop();
    player->setEngine(nullptr);
    run.stamp = probe.at.load();
    run.late = late.load();
    return run;
}

// The library alone, fed what it asks for; the change is made once `changeAt` output frames are out. Returns
// the left channel.
std::vector<float> libraryAlone(const std::vector<float>& l, const std::vector<float>& r, const Case& c,
                                int64_t changeAt, int64_t* madeAtChange) {
    const int64_t total = int64_t(kRunSeconds * kRate);
    std::vector<float> out;
    out.reserve(size_t(total) + 65536);
    std::vector<float> ol(65536), orr(65536);
    size_t read = 0;
    bool changed = changeAt < 0;
    if (c.quality == CVNAudioPlayerQualityHQ) {
        RubberBand::RubberBandStretcher rb(size_t(kRate), 2,
                                           RubberBand::RubberBandStretcher::OptionProcessRealTime |
                                               RubberBand::RubberBandStretcher::OptionEngineFiner |
                                               RubberBand::RubberBandStretcher::OptionPitchHighConsistency |
                                               RubberBand::RubberBandStretcher::OptionChannelsTogether);
        rb.setMaxProcessSize(4096);
        rb.setTimeRatio(timeFactor(c.from));
        while (int64_t(out.size()) < total && read + 4096 < l.size()) {
            if (!changed && int64_t(out.size()) >= changeAt) {
                rb.setTimeRatio(timeFactor(c.to));
                *madeAtChange = int64_t(out.size());
                changed = true;
            }
            const size_t want = std::clamp<size_t>(rb.getSamplesRequired(), 1, 4096);
            const float* in[2] = {l.data() + read, r.data() + read};
            rb.process(in, want, false);
            read += want;
            float* o[2] = {ol.data(), orr.data()};
            while (rb.available() > 0) {
                const size_t got = rb.retrieve(o, std::min<size_t>(size_t(rb.available()), ol.size()));
                out.insert(out.end(), ol.begin(), ol.begin() + long(got));
            }
        }
    } else {
        soundtouch::SoundTouch st;
        vbench::configureAsProHandle(st, kRate);
        st.setTempo(1.0 / timeFactor(c.from));
        std::vector<float> interleaved(2 * 4096);
        while (int64_t(out.size()) < total && read + 4096 < l.size()) {
            if (!changed && int64_t(out.size()) >= changeAt) {
                st.setTempo(1.0 / timeFactor(c.to));
                *madeAtChange = int64_t(out.size());
                changed = true;
            }
            const int sequence = st.getSetting(SETTING_NOMINAL_INPUT_SEQUENCE);
            const size_t want = size_t(std::clamp(sequence - int(st.numUnprocessedSamples()), 64, 1024));
            for (size_t k = 0; k < want; ++k) {
                interleaved[2 * k] = l[read + k];
                interleaved[2 * k + 1] = r[read + k];
            }
            st.putSamples(interleaved.data(), uint32_t(want));
            read += want;
            for (;;) {
                const uint32_t got = st.receiveSamples(interleaved.data(), 2048);
                if (got == 0)
                    break;
                for (uint32_t k = 0; k < got; ++k)
                    out.push_back(interleaved[2 * k]);
            }
        }
    }
    return out;
}

// The first frame from `from` on where the two differ audibly.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, int64_t from) {
    const int64_t n = int64_t(std::min(a.size(), b.size()));
    for (int64_t k = std::max<int64_t>(from, 0); k < n; ++k)
        if (std::fabs(a[size_t(k)] - b[size_t(k)]) > 1e-3f)
            return k;
    return -1;
}

double ms(double frames) {
    return frames / kRate * 1000.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("latency.wav"));
    // Noise and a chord: every output frame depends on the factor it was stretched with.
    const double seconds = vbench::size(90.0, 20.0);
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
               QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), song,
               QStringLiteral("synth"), QString::number(seconds), QStringLiteral("pinknoise"),
               QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.4")});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) {
        std::fprintf(stderr, "sox failed\n");
        return 1;
    }
    CVNEAFRead reader;
    if (reader.openFileForRead(QUrl::fromLocalFile(song), kRate, 2, true) != 0)
        return 1;
    std::vector<float> l(size_t(seconds * kRate)), r(l.size());
    float* ch[2] = {l.data(), r.data()};
    reader.read(int64_t(l.size()) - 4096, ch, 0);

    std::vector<Case> cases = {
        {CVNAudioPlayerQualityHQ, -95, -90},  {CVNAudioPlayerQualityHQ, 0, -95},
        {CVNAudioPlayerQualityHQ, 300, 290},  {CVNAudioPlayerQualityPro, -70, -65},
        {CVNAudioPlayerQualityPro, 0, -70},   {CVNAudioPlayerQualityPro, 100, 90},
    };
    // Each case plays 7 s in real time; the smoke run takes one per quality.
    if (vbench::smoke())
        cases = {cases[0], cases[3]};
    std::printf("%-4s %14s %14s %14s %11s %12s %13s %13s %6s %5s %6s\n", "", "change", "heard ms (med)",
                "heard ms (max)", "library ms", "over lib ms", "stamp err ms", "stamp max ms", "short", "lost", "goal");
    bool ok = true;
    for (const Case& c : cases) {
        int64_t libMade = 0;
        const std::vector<float> libRef = libraryAlone(l, r, c, -1, &libMade);
        const std::vector<float> libChanged = libraryAlone(l, r, c, int64_t(kChangeAtSeconds * kRate), &libMade);
        const int64_t libHeard = firstDifference(libRef, libChanged, 0);
        const double library = ms(double(libHeard - libMade));

        std::vector<double> heard, stampErr;
        uint32_t late = 0, discarded = 0;
        for (int k = 0; k < kRuns; ++k) {
            const PlayerRun ref = throughPlayer(song, c, false);
            const PlayerRun changed = throughPlayer(song, c, true);
            late += ref.late + changed.late;
            const int64_t d = firstDifference(ref.left, changed.left, 0);
            // A run that fell short before the change (the machine was busy) has no place to compare.
            if (d < 0 || changed.changeAt < 0 || d < changed.changeAt) {
                ++discarded;
                continue;
            }
            heard.push_back(ms(double(d - changed.changeAt)));
            if (changed.stamp >= 0)
                stampErr.push_back(ms(double(changed.stamp - d)));
        }
        const double med = median(heard);
        const double worst = heard.empty() ? 0 : *std::max_element(heard.begin(), heard.end());
        double worstStamp = 0;
        for (const double e : stampErr)
            worstStamp = std::max(worstStamp, std::fabs(e));
        const bool within = !heard.empty() && worst <= library + 25.0;
        ok = ok && within;
        char change[32];
        std::snprintf(change, sizeof change, "%+.0f%% -> %+.0f%%", c.from, c.to);
        std::printf("%-4s %14s %14.1f %14.1f %11.1f %12.1f %13.1f %13.1f %6u %5u %6s\n",
                    c.quality == CVNAudioPlayerQualityHQ ? "HQ" : "Pro", change, med, worst, library, worst - library,
                    median(stampErr), worstStamp, late, discarded, within ? "ok" : "over");
    }
    std::printf(ok ? "all within goal (heard <= library + 25 ms)\n" : "some above goal (library + 25 ms)\n");
    return 0;
}

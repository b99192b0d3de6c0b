// The Pro handle beside the engine it wraps, driven alone on the same signal with the same settings: CPU seconds
// per second of stereo audio for each, and their ratio. At the song's own pitch the handle should cost little
// more than the engine (goal 1.2); with a pitch shift it adds its resampler, and the engine is shown with its own.

#include "BenchSupport.h"
#include "platform/dsp/TimeStretcher.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr size_t kBlock = 2048;
const size_t kFrames = vbench::size(10, 1) * 44100;
const int kRuns = vbench::size(5, 1);

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Signal {
    std::vector<float> l = std::vector<float>(kFrames), r = std::vector<float>(kFrames);
    Signal() {
        for (size_t k = 0; k < kFrames; ++k) {
            const double t = double(k) / kRate;
            l[k] = float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1330 * t));
            r[k] = float(0.3 * std::sin(2 * M_PI * 330 * t) + 0.2 * std::sin(2 * M_PI * 2710 * t));
        }
    }
};

double timeFactor(int tempo) {
    return 1.0 / (1.0 + tempo / 100.0);
}

double handle(const Signal& s, int tempo, double pitch) {
    auto h = platform::TimeStretcher::create(platform::TimeStretchQuality::Pro, 2, kRate);
    h->setTimeFactor(timeFactor(tempo));
    h->setPitchFactor(pitch);
    std::vector<float> ol(65536), orr(65536);
    float* out[2] = {ol.data(), orr.data()};
    const double start = threadCpu();
    for (size_t done = 0; done < kFrames; done += kBlock) {
        const size_t n = std::min(kBlock, kFrames - done);
        const float* in[2] = {s.l.data() + done, s.r.data() + done};
        for (size_t got = h->process(in, n, out, ol.size()); got > 0; got = h->retrieve(out, ol.size())) {
        }
    }
    return (threadCpu() - start) / (double(kFrames) / kRate);
}

double engineAlone(const Signal& s, int tempo, double pitch) {
    soundtouch::SoundTouch st;
    st.setChannels(2);
    st.setSampleRate(uint32_t(kRate));
    st.setSetting(SETTING_USE_QUICKSEEK, 0);
    st.setSetting(SETTING_SEQUENCE_MS, 40);
    st.setSetting(SETTING_SEEKWINDOW_MS, 15);
    st.setSetting(SETTING_OVERLAP_MS, 8);
    st.setTempo(1.0 / timeFactor(tempo));
    st.setPitch(pitch);
    std::vector<float> inter(2 * kBlock), outInter(2 * 65536);
    const double start = threadCpu();
    for (size_t done = 0; done < kFrames; done += kBlock) {
        const size_t n = std::min(kBlock, kFrames - done);
        for (size_t k = 0; k < n; ++k) {
            inter[2 * k] = s.l[done + k];
            inter[2 * k + 1] = s.r[done + k];
        }
        st.putSamples(inter.data(), uint32_t(n));
        while (st.receiveSamples(outInter.data(), 65536) > 0) {
        }
    }
    return (threadCpu() - start) / (double(kFrames) / kRate);
}

} // namespace

int main() {
    const Signal signal;
    std::printf("%8s %10s %20s %20s %8s %8s\n", "tempo", "semitones", "Pro cpu-s/audio-s", "engine cpu-s/audio-s",
                "ratio", "goal");
    for (const double semitones : {0.0, 3.0})
        for (const int tempo : {-50, -20, 0, 100}) {
            const double pitch = std::pow(2.0, semitones / 12.0);
            // Best of interleaved runs: other work on the machine only ever adds time.
            double pro = 1e9, alone = 1e9;
            for (int run = 0; run < kRuns; ++run) {
                pro = std::min(pro, handle(signal, tempo, pitch));
                alone = std::min(alone, engineAlone(signal, tempo, pitch));
            }
            const double ratio = pro / alone;
            if (semitones == 0.0)
                std::printf("%8d %10.0f %20.5f %20.5f %8.2f %8.2f%s\n", tempo, semitones, pro, alone, ratio, 1.2,
                            ratio <= 1.2 ? "" : "  over");
            else
                std::printf("%8d %10.0f %20.5f %20.5f %8.2f %8s\n", tempo, semitones, pro, alone, ratio, "-");
        }
    return 0;
}

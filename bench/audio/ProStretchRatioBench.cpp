// The Pro handle beside the engine it wraps, driven alone on the same signal with the same settings (the engine
// shifting the pitch itself): CPU seconds per second of stereo audio for each, and their ratio, at the speeds and
// transpositions a musician practises with (goal 1.2). Runs of the two alternate; the best of each is the figure
// (other work on the machine only ever adds time), and the worst ratio of a run's pair shows how loaded it was.

#include "BenchSupport.h"
#include "SoundTouchAlone.h"
#include "platform/dsp/TimeStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr size_t kBlock = 2048;
const size_t kFrames = vbench::size(10, 1) * 44100;
const int kRuns = vbench::size(7, 1);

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

double handle(const Signal& s, double speed, double pitch) {
    auto h = platform::TimeStretcher::create(platform::TimeStretchQuality::Pro, 2, kRate);
    h->setTimeFactor(1.0 / speed);
    h->setPitchFactor(pitch);
    std::vector<float> ol(65536), orr(65536);
    float* out[2] = {ol.data(), orr.data()};
    const double start = vbench::threadCpuSeconds();
    for (size_t done = 0; done < kFrames; done += kBlock) {
        const size_t n = std::min(kBlock, kFrames - done);
        const float* in[2] = {s.l.data() + done, s.r.data() + done};
        for (size_t got = h->process(in, n, out, ol.size()); got > 0; got = h->retrieve(out, ol.size())) {
        }
    }
    return (vbench::threadCpuSeconds() - start) / (double(kFrames) / kRate);
}

double engineAlone(const Signal& s, double speed, double pitch) {
    return vbench::soundTouchAlone(s.l.data(), s.r.data(), kFrames, kRate, speed, pitch);
}

} // namespace

int main() {
    const Signal signal;
    std::printf("%6s %10s %12s %12s %8s %8s %8s %6s\n", "speed", "semitones", "Pro cpu-s/s", "engine cpu-s/s", "ratio",
                "mean", "worst", "goal");
    bool ok = true;
    for (const double semitones : {0.0, 3.0, -2.5})
        for (const double speed : {0.5, 0.8, 1.0, 1.5, 2.0}) {
            const double pitch = std::pow(2.0, semitones / 12.0);
            double pro = 1e9, alone = 1e9, sum = 0, worst = 0;
            for (int run = 0; run < kRuns; ++run) {
                const double h = handle(signal, speed, pitch);
                const double e = engineAlone(signal, speed, pitch);
                pro = std::min(pro, h);
                alone = std::min(alone, e);
                sum += h / e;
                worst = std::max(worst, h / e);
            }
            const double ratio = pro / alone;
            ok = ok && ratio <= 1.2;
            std::printf("%5.1fx %+10.1f %12.5f %12.5f %8.2f %8.2f %8.2f %6.2f%s\n", speed, semitones, pro, alone, ratio,
                        sum / kRuns, worst, 1.2, ratio <= 1.2 ? "" : "  over");
        }
    std::printf(ok ? "all within goal\n" : "some above goal\n");
    return 0;
}

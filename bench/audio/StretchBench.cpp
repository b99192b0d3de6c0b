// CPU time per second of stereo audio for each stretcher through our handle and through the library
// directly with the same settings. Compare the pairs for the handle's overhead.

#include "SoundTouchAlone.h"
#include "platform/dsp/TimeStretcher.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr size_t kBlock = 2048;
// The frames one iteration feeds in. report() relies on this being exactly one second of audio.
constexpr size_t kSecond = 44100;

// The channels carry different tones, and the amplitudes add up to 0.5 at most, so nothing clips.
// The frequencies are whole numbers of hertz, so the second ends on full cycles and can be fed
// again without a jump at the seam.
struct Signal {
    std::vector<float> l = std::vector<float>(kSecond), r = std::vector<float>(kSecond);
    Signal() {
        for (size_t k = 0; k < kSecond; ++k) {
            const double t = double(k) / kRate;
            l[k] = float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1330 * t));
            r[k] = float(0.3 * std::sin(2 * M_PI * 330 * t) + 0.2 * std::sin(2 * M_PI * 2710 * t));
        }
    }
};
const Signal& signal() {
    static const Signal s;
    return s;
}

// From a tempo change in percent to a factor on the duration: -50 gives 2.0 (twice as long), 100
// gives 0.5.
double timeFactor(int tempo) { return 1.0 / (1.0 + tempo / 100.0); }
// Three semitones up, a factor of about 1.189.
const double kPitch = std::pow(2.0, 3.0 / 12.0);

// Rate and invert together give time divided by iterations. As an iteration is one second of
// audio, 10 iterations in 0.2 s show as 0.02.
void report(benchmark::State& state) {
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The stretcher is made once, outside the timing, and runs on through the iterations as one
// continuous stream.
void Handle(benchmark::State& state, platform::TimeStretchQuality q) {
    auto s = platform::TimeStretcher::create(q, 2, kRate);
    s->setTimeFactor(timeFactor(int(state.range(0))));
    s->setPitchFactor(kPitch);
    std::vector<float> ol(65536), orr(65536);
    float* out[2] = {ol.data(), orr.data()};
    for (auto _ : state) {
        for (size_t done = 0; done < kSecond; done += kBlock) {
            // 44,100 isn't a multiple of 2,048: after 21 full blocks the last one has 1,092
            // frames.
            const size_t n = std::min(kBlock, kSecond - done);
            const float* in[2] = {signal().l.data() + done, signal().r.data() + done};
            // process() hands out the first part of the output; retrieve() is then called until it
            // returns 0, so no finished audio piles up for the next block.
            size_t got = s->process(in, n, out, ol.size());
            while (got > 0)
                got = s->retrieve(out, ol.size());
        }
        benchmark::DoNotOptimize(ol.data());
    }
    report(state);
}

void RubberBandDirect(benchmark::State& state) {
    using RB = RubberBand::RubberBandStretcher;
    RB rb(size_t(kRate), 2,
          RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionPitchHighConsistency | RB::OptionChannelsTogether,
          timeFactor(int(state.range(0))), kPitch);
    // Set before the first process() call, and above the 2,048 frames fed at a time.
    rb.setMaxProcessSize(4096);
    std::vector<float> ol(65536), orr(65536);
    float* out[2] = {ol.data(), orr.data()};
    for (auto _ : state) {
        for (size_t done = 0; done < kSecond; done += kBlock) {
            const size_t n = std::min(kBlock, kSecond - done);
            const float* in[2] = {signal().l.data() + done, signal().r.data() + done};
            // The final flag stays false because the next iteration continues the same stream.
            rb.process(in, n, false);
            while (rb.available() > 0)
                rb.retrieve(out, std::min<size_t>(size_t(rb.available()), ol.size()));
        }
        benchmark::DoNotOptimize(ol.data());
    }
    report(state);
}

void SoundTouchDirect(benchmark::State& state) {
    soundtouch::SoundTouch st;
    vbench::configureAsProHandle(st, kRate);
    // SoundTouch takes a speed, the inverse of the duration factor: -50 percent becomes 0.5.
    st.setTempo(1.0 / timeFactor(int(state.range(0))));
    st.setPitch(kPitch);
    std::vector<float> inter(2 * kBlock), outInter(2 * 65536);
    for (auto _ : state) {
        for (size_t done = 0; done < kSecond; done += kBlock) {
            const size_t n = std::min(kBlock, kSecond - done);
            // SoundTouch wants interleaved samples, so this copying is part of the measured time.
            // putSamples counts frames, hence n and not 2 * n.
            for (size_t k = 0; k < n; ++k) {
                inter[2 * k] = signal().l[done + k];
                inter[2 * k + 1] = signal().r[done + k];
            }
            st.putSamples(inter.data(), uint32_t(n));
            while (st.receiveSamples(outInter.data(), 65536) > 0) {
            }
        }
        benchmark::DoNotOptimize(outInter.data());
    }
    report(state);
}

} // namespace

// Both members of a pair use the same tempos and the same number of iterations; change them
// together.
BENCHMARK_CAPTURE(Handle, HQ, platform::TimeStretchQuality::HQ)->Arg(-50)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(RubberBandDirect)->Arg(-50)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Handle, Pro, platform::TimeStretchQuality::Pro)->Arg(-50)->Arg(100)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(SoundTouchDirect)->Arg(-50)->Arg(100)->Iterations(10)->Unit(benchmark::kMillisecond);

// Nine equalizer filters on 512-frame stereo blocks, through the wrappers, through the designs directly, and
// the same biquad sections as a plain loop (the floor for this work). Prints nanoseconds per frame.
#include "equalizer/CVNDspFilters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kFrames = 512;

// Supplies a filter with fixed settings in place of a real equalizer entry. The fields stay open
// to change: the retuning benchmark alters f and then tells the filter.
struct Parent : CVNDspFilterParent {
    double f, bw, g, res;
    Parent(double f, double bw, double g, double res) : f(f), bw(bw), g(g), res(res) {}
    double frequency() const override { return f; }
    double bandwidthHz() const override { return bw; }
    double octaves() const override { return 0; }
    double gain() const override { return g; }
    double resonance() const override { return res; }
    double sampleRate() const override { return 44100; }
};

// A full equalizer: nine filters of nine types.
struct Equalizer {
    // The two lists run in step: parents[i] holds the settings of filters[i], which is how the
    // retuning benchmark finds the frequency to change.
    std::vector<std::shared_ptr<Parent>> parents;
    std::vector<std::shared_ptr<CVNDspFilter>> filters;

    Equalizer() {
        const struct {
            int type;
            double f, bw, g, res;
        } setup[] = {{0, 1000, 600, 6, 0}, {1, 15000, 0, 0, 0}, {2, 40, 0, 0, 0},
                     {3, 9000, 0, 0, 1.5}, {4, 60, 0, 0, 1},    {6, 3000, 200, 0, 0},
                     {7, 120, 0, 4, 0},    {8, 8000, 0, -3, 0}, {9, 250, 0, -5, 2}};
        for (const auto& s : setup) {
            parents.push_back(std::make_shared<Parent>(s.f, s.bw, s.g, s.res));
            filters.push_back(CVNDspFilter::dspFilterForType(s.type, parents.back()));
        }
    }
    // A filter can need more than one biquad, so the work per frame follows this sum and not the
    // number of filters.
    int sections() const {
        int n = 0;
        for (const auto& f : filters)
            n += f->filter()->cascade().stageCount;
        return n;
    }
};

void fillTone(platform::OwnedAudioBufferList& list) {
    for (uint32_t c = 0; c < list.channels(); ++c)
        for (int i = 0; i < kFrames; ++i)
            list.channel(c)[i] = float(0.5 * std::sin(0.031 * i + c));
}

void report(benchmark::State& state, int sections) {
    // Frames divided by time, then inverted, gives time per frame. With 1,000 iterations, 512,000
    // frames in 0.01 s come out as about 19.5 ns. A stereo frame counts once.
    state.counters["ns_per_frame"] = benchmark::Counter(double(state.iterations()) * kFrames,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["sections"] = sections;
}

void BM_NineWrappers(benchmark::State& state) {
    Equalizer eq;
    platform::OwnedAudioBufferList list(2, kFrames);
    fillTone(list);
    for (auto _ : state) {
        for (const auto& f : eq.filters)
            DspFilterProcessBuffers(f.get(), list.get(), kFrames);
        // Makes the compiler treat memory as read and changed here, so the writes to the samples
        // cannot be dropped or put off past the iteration.
        benchmark::ClobberMemory();
    }
    report(state, eq.sections());
    state.counters["bytes_per_filter"] = double(sizeof(platform::filters::ButterworthBandShelf));
}

void BM_NineDesigns(benchmark::State& state) {
    Equalizer eq;
    platform::OwnedAudioBufferList list(2, kFrames);
    fillTone(list);
    float* channels[] = {list.channel(0), list.channel(1)};
    for (auto _ : state) {
        // Calls the design inside the wrapper directly on the channel pointers, so the gap to
        // BM_NineWrappers is what the wrapper's entry costs.
        for (const auto& f : eq.filters)
            f->filter()->process(kFrames, channels, 2);
        benchmark::ClobberMemory();
    }
    report(state, eq.sections());
}

// Every block brings new coefficients, so every block glides.
void BM_NineDesignsRetunedEveryBlock(benchmark::State& state) {
    Equalizer eq;
    platform::OwnedAudioBufferList list(2, kFrames);
    fillTone(list);
    float* channels[] = {list.channel(0), list.channel(1)};
    int block = 0;
    for (auto _ : state) {
        // Working out new coefficients is kept off the clock; only the processing that follows the
        // change is measured.
        state.PauseTiming();
        for (size_t i = 0; i < eq.filters.size(); ++i) {
            // Even blocks divide by 1.01 and odd ones multiply, so 1000 Hz goes to about 990.1 and
            // back to 1000. The frequency changes on every block without drifting away over a long
            // run.
            eq.parents[i]->f *= (block % 2) ? 1.01 : 1 / 1.01;
            // The new frequency must be in the parent before this call, which is what tells the
            // filter that its settings changed.
            eq.filters[i]->parametersChanged();
        }
        ++block;
        state.ResumeTiming();
        for (const auto& f : eq.filters)
            f->filter()->process(kFrames, channels, 2);
        benchmark::ClobberMemory();
    }
    report(state, eq.sections());
}

// The same sections as the simplest direct form I loop: one section at a time, state in double.
void BM_NineAsPlainLoop(benchmark::State& state) {
    Equalizer eq;
    std::vector<platform::filters::Biquad> sections;
    for (const auto& f : eq.filters) {
        const auto& c = f->filter()->cascade();
        // The coefficients are copied once, before timing, and stay fixed, so this loop has no
        // wrapper, gliding or parameter handling in it.
        sections.insert(sections.end(), c.stages.begin(), c.stages.begin() + c.stageCount);
    }
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    // Left and right need separate histories, so section s owns entries 2s and 2s + 1. They start
    // at zero and carry over between iterations.
    std::vector<State> states(sections.size() * 2);
    platform::OwnedAudioBufferList list(2, kFrames);
    fillTone(list);
    for (auto _ : state) {
        // A section handles the whole block for both channels before the next one starts, and the
        // next one reads its output from the same buffer.
        for (size_t s = 0; s < sections.size(); ++s) {
            const auto& q = sections[s];
            for (int c = 0; c < 2; ++c) {
                State& st = states[s * 2 + c];
                double x1 = st.x1, x2 = st.x2, y1 = st.y1, y2 = st.y2;
                float* data = list.channel(c);
                for (int i = 0; i < kFrames; ++i) {
                    const double x = data[i];
                    // The feedback terms are subtracted and there is no division by a leading
                    // coefficient, so the sections must come already scaled to a leading
                    // coefficient of 1.
                    const double y = q.b0 * x + q.b1 * x1 + q.b2 * x2 - q.a1 * y1 - q.a2 * y2;
                    x2 = x1;
                    x1 = x;
                    y2 = y1;
                    y1 = y;
                    // The sample is rounded to float between sections, while the history keeps the
                    // double value of y, so the feedback does not pick up that rounding.
                    data[i] = float(y);
                }
                st = {x1, x2, y1, y2};
            }
        }
        benchmark::ClobberMemory();
    }
    report(state, int(sections.size()));
}

} // namespace

// The four benchmarks build their own Equalizer and buffers, so they share no filter state and any
// one of them can be run alone.
BENCHMARK(BM_NineWrappers);
BENCHMARK(BM_NineDesigns);
BENCHMARK(BM_NineDesignsRetunedEveryBlock);
BENCHMARK(BM_NineAsPlainLoop);
BENCHMARK_MAIN();

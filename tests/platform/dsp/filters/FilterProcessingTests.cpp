#include "FilterTestSupport.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace filtertest;
using namespace platform::filters;

namespace {

constexpr double kFs = 44100;

std::vector<float> sine(double frequency, int length) {
    std::vector<float> v(length);
    for (int i = 0; i < length; ++i)
        v[i] = float(std::sin(2 * M_PI * frequency * i / kFs));
    return v;
}

void processMono(Filter& f, float* data, int frames) {
    float* channels[] = {data};
    f.process(frames, channels, 1);
}

// The largest step between neighbouring samples.
float largestStep(const std::vector<float>& v, size_t from, size_t to) {
    float step = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        step = std::max(step, std::fabs(v[i] - v[i - 1]));
    return step;
}

} // namespace

TEST(FilterProcessing, ResetClearsTheState) {
    ButterworthBandShelf used;
    used.setParams({kFs, 2, 800, 400, 9});
    std::vector<float> noise(1000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = float((i * 2654435761u % 1000) / 500.0 - 1);
    float* channels[] = {noise.data(), noise.data()};
    used.process(int(noise.size()), channels, 2);
    used.reset();

    ButterworthBandShelf fresh;
    fresh.setParams({kFs, 2, 800, 400, 9});
    EXPECT_EQ(impulseResponse(used, 2048), impulseResponse(fresh, 2048));
}

TEST(FilterProcessing, CoefficientChangeGlidesWithoutAClick) {
    // A 12 dB boost switched on between two blocks of a 100 Hz tone: the output grows over the next block
    // instead of jumping.
    ButterworthLowShelf filter;
    filter.setParams({kFs, 2, 2000, 0});
    std::vector<float> tone = sine(100, 4 * 512);
    processMono(filter, tone.data(), 1024);
    filter.setParams({kFs, 2, 2000, 12});
    processMono(filter, tone.data() + 1024, 1024);

    const float steadyStep = largestStep(tone, 1536, 2048); // full gain, no change in progress
    EXPECT_GT(steadyStep, 0.05f);
    EXPECT_LE(largestStep(tone, 1000, 1100), steadyStep * 1.05f);

    // The tone reaches the new gain.
    float peak = 0;
    for (size_t i = 1536; i < 2048; ++i)
        peak = std::max(peak, std::fabs(tone[i]));
    EXPECT_NEAR(20 * std::log10(peak), 12, 0.1);
}

TEST(FilterProcessing, OnlyThePresentChannelsAreFiltered) {
    ButterworthLowPass filter;
    filter.setParams({kFs, 2, 500});
    std::vector<float> left = sine(5000, 512), right = left;
    float* channels[] = {nullptr, right.data()};
    filter.process(512, channels, 2);
    EXPECT_EQ(left, sine(5000, 512));
    EXPECT_LT(largestStep(right, 256, 512), 0.05f);

    RbjLowPass mono(1);
    std::vector<float> second = sine(5000, 512);
    float* both[] = {left.data(), second.data()};
    mono.process(512, both, 2); // a one-channel filter takes only the first
    EXPECT_EQ(second, sine(5000, 512));
    EXPECT_NE(left, sine(5000, 512));
}

TEST(FilterProcessing, ProcessingAndResetAllocateNothing) {
    ButterworthBandStop stop;
    RbjHighShelf shelf;
    std::vector<float> left = sine(440, 512), right = left;
    float* channels[] = {left.data(), right.data()};
    stop.process(512, channels, 2);
    shelf.setParams({kFs, 3000, 6, 1});
    stop.setParams({kFs, 2, 700, 100});

    vtest::AllocationCounter counter;
    stop.process(512, channels, 2); // takes the new coefficients
    shelf.process(512, channels, 2);
    stop.reset();
    shelf.reset();
    stop.process(512, channels, 2);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(FilterParamsConcurrency, RenderThreadSeesWholeCoefficientSets) {
    ButterworthBandShelf filter;
    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread render([&] {
        std::vector<float> left(64), right(64);
        float* channels[] = {left.data(), right.data()};
        int n = 0;
        while (!done.load()) {
            for (int i = 0; i < 64; ++i, ++n)
                left[i] = right[i] = float(std::sin(n * 0.05));
            filter.process(64, channels, 2);
            for (float v : left) {
                // Whole sets may still ring past the +24 dB gain when a narrow band jumps (seen: 101); a torn,
                // unstable set grows without bound.
                if (!std::isfinite(v) || std::fabs(v) > 1000)
                    finite = false;
            }
        }
    });
    for (int i = 0; i < 3000; ++i)
        filter.setParams({kFs, 2, 100.0 + (i % 50) * 300, 50.0 + (i % 7) * 400, (i % 2) ? 24.0 : -96.0});
    done = true;
    render.join();
    EXPECT_TRUE(finite.load());
}

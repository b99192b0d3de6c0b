#include "FilterTestSupport.h"

#include "platform/dsp/filters/TripleBuffer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
    int n = 0;
    const auto feed = [&n](std::vector<float>& left, std::vector<float>& right) {
        for (size_t i = 0; i < left.size(); ++i, ++n)
            left[i] = right[i] = float(std::sin(n * 0.05));
    };
    std::thread render([&] {
        std::vector<float> left(64), right(64);
        float* channels[] = {left.data(), right.data()};
        while (!done.load()) {
            feed(left, right);
            filter.process(64, channels, 2);
            // Whole sets, each reached through a glide of stable ones, can still ring far past the +24 dB gain
            // when a narrow band jumps from block to block (above 1,000 on a loaded machine): only how the
            // filter settles below tells a wrong set.
            for (float v : left)
                if (!std::isfinite(v))
                    finite = false;
        }
    });
    for (int i = 0; i < 3000; ++i)
        filter.setParams({kFs, 2, 100.0 + (i % 50) * 300, 50.0 + (i % 7) * 400, (i % 2) ? 24.0 : -96.0});
    done = true;
    render.join();
    EXPECT_TRUE(finite.load());

    // Once the changes stop, the render side (now this thread) rings out to the response of the last set
    // published: two seconds, then the peak of the last tenth of a second.
    std::vector<float> left(4410), right(4410);
    float* channels[] = {left.data(), right.data()};
    for (int block = 0; block < 20; ++block) {
        feed(left, right);
        filter.process(int(left.size()), channels, 2);
    }
    float peak = 0;
    for (float v : left)
        peak = std::max(peak, std::fabs(v));
    const double expected = std::abs(filter.response(0.05 / (2 * M_PI)));
    EXPECT_NEAR(peak, expected, 0.01 * expected);
    EXPECT_EQ(left, right);
}

// The hand-over of coefficient sets: the render side takes only values the main thread published whole, each
// newer than the one before, and in the end the last.
TEST(TripleBufferConcurrency, TheReaderTakesOnlyWholeValuesEachNewerThanTheLast) {
    struct Value {
        std::array<uint64_t, 32> words{};
    };
    constexpr uint64_t kLast = 100000;
    TripleBuffer<Value> buffer;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        Value v;
        for (uint64_t i = 1; i <= kLast; ++i) {
            v.words.fill(i);
            buffer.publish(v);
        }
        written = true;
    });
    uint64_t seen = 0, taken = 0;
    bool whole = true, newer = true;
    for (;;) {
        // Once everything is written, one more look takes what is left.
        const bool last = written.load();
        if (!buffer.acquire()) {
            if (last)
                break;
            std::this_thread::yield();
            continue;
        }
        const Value& v = buffer.front();
        whole = whole && std::all_of(v.words.begin(), v.words.end(), [&](uint64_t w) { return w == v.words[0]; });
        newer = newer && v.words[0] > seen;
        seen = v.words[0];
        ++taken;
    }
    writer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(newer);
    EXPECT_GE(taken, 1u);
    EXPECT_EQ(seen, kLast);
    EXPECT_FALSE(buffer.acquire()) << "nothing is fresh once the last value is taken";
}

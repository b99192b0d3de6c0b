/*
 * Checks the equalizer's DSP filter wrappers against a fake parent whose fields stand in for live
 * settings. The tests build a filter through dspFilterForType or create, which reads the parent
 * and hands clamped values to a design object. They then look at the design's parameters, its
 * response in decibels, or the samples that DspFilterProcessBuffers leaves in a buffer list. A
 * changed parent field reaches the design only after parametersChanged(), so tests that edit the
 * parent call it before looking again. Test tones are repeatable, which lets the rendering tests
 * demand exact sample equality.
 */
#include "equalizer/CVNDspFilters.h"

#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>
#include <vector>

using platform::filters::Params;

namespace {

// The getters read the fields at call time, so a test can edit a field after the filter is built
// and the next parametersChanged() sees the new value.
struct FakeParent : CVNDspFilterParent {
    double f = 1000, bw = 500, oct = 1, g = 0, res = 1, fs = 44100;

    double frequency() const override { return f; }
    double bandwidthHz() const override { return bw; }
    double octaves() const override { return oct; }
    double gain() const override { return g; }
    double resonance() const override { return res; }
    double sampleRate() const override { return fs; }
};

// Octaves stays at its default of 1 here, so a filter that reports 0 octaves is shown to ignore
// the parent's value.
std::shared_ptr<FakeParent> parentWith(double f, double bw, double g, double res, double fs = 44100) {
    auto p = std::make_shared<FakeParent>();
    p->f = f;
    p->bw = bw;
    p->g = g;
    p->res = res;
    p->fs = fs;
    return p;
}

// The result depends on the arguments alone, so a second call gives identical samples to compare
// with. The tone is always laid out for 44100 Hz, whatever rate a parent reports.
std::vector<float> tone(int frames, double frequency, double phase = 0) {
    std::vector<float> v(frames);
    for (int i = 0; i < frames; ++i)
        v[i] = float(std::sin(2 * M_PI * frequency * i / 44100 + phase));
    return v;
}

// Each channel gets its own pitch and phase: 3000 Hz at phase 0, 4000 Hz at phase 1, 5000 Hz at
// phase 2. Swapped or doubly processed channels would therefore show up in a comparison. Every
// channel needs room for the given number of frames.
void fill(platform::OwnedAudioBufferList& list, int frames) {
    for (uint32_t c = 0; c < list.channels(); ++c) {
        const auto v = tone(frames, 3000 + 1000 * c, c);
        std::copy(v.begin(), v.end(), list.channel(c));
    }
}

std::vector<float> channel(const platform::OwnedAudioBufferList& list, uint32_t c, int frames) {
    return {list.channel(c), list.channel(c) + frames};
}

} // namespace

// Types 5 and 11, and numbers outside the table, must give a null pointer and not a filter that
// lacks a design.
TEST(CVNDspFilter, OneClassPerTypeWithADesign) {
    struct Case {
        int type;
        const std::type_info* cls;
    };
    const Case cases[] = {
        {0, &typeid(CVNDspParametricFilter)},
        {1, &typeid(CVNDsp2ndOrderButterworthLowPassFilter)},
        {2, &typeid(CVNDsp2ndOrderButterworthHighPassFilter)},
        {3, &typeid(CVNDspResonantLowPassFilter)},
        {4, &typeid(CVNDspResonantHighPassFilter)},
        {5, nullptr},
        {6, &typeid(CVNDspBandStopFilter)},
        {7, &typeid(CVNDspLowShelfFilter)},
        {8, &typeid(CVNDspHighShelfFilter)},
        {9, &typeid(CVNDspResonantLowShelfFilter)},
        {10, &typeid(CVNDspResonantHighShelfFilter)},
        {11, nullptr},
        {-1, nullptr},
        {42, nullptr},
    };
    auto parent = std::make_shared<FakeParent>();
    for (const auto& c : cases) {
        auto filter = CVNDspFilter::dspFilterForType(c.type, parent);
        if (!c.cls) {
            EXPECT_EQ(filter, nullptr) << c.type;
            continue;
        }
        ASSERT_NE(filter, nullptr) << c.type;
        // typeid gives the dynamic class only when applied to the object itself; applied to the
        // pointer it would name just the pointer type.
        const CVNDspFilter& made = *filter;
        EXPECT_EQ(typeid(made), *c.cls) << c.type;
        ASSERT_NE(filter->filter(), nullptr) << c.type;
        EXPECT_EQ(filter->filter()->channelCount(), 2) << c.type;
        EXPECT_EQ(filter->parent(), parent) << c.type;
    }
}

TEST(CVNDspFilter, ParentValuesReachTheDesignClampedAndInPlace) {
    struct Case {
        const char* label;
        int type;
        std::shared_ptr<FakeParent> parent;
        std::vector<double> expected; // the design's parameters from position 0
    };
    // The rows show where values are limited: frequency 5 becomes 10 and 30000 becomes 22040,
    // width 0 becomes 10, gain -120 becomes -96 and 30 becomes 24. Resonance is also mapped, not
    // just limited: 1 arrives as 0.8182 in the pass filters but as 0.9697 in the low shelf.
    // Position matters too, since the resonant designs have no 2 between sample rate and
    // frequency.
    const Case cases[] = {
        {"parametric", 0, parentWith(1000, 500, 6, 1, 48000), {48000, 2, 1000, 500, 6}},
        {"parametric without width", 0, parentWith(1000, 0, 6, 1), {44100, 2, 1000, 10, 6}},
        {"low pass below range", 1, parentWith(5, 0, 0, 0), {44100, 2, 10}},
        {"high pass above range", 2, parentWith(30000, 0, 0, 0), {44100, 2, 22040}},
        {"resonant low pass, most resonance", 3, parentWith(1000, 0, 0, 5), {44100, 1000, 4}},
        {"resonant low pass, least resonance", 3, parentWith(1000, 0, 0, 0.05), {44100, 1000, 0.0625}},
        {"resonant low pass, resonance 1", 3, parentWith(1000, 0, 0, 1), {44100, 1000, 0.8182}},
        {"resonant high pass, resonance 1", 4, parentWith(200, 0, 0, 1), {44100, 200, 0.8182}},
        {"band stop", 6, parentWith(1000, 300, 0, 0), {44100, 2, 1000, 300}},
        {"low shelf cut below range", 7, parentWith(300, 0, -120, 0), {44100, 2, 300, -96}},
        {"high shelf boost above range", 8, parentWith(5000, 0, 30, 0), {44100, 2, 5000, 24}},
        {"resonant low shelf, resonance 1", 9, parentWith(300, 0, 6, 1), {44100, 300, 6, 0.9697}},
        {"resonant high shelf, resonance above range", 10, parentWith(5000, 0, -6, 7), {44100, 5000, -6, 4}},
        {"sample rate below range", 1, parentWith(1000, 0, 0, 0, 8000), {11025, 2, 1000}},
    };
    for (const auto& c : cases) {
        auto filter = CVNDspFilter::dspFilterForType(c.type, c.parent);
        ASSERT_NE(filter, nullptr) << c.label;
        const Params& p = filter->filter()->params();
        // With the count equal to the expected size, the loop below covers the whole design, and
        // an extra parameter fails here instead of going unread.
        ASSERT_EQ(filter->filter()->paramCount(), int(c.expected.size())) << c.label;
        // The tolerance leaves room for expected resonances written to four decimals.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(p[i], c.expected[i], 1e-4) << c.label << " position " << i;
        EXPECT_EQ(filter->octaves(), 0) << c.label; // no design takes octaves
    }
}

TEST(CVNDspFilter, LaterClampsAreLoggedOnce) {
    auto parent = parentWith(30000, 0, 0, 0);
    auto filter = CVNDspFilter::create<CVNDsp2ndOrderButterworthLowPassFilter>(parent);
    // Capture begins after creation, so whatever is logged about the first value, 30000, stays out
    // of the count.
    vtest::LogCapture log;
    EXPECT_EQ(filter->frequency(), 22040); // the same value again comes from the cache
    // 25000 is limited to the same 22040 as before but is a new parent value, so it gives the
    // first line. 440 is in range and gives none, and 0 gives the second.
    parent->f = 25000;
    filter->parametersChanged();
    parent->f = 440;
    filter->parametersChanged();
    parent->f = 0;
    filter->parametersChanged();
    EXPECT_EQ(filter->filter()->params()[2], 10);

    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    // The log names the filter by its address, so the expected text has to be built from the same
    // pointer.
    const QString self = QString::asprintf("%p", static_cast<const void*>(filter.get()));
    EXPECT_TRUE(lines[0].endsWith(self + ": frequency value clamped to 22040.00 from 25000.00"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(self + ": frequency value clamped to 10.00 from 0.00")) << lines[1].toStdString();
}

TEST(CVNDspFilter, ResponseIsTwentyLogOfTheDesignForEveryType) {
    struct Case {
        const char* label;
        int type;
        std::shared_ptr<FakeParent> parent;
        double frequency;
        double expectedDb;
    };
    // The expected values follow from filter theory: a Butterworth design has magnitude 1/√2 at
    // its cutoff, which is -3.0103 dB, and a shelf reaches half its gain there, so -10 gives -5.
    // Resonance 5 is limited to 4, so that peak is 20 log10(4), about 12.04 dB.
    const Case cases[] = {
        {"low pass at cutoff", 1, parentWith(1000, 0, 0, 0), 1000, -3.0103},
        {"low pass at cutoff, 48 kHz", 1, parentWith(1000, 0, 0, 0, 48000), 1000, -3.0103},
        {"high pass at cutoff", 2, parentWith(250, 0, 0, 0), 250, -3.0103},
        {"parametric centre", 0, parentWith(2000, 800, -7.5, 0), 2000, -7.5},
        {"low shelf plateau", 7, parentWith(400, 0, 9, 0), 10, 9},
        {"high shelf at cutoff", 8, parentWith(6000, 0, -10, 0), 6000, -5},
        {"resonant low pass peak", 3, parentWith(1000, 0, 0, 5), 1000, 20 * std::log10(4.0)},
        {"resonant low shelf at cutoff", 9, parentWith(300, 0, 8, 2), 300, 4},
        {"resonant high shelf at cutoff", 10, parentWith(8000, 0, -4, 3), 8000, -2},
    };
    for (const auto& c : cases) {
        auto filter = CVNDspFilter::dspFilterForType(c.type, c.parent);
        EXPECT_NEAR(filter->frequencyResponse(c.frequency), c.expectedDb, 0.01) << c.label;
    }
    // Every type answers 20 log10 |H| of its design.
    for (int type : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10}) {
        auto parent = parentWith(1200, 700, 5, 2.5);
        auto filter = CVNDspFilter::dspFilterForType(type, parent);
        for (double f : {30.0, 500.0, 1200.0, 4000.0, 15000.0}) {
            // response() takes the frequency as a fraction of the sample rate, so 4000 Hz is
            // passed as about 0.0907. The floor keeps the logarithm finite at a zero: 1e-15 reads
            // as -300 dB.
            const double h = std::max(std::abs(filter->filter()->response(f / 44100)), 1e-15); // the graph's floor
            EXPECT_NEAR(filter->frequencyResponse(f), 20 * std::log10(h), 1e-9) << type << " at " << f;
        }
    }
}

TEST(CVNDspFilter, BandStopDepthAndDesignlessResponse) {
    auto parent = parentWith(1000, 200, 0, 0);
    auto stop = CVNDspFilter::dspFilterForType(6, parent);
    // An ideal band stop is zero at its centre, which would be minus infinity in decibels.
    // Rounding decides the real depth, so the test asks only for a finite value below -100.
    const double depth = stop->frequencyResponse(1000);
    EXPECT_TRUE(std::isfinite(depth));
    EXPECT_LT(depth, -100);
    EXPECT_NEAR(stop->frequencyResponse(100), 0, 0.01);

    // The base class made directly has no design and answers 0 dB, a flat response, even though
    // its parent asks for a gain of 6.
    auto designless = CVNDspFilter::create<CVNDspFilter>(parentWith(1000, 200, 6, 1));
    EXPECT_EQ(designless->filter(), nullptr);
    EXPECT_EQ(designless->frequencyResponse(1000), 0);
}

TEST(CVNDspFilter, PushFollowsTheParent) {
    auto parent = parentWith(1000, 500, 0, 1);
    auto filter = CVNDspFilter::dspFilterForType(0, parent);
    // A parametric filter with no gain is flat, so the 12 dB read at the end can come only from
    // the pushed value.
    EXPECT_NEAR(filter->frequencyResponse(1000), 0, 1e-9);
    parent->g = 12;
    EXPECT_NEAR(filter->frequencyResponse(1000), 0, 1e-9); // not pushed yet
    filter->parametersChanged();
    EXPECT_NEAR(filter->frequencyResponse(1000), 12, 1e-9);
}

TEST(CVNDspFilter, ParentGoneReadsAsZero) {
    // The filter doesn't keep its parent alive: the temporary dies at the end of this statement.
    // The next push reads zeros, which are then limited, giving frequency 10 and sample rate
    // 11025, while gain 0 is already in range.
    auto filter = CVNDspFilter::dspFilterForType(7, parentWith(1000, 0, 6, 0));
    filter->parametersChanged(); // the parent went away with the temporary
    EXPECT_EQ(filter->parent(), nullptr);
    EXPECT_EQ(filter->frequency(), 10);
    EXPECT_EQ(filter->gain(), 0);
    EXPECT_EQ(filter->sampleRate(), 11025);
    EXPECT_TRUE(std::isfinite(filter->frequencyResponse(1000)));
}

TEST(CVNDspFilterRendering, FiltersTheFirstTwoBuffersOnly) {
    constexpr int kFrames = 256;
    auto parent = parentWith(1500, 0, 0, 0);
    for (uint32_t buffers : {0u, 1u, 2u, 3u}) {
        // A filter carries state from one block to the next, so each turn needs a new one to start
        // level with the new reference.
        auto filter = CVNDspFilter::dspFilterForType(1, parent);
        platform::filters::ButterworthLowPass reference;
        reference.setParams(filter->filter()->params());

        // The expected list always has three channels, so the two reference pointers are valid
        // even when the list under test has one buffer or declares none.
        platform::OwnedAudioBufferList list(std::max(buffers, 1u), kFrames), expected(3, kFrames);
        list->mNumberBuffers = buffers;
        fill(list, kFrames);
        fill(expected, kFrames);
        float* refChannels[] = {expected.channel(0), expected.channel(1)};
        // With three buffers the reference still handles two, so the third expected channel keeps
        // its plain tone.
        reference.process(kFrames, refChannels, int(std::min(buffers, 2u)));

        DspFilterProcessBuffers(filter.get(), list.get(), kFrames);
        for (uint32_t c = 0; c < buffers; ++c)
            EXPECT_EQ(channel(list, c, kFrames), channel(expected, c, kFrames)) << buffers << " buffers, channel " << c;
        if (buffers == 3) {
            EXPECT_EQ(channel(list, 2, kFrames), tone(kFrames, 5000, 2)); // past the second: untouched
        }
        // Gives the list back the count it was built with before it is destroyed.
        list->mNumberBuffers = std::max(buffers, 1u);
    }
}

TEST(CVNDspFilterRendering, NoFilterOrShortBuffers) {
    constexpr int kFrames = 128;
    platform::OwnedAudioBufferList list(2, kFrames);
    fill(list, kFrames);
    auto designless = CVNDspFilter::create<CVNDspFilter>();
    DspFilterProcessBuffers(designless.get(), list.get(), kFrames);
    DspFilterProcessBuffers(nullptr, list.get(), kFrames);
    DspFilterResetState(designless.get());
    EXPECT_EQ(channel(list, 0, kFrames), tone(kFrames, 3000, 0));

    // A buffer declaring fewer bytes than the frame count is not run past its end.
    auto filter = CVNDspFilter::dspFilterForType(1, parentWith(500, 0, 0, 0));
    // Only the second buffer is shortened, yet the first is also filtered for just 64 of the 128
    // frames: the shorter buffer sets the length for both.
    list->mBuffers[1].mDataByteSize = 64 * sizeof(float);
    DspFilterProcessBuffers(filter.get(), list.get(), kFrames);
    EXPECT_NE(channel(list, 0, 64), tone(64, 3000, 0));
    // The head is taken from the list itself, so this comparison tests the tail from frame 64 on;
    // the check above shows that the head did change.
    EXPECT_EQ(channel(list, 0, kFrames), [&] {
        auto v = channel(list, 0, 64);
        const auto rest = tone(kFrames, 3000, 0);
        v.insert(v.end(), rest.begin() + 64, rest.end());
        return v;
    }());
}

TEST(CVNDspFilterRendering, ResetStartsFromSilenceAndNothingAllocates) {
    constexpr int kFrames = 512;
    auto parent = parentWith(800, 400, 9, 0);
    auto used = CVNDspFilter::dspFilterForType(0, parent);
    auto fresh = CVNDspFilter::dspFilterForType(0, parent);
    platform::OwnedAudioBufferList a(2, kFrames), b(2, kFrames);
    fill(a, kFrames);
    size_t allocations = 0;
    {
        // The counter's scope holds only processing and reset, because fill() builds vectors and
        // would be counted as well.
        vtest::AllocationCounter counter;
        DspFilterProcessBuffers(used.get(), a.get(), kFrames);
        DspFilterResetState(used.get());
        allocations += counter.count();
    }
    // Processing works in place, so the first list needs its input tones again before both filters
    // run on equal data.
    fill(a, kFrames);
    fill(b, kFrames);
    {
        vtest::AllocationCounter counter;
        DspFilterProcessBuffers(used.get(), a.get(), kFrames);
        DspFilterProcessBuffers(fresh.get(), b.get(), kFrames);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(channel(a, 0, kFrames), channel(b, 0, kFrames));
    EXPECT_EQ(channel(a, 1, kFrames), channel(b, 1, kFrames));
}

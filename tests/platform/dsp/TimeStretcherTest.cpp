#include "platform/dsp/TimeStretcher.h"

#include "audio/AudioFixtures.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <soundtouch/SoundTouch.h>

#include <cmath>

using namespace platform;
using vtest::audio::peakFrequency;

namespace {

constexpr double kRate = 44100.0;

struct Tone {
    double frequency;
    double amplitude = 0.5;
    int64_t next = 0;
    void fill(float* l, float* r, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            l[k] = r[k] = float(amplitude * std::sin(2 * M_PI * frequency * double(next + int64_t(k)) / kRate));
        }
        next += int64_t(n);
    }
};

// Runs `inputFrames` of the tone through the handle in blocks, then finishes; returns the left channel.
std::vector<float> stretch(TimeStretcher& s, Tone tone, size_t inputFrames, size_t block = 2048,
                           const std::function<void(size_t blockIndex)>& beforeBlock = {}) {
    std::vector<float> out;
    std::vector<float> inL(block), inR(block), outL(8192), outR(8192);
    float* in[2] = {inL.data(), inR.data()};
    float* o[2] = {outL.data(), outR.data()};
    size_t index = 0;
    for (size_t done = 0; done < inputFrames; done += block, ++index) {
        const size_t n = std::min(block, inputFrames - done);
        if (beforeBlock)
            beforeBlock(index);
        tone.fill(inL.data(), inR.data(), n);
        size_t got = s.process(in, n, o, outL.size());
        out.insert(out.end(), outL.begin(), outL.begin() + long(got));
        while ((got = s.retrieve(o, outL.size())) > 0)
            out.insert(out.end(), outL.begin(), outL.begin() + long(got));
    }
    for (size_t got; (got = s.finish(o, outL.size())) > 0;)
        out.insert(out.end(), outL.begin(), outL.begin() + long(got));
    return out;
}

double timeFactorForTempo(double percent) {
    return 1.0 / (1.0 + percent / 100.0);
}
double pitchFactorForSemitones(double s) {
    return std::pow(2.0, s / 12.0);
}

class TimeStretcherQualities : public ::testing::TestWithParam<TimeStretchQuality> {
protected:
    std::unique_ptr<TimeStretcher> make() {
        auto s = TimeStretcher::create(GetParam(), 2, kRate);
        EXPECT_TRUE(s);
        return s;
    }
};

} // namespace

TEST_P(TimeStretcherQualities, OutputLengthFollowsTheTempoAndKeepsThePitch) {
    const size_t input = 22050;
    for (double tempo : {-95.0, -50.0, 100.0, 300.0}) {
        auto s = make();
        s->setTimeFactor(timeFactorForTempo(tempo));
        const std::vector<float> out = stretch(*s, Tone{440.0}, input);
        const double expected = double(input) * timeFactorForTempo(tempo);
        EXPECT_NEAR(double(out.size()), expected, 2048.0) << "tempo " << tempo;
        EXPECT_EQ(s->sourceFramesConsumed(), int64_t(input));
        // The stretched audio is the tone, not padding.
        const size_t mid = out.size() / 2 - std::min<size_t>(out.size() / 2, 2048);
        if (out.size() >= 4096 + mid) {
            EXPECT_NEAR(peakFrequency(out.data() + mid, 4096, kRate, 400, 480), 440.0, 3.0) << "tempo " << tempo;
        }
    }
}

TEST_P(TimeStretcherQualities, PitchShiftMovesTheTone) {
    struct Case {
        double semitones;
        double expected;
    };
    for (const Case c : {Case{12.0, 880.0}, Case{-7.0, 293.66}}) {
        auto s = make();
        s->setPitchFactor(pitchFactorForSemitones(c.semitones));
        const std::vector<float> out = stretch(*s, Tone{440.0}, 44100);
        ASSERT_NEAR(double(out.size()), 44100.0, 2048.0);
        EXPECT_NEAR(peakFrequency(out.data() + 16384, 8192, kRate, c.expected - 40, c.expected + 40), c.expected, 2.0)
            << c.semitones;
    }
}

TEST_P(TimeStretcherQualities, FactorChangesBetweenBlocksStayContinuous) {
    auto s = make();
    const double times[] = {1.0, 0.8, 1.25, 0.7};
    const double pitches[] = {1.0, 1.06, 0.94, 1.12};
    const std::vector<float> out = stretch(*s, Tone{440.0}, 88200, 1024, [&](size_t i) {
        s->setTimeFactor(times[i % 4]);
        s->setPitchFactor(pitches[i % 4]);
    });
    ASSERT_GT(out.size(), 40000u);
    // The largest step of the tone itself at the highest pitch, with room for the engines' level ripple.
    const double toneStep = 2 * M_PI * 440.0 * 1.12 * 0.5 / kRate;
    double worst = 0;
    for (size_t k = 1; k < out.size(); ++k)
        worst = std::max(worst, double(std::fabs(out[k] - out[k - 1])));
    EXPECT_LE(worst, 1.6 * toneStep);
}

TEST_P(TimeStretcherQualities, OutputLinesUpWithTheSourceAfterTheStartDelay) {
    for (double factor : {0.5, 2.0}) {
        auto s = make();
        s->setTimeFactor(factor);
        // Silence, then the tone from source frame 8820 (0.2 s) on.
        const size_t onset = 8820;
        std::vector<float> out;
        std::vector<float> l(2048), r(2048), ol(8192), orr(8192);
        float* in[2] = {l.data(), r.data()};
        float* o[2] = {ol.data(), orr.data()};
        for (size_t done = 0; done < 44100; done += 2048) {
            for (size_t k = 0; k < 2048; ++k)
                l[k] = r[k] =
                    done + k < onset ? 0.f : float(0.5 * std::sin(2 * M_PI * 440.0 * double(done + k) / kRate));
            size_t got = s->process(in, 2048, o, 8192);
            out.insert(out.end(), ol.begin(), ol.begin() + long(got));
        }
        size_t first = 0;
        while (first < out.size() && std::fabs(out[first]) < 0.05f)
            ++first;
        // Splicing engines place audio to within about one splice, which grows with the time factor.
        EXPECT_NEAR(double(first), double(onset) * factor, 1024.0 * std::max(1.0, factor)) << "factor " << factor;
        EXPECT_NEAR(s->sourceFrameForOutputFrame(int64_t(first)), double(first) / factor, 1e-6);
    }
}

TEST_P(TimeStretcherQualities, ResetStartsAfreshAndMapsOutputBack) {
    auto s = make();
    s->setTimeFactor(2.0);
    stretch(*s, Tone{440.0}, 4096);
    s->reset();
    EXPECT_EQ(s->sourceFramesConsumed(), 0);
    EXPECT_EQ(s->outputFramesProduced(), 0);
    EXPECT_EQ(s->timeFactor(), 2.0);
    std::vector<float> l(1000), r(1000), ol(8192), orr(8192);
    float* in[2] = {l.data(), r.data()};
    float* o[2] = {ol.data(), orr.data()};
    s->process(in, 1000, o, 8192);
    EXPECT_DOUBLE_EQ(s->outputFramesOwed(), 2000.0);
    EXPECT_DOUBLE_EQ(s->sourceFrameForOutputFrame(1000), 500.0);
    const int64_t made = s->outputFramesProduced();
    s->setTimeFactor(0.5);
    s->process(in, 1000, o, 8192);
    // The new factor reaches the source the engine had not turned into output yet: up to the frame where it
    // takes hold each source frame makes 2 output frames, after it half a frame.
    const double at = (s->outputFramesOwed() - 0.5 * 2000) / 1.5;
    EXPECT_GE(at, s->sourceFrameForOutputFrame(made) - 1e-9);
    EXPECT_LE(at, 1000.0);
    EXPECT_DOUBLE_EQ(s->outputFrameForSourceFrame(at), 2 * at);
    EXPECT_DOUBLE_EQ(s->outputFrameForSourceFrame(2000), 2 * at + 0.5 * (2000 - at));
    // And each way back and forth along it.
    for (const double source : {0.25 * at, at + 0.5 * (2000 - at), 2000.5}) {
        const double output = s->outputFrameForSourceFrame(source);
        EXPECT_NEAR(s->sourceFrameForOutputFrame(int64_t(output)),
                    source - (output - std::floor(output)) / (source <= at ? 2.0 : 0.5), 1e-6)
            << source;
    }
}

TEST_P(TimeStretcherQualities, PullModeReadsTheSourceAndReportsPositions) {
    struct Source : TimeStretcher::Source {
        Tone tone{440.0};
        int64_t limit = 20000;
        std::vector<int64_t> positions;
        size_t readFrames(float* const* b, size_t frames) override {
            const size_t n = size_t(std::min<int64_t>(int64_t(frames), limit - tone.next));
            tone.fill(b[0], b[1], n);
            return n;
        }
        void willReadAtSourceFrame(int64_t f) override { positions.push_back(f); }
    } source;
    auto s = make();
    s->setTimeFactor(1.5);
    std::vector<float> l(2048), r(2048);
    float* o[2] = {l.data(), r.data()};
    size_t total = 0;
    for (size_t got; (got = s->render(source, o, 2048)) > 0;)
        total += got;
    for (size_t got; (got = s->finish(o, 2048)) > 0;)
        total += got;
    EXPECT_NEAR(double(total), 30000.0, 1.0);
    ASSERT_FALSE(source.positions.empty());
    EXPECT_EQ(source.positions.front(), 0);
    EXPECT_TRUE(std::is_sorted(source.positions.begin(), source.positions.end()));
}

INSTANTIATE_TEST_SUITE_P(Qualities, TimeStretcherQualities,
                         ::testing::Values(TimeStretchQuality::Pro, TimeStretchQuality::HQ),
                         [](const auto& info) { return info.param == TimeStretchQuality::HQ ? "HQ" : "Pro"; });

// At the song's own pitch, Pro is the engine alone: the same frames, bit for bit, as the engine driven directly
// with the same settings, at any tempo.
TEST(ProTimeStretcher, AtTheOwnPitchTheEngineOutputPassesUntouched) {
    constexpr size_t kFrames = 88200, kBlock = 2048;
    std::vector<float> l(kFrames), r(kFrames);
    for (size_t k = 0; k < kFrames; ++k) {
        l[k] = float(0.3 * std::sin(2 * M_PI * 220.0 * double(k) / kRate) +
                     0.2 * std::sin(2 * M_PI * 1330.0 * double(k) / kRate));
        r[k] = float(0.4 * std::sin(2 * M_PI * 330.0 * double(k) / kRate));
    }
    for (const double factor : {0.5, 0.8, 1.0, 2.0}) {
        SCOPED_TRACE(factor);
        auto handle = TimeStretcher::create(TimeStretchQuality::Pro, 2, kRate);
        handle->setTimeFactor(factor);
        handle->setPitchFactor(1.0);
        soundtouch::SoundTouch engine;
        engine.setChannels(2);
        engine.setSampleRate(uint32_t(kRate));
        engine.setSetting(SETTING_USE_QUICKSEEK, 0);
        engine.setSetting(SETTING_SEQUENCE_MS, 40);
        engine.setSetting(SETTING_SEEKWINDOW_MS, 15);
        engine.setSetting(SETTING_OVERLAP_MS, 8);
        engine.setSetting(SETTING_USE_AA_FILTER, 0);
        engine.setTempo(1.0 / factor);

        std::vector<float> viaHandle, direct;
        std::vector<float> ol(16384), orr(16384), interleaved(2 * 16384);
        float* o[2] = {ol.data(), orr.data()};
        for (size_t done = 0; done < kFrames; done += kBlock) {
            const size_t n = std::min(kBlock, kFrames - done);
            const float* in[2] = {l.data() + done, r.data() + done};
            for (size_t got = handle->process(in, n, o, ol.size()); got > 0; got = handle->retrieve(o, ol.size()))
                for (size_t k = 0; k < got; ++k) {
                    viaHandle.push_back(ol[k]);
                    viaHandle.push_back(orr[k]);
                }
            for (size_t k = 0; k < n; ++k) {
                interleaved[2 * k] = l[done + k];
                interleaved[2 * k + 1] = r[done + k];
            }
            engine.putSamples(interleaved.data(), uint32_t(n));
            for (uint32_t got; (got = engine.receiveSamples(interleaved.data(), 16384)) > 0;)
                direct.insert(direct.end(), interleaved.begin(), interleaved.begin() + long(2 * got));
        }
        const size_t n = std::min(viaHandle.size(), direct.size());
        ASSERT_GT(double(n), 0.9 * 2 * double(kFrames) * factor);
        size_t differing = 0, first = n;
        for (size_t k = 0; k < n; ++k)
            if (viaHandle[k] != direct[k]) {
                ++differing;
                first = std::min(first, k / 2);
            }
        EXPECT_EQ(differing, 0u) << "first at frame " << first;
    }
}

// Fed what it asks for, the Pro handle makes an engine step at nearly every read, at the speeds and
// transpositions a musician practises with: each read is a turn of the player's whole pipeline, and reads that
// give nothing (slower than the song the handle asked for a sliver of a step at a time) cost it for nothing.
TEST(ProTimeStretcher, FedWhatItAsksForEachReadMakesAStep) {
    struct Case {
        double speed, semitones;
    };
    const Case cases[] = {{0.5, 0}, {0.8, 0}, {1.0, 0}, {1.5, 0}, {2.0, 0}, {1.0, 3}, {1.0, -2.5}, {0.7, -5}};
    constexpr size_t kFrames = 5 * 44100;
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << "x " << c.semitones << " st");
        auto handle = TimeStretcher::create(TimeStretchQuality::Pro, 2, kRate);
        handle->setTimeFactor(1.0 / c.speed);
        handle->setPitchFactor(pitchFactorForSemitones(c.semitones));
        std::vector<float> l(TimeStretcher::kMaxBlockFrames), r(l.size()), ol(65536), orr(ol.size());
        float* in[2] = {l.data(), r.data()};
        float* o[2] = {ol.data(), orr.data()};
        Tone tone{220.0};
        size_t withOutput = 0, without = 0, produced = 0;
        for (size_t done = 0; done < kFrames;) {
            const size_t n = std::min(handle->inputWanted(), kFrames - done);
            ASSERT_LE(n, l.size());
            tone.fill(l.data(), r.data(), n);
            size_t got = handle->process(in, n, o, ol.size());
            for (size_t more = got; more > 0; more = handle->retrieve(o, ol.size()), got += more) {
            }
            ++(got > 0 ? withOutput : without);
            produced += got;
            done += n;
        }
        EXPECT_NEAR(double(produced), double(kFrames) / c.speed, 0.05 * double(kFrames) / c.speed);
        EXPECT_LE(without, withOutput + 2) << withOutput << " reads gave output";
    }
}

// Pro slower or faster than the song: each click of a click track is first heard where the schedule, less the
// handle's lead, puts its source frame, steady from the start and after a live change. Within 10 ms, or within
// half a step of the engine's window grid where that is wider (where a click falls in the grid moves it).
TEST(ProTimeStretcher, ClicksAreHeardWhereTheLeadPutsThem) {
    constexpr int64_t kEvery = 22050, kClick = 1323, kChangeAt = 57330;
    struct Case {
        double from, to, pitch;
    };
    for (const Case c : {Case{1, 1, 1}, Case{1, 1.25, 1}, Case{1, 2, 1}, Case{1, 3.333, 1}, Case{2, 2, 1},
                         Case{3.333, 3.333, 1}, Case{1, 0.5, 1}, Case{0.5, 2, 1}, Case{3.333, 1, 1}, Case{1, 2, 1.5}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at pitch " << c.pitch);
        auto s = TimeStretcher::create(TimeStretchQuality::Pro, 2, kRate);
        s->setTimeFactor(c.from);
        s->setPitchFactor(c.pitch);
        struct Clicks : TimeStretcher::Source {
            TimeStretcher* handle;
            double to;
            int64_t next = 0;
            size_t readFrames(float* const* b, size_t n) override {
                for (size_t k = 0; k < n; ++k) {
                    const int64_t i = next + int64_t(k);
                    b[0][k] = b[1][k] =
                        i % kEvery < kClick
                            ? float(std::clamp(1.2 * std::sin(2 * M_PI * 1000 * double(i) / kRate), -1.0, 1.0))
                            : 0.0f;
                }
                next += int64_t(n);
                return n;
            }
            void willReadAtSourceFrame(int64_t f) override {
                if (f >= kChangeAt)
                    handle->setTimeFactor(to);
            }
        } source;
        source.handle = s.get();
        source.to = c.to;
        std::vector<float> out, l(128), r(128);
        float* o[2] = {l.data(), r.data()};
        while (out.size() < size_t(10 * kRate * std::max(c.from, c.to)))
            out.insert(out.end(), l.begin(), l.begin() + long(s->render(source, o, 128)));
        size_t checked = 0;
        double worst = 0, allowed = 0;
        int64_t below = 2000;
        for (size_t k = 0; k < out.size(); ++k) {
            if (std::fabs(out[k]) < 0.1f) {
                ++below;
                continue;
            }
            const bool onset = below >= 2000;
            below = 0;
            if (!onset)
                continue;
            const int64_t click =
                std::llround(s->sourceFrameForOutputFrame(int64_t(k) + 2000) / double(kEvery)) * kEvery;
            // The first click plays before the engine's first window has a predecessor, and the one at the change
            // is made partly at each factor.
            if (click == 0 || std::llabs(click - kChangeAt) < kEvery)
                continue;
            const double heardAt =
                s->outputFrameForSourceFrame(double(click)) - s->outputLeadAtSourceFrame(double(click));
            const double factor = (click < kChangeAt ? c.from : c.to) * c.pitch;
            allowed =
                std::max(0.010 * kRate, (1.0 - 1.0 / std::max(1.0, factor)) * 1412.0 / 2.0 / c.pitch + 0.002 * kRate);
            worst = std::max(worst, std::fabs(double(k) - heardAt) - allowed);
            ++checked;
        }
        EXPECT_GE(checked, 15u);
        EXPECT_LE(worst, 0.0) << "frames beyond " << allowed;
    }
}

// Shifting down, the HQ library reads past its own buffers once the time ratio times the pitch scale falls below
// an eighth (+300 % and more than an octave down). The handle shifts no lower than that allows, whichever factor
// was set first, keeps the tempo and the asked pitch as they were asked, and sounds where it says.
TEST(HQTimeStretcher, ShiftsDownNoFurtherThanTheEngineTakesAtFastTempos) {
    struct Case {
        double tempo, semitones, applied;
        bool pitchFirst;
    };
    const Case cases[] = {
        {300, -12.9, 0.5, false},
        {300, -12.9, 0.5, true},
        {300, -12.0, 0.5, false},
        {500, -6.0, 0.75, true},
        {300, -6.0, pitchFactorForSemitones(-6.0), false},
        {300, 12.9, pitchFactorForSemitones(12.9), false},
        {0, -12.9, pitchFactorForSemitones(-12.9), false},
        {-95, -12.9, pitchFactorForSemitones(-12.9), true},
    };
    for (const Case& c : cases) {
        auto s = TimeStretcher::create(TimeStretchQuality::HQ, 2, kRate);
        ASSERT_TRUE(s);
        if (c.pitchFirst)
            s->setPitchFactor(pitchFactorForSemitones(c.semitones));
        s->setTimeFactor(timeFactorForTempo(c.tempo));
        s->setPitchFactor(pitchFactorForSemitones(c.semitones));
        EXPECT_NEAR(s->appliedPitchFactor(), c.applied, 1e-9) << c.tempo << " % " << c.semitones << " st";
        EXPECT_GE(s->appliedPitchFactor() * s->timeFactor(), 0.125 - 1e-12);
        EXPECT_EQ(s->timeFactor(), timeFactorForTempo(c.tempo));
        EXPECT_EQ(s->pitchFactor(), pitchFactorForSemitones(c.semitones));
    }
    // The Pro engine has no such limit.
    auto pro = TimeStretcher::create(TimeStretchQuality::Pro, 2, kRate);
    pro->setTimeFactor(timeFactorForTempo(300));
    pro->setPitchFactor(pitchFactorForSemitones(-12.9));
    EXPECT_EQ(pro->appliedPitchFactor(), pitchFactorForSemitones(-12.9));
    // Heard an octave down: a 440 Hz tone at +300 % and -12.9 semitones comes out at 220 Hz.
    auto hq = TimeStretcher::create(TimeStretchQuality::HQ, 2, kRate);
    hq->setTimeFactor(timeFactorForTempo(300));
    hq->setPitchFactor(pitchFactorForSemitones(-12.9));
    const std::vector<float> out = stretch(*hq, Tone{440.0}, size_t(kRate) * 4);
    ASSERT_NEAR(double(out.size()), kRate, 2048.0);
    EXPECT_NEAR(peakFrequency(out.data() + 16384, 8192, kRate, 180, 260), 220.0, 2.0);
}

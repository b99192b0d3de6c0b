#include "platform/audio/AudioHardware.h"
#include "platform/audio/AudioUnits.h"
#include "platform/audio/FakeAudioBackend.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/PortAudioBackend.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>

using namespace platform;

namespace {

struct Installed {
    std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
    Installed() { AudioHardware::shared().setBackend(fake); }
    ~Installed() { AudioHardware::shared().setBackend(std::make_shared<FakeAudioBackend>()); }
};

void drain() {
    DispatchQueue::drainMainQueue();
    vtest::runMainLoopFor(std::chrono::milliseconds(5));
}

// A render callback that writes a constant and counts frames.
struct Source {
    float value = 0.5f;
    std::atomic<uint64_t> frames{0};
    static OSStatus render(void* ref, uint32_t*, const AudioTimeStamp*, uint32_t, uint32_t n, AudioBufferList* io) {
        auto* s = static_cast<Source*>(ref);
        for (uint32_t b = 0; b < io->mNumberBuffers; ++b)
            for (uint32_t k = 0; k < n; ++k)
                static_cast<float*>(io->mBuffers[b].mData)[k] = s->value;
        s->frames += n;
        return 0;
    }
};

} // namespace

TEST(AudioHardware, ListenersHearHotPlugOnTheirQueue) {
    Installed hw;
    int devices = 0, defaults = 0;
    const uint64_t a = AudioHardware::shared().addPropertyListener(
        kAudioObjectSystemObject, kAudioHardwarePropertyDevices, DispatchQueue::main(), [&] { ++devices; });
    const uint64_t b =
        AudioHardware::shared().addPropertyListener(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
                                                    DispatchQueue::main(), [&] { ++defaults; });
    hw.fake->plug(FakeAudioBackend::device(7, QStringLiteral("A"), 0, 2));
    hw.fake->setDefaultDevice(false, 7);
    EXPECT_EQ(devices, 0); // delivered on the queue, not on the reporting thread
    drain();
    EXPECT_EQ(devices, 1);
    EXPECT_EQ(defaults, 1);
    hw.fake->unplug(7); // the default goes with it
    drain();
    EXPECT_EQ(devices, 2);
    EXPECT_EQ(defaults, 2);
    AudioObjectID id = 99;
    EXPECT_NE(AudioHardware::shared().getDefaultDevice(false, &id), 0);
    AudioHardware::shared().removePropertyListener(a);
    AudioHardware::shared().removePropertyListener(b);
    hw.fake->plug(FakeAudioBackend::device(8, QStringLiteral("B"), 0, 2));
    drain();
    EXPECT_EQ(devices, 2);
}

TEST(AudioHardware, MixerSumsItsInputsAtTheirVolumes) {
    MultiChannelMixerUnit mixer;
    Source a, b;
    b.value = 0.25f;
    ASSERT_EQ(mixer.setBusCount(2), 0);
    mixer.setRenderCallback(0, {&Source::render, &a});
    mixer.setRenderCallback(1, {&Source::render, &b});
    OwnedAudioBufferList out(2, 512);
    EXPECT_EQ(mixer.render(nullptr, nullptr, 512, out.get()), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(mixer.initialize(), 0);
    struct Case {
        float v0, v1, master;
        bool enabled1;
        float expected;
    };
    for (const Case& c : {Case{1, 1, 1, true, 0.75f}, Case{0.5f, 1, 1, true, 0.5f}, Case{1, 1, 0.5f, true, 0.375f},
                          Case{1, 1, 1, false, 0.5f}, Case{0, 0, 1, true, 0.0f}}) {
        mixer.setInputVolume(0, c.v0);
        mixer.setInputVolume(1, c.v1);
        mixer.setOutputVolume(c.master);
        mixer.setInputEnabled(1, c.enabled1);
        ASSERT_EQ(mixer.render(nullptr, nullptr, 512, out.get()), 0);
        EXPECT_FLOAT_EQ(out.channel(0)[100], c.expected);
        EXPECT_FLOAT_EQ(out.channel(1)[511], c.expected);
    }
    EXPECT_EQ(mixer.render(nullptr, nullptr, 4097, out.get()), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(mixer.setBusCount(3), kAudioUnitErr_InvalidElement);
}

TEST(AudioHardware, OutputUnitPlaysOnItsDeviceAndCapturesFromInput) {
    Installed hw;
    hw.fake->plug(FakeAudioBackend::device(1000, QStringLiteral("Out"), 0, 2));
    hw.fake->plug(FakeAudioBackend::device(2000, QStringLiteral("In"), 2, 0));
    hw.fake->setDefaultDevice(false, 1000);
    OutputUnit unit(OutputUnit::Kind::HAL);
    Source src;
    unit.setRenderCallback({&Source::render, &src});
    EXPECT_NE(unit.setCurrentDevice(4242), 0); // unknown: refused, the unit keeps the default
    EXPECT_EQ(unit.start(), kAudioUnitErr_Uninitialized);
    unit.initialize();
    ASSERT_EQ(unit.start(), 0);
    std::vector<std::vector<float>> out;
    ASSERT_TRUE(hw.fake->pullOutput(1000, 300, &out));
    EXPECT_EQ(src.frames.load(), 300u);
    EXPECT_FLOAT_EQ(out[1][299], 0.5f);
    unit.stop();
    EXPECT_FALSE(hw.fake->pullOutput(1000, 300));

    OutputUnit input(OutputUnit::Kind::HAL);
    ASSERT_EQ(input.enableIO(true, false), 0);
    ASSERT_EQ(input.setCurrentDevice(2000), 0);
    struct Capture {
        OutputUnit* unit;
        OwnedAudioBufferList list{2, 512};
        float got = 0;
        static OSStatus cb(void* ref, uint32_t* flags, const AudioTimeStamp* ts, uint32_t, uint32_t n,
                           AudioBufferList*) {
            auto* c = static_cast<Capture*>(ref);
            const OSStatus s = c->unit->render(flags, ts, 1, n, c->list.get());
            c->got = c->list.channel(1)[n - 1];
            return s;
        }
    } capture{&input};
    input.setInputCallback({&Capture::cb, &capture});
    input.initialize();
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(hw.fake->pushInput(2000, 128, [](uint32_t c, uint64_t k) { return float(c) + float(k) * 0.001f; }));
    EXPECT_FLOAT_EQ(capture.got, 1.127f);
    // Captured frames are only there inside the callback.
    EXPECT_EQ(input.render(nullptr, nullptr, 1, 128, capture.list.get()), kAudioUnitErr_NoConnection);
}

namespace {

int64_t monotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Records what the null device tells each call (its stamps, and the clock when the call came and returned) and
// makes one call overrun its buffer many times over, as a busy machine would.
struct PacedSource {
    struct Call {
        double sampleTime = 0;
        int64_t hostTime = 0, entered = 0, returned = 0;
        uint32_t frames = 0;
        uint64_t lateBefore = 0; // the device's restarts so far
    };
    static constexpr int kCalls = 64;
    static constexpr int kSlowCall = 20;
    static constexpr int64_t kOverrunBuffers = 10;
    const NullAudioBackend* device = nullptr;
    double rate = 44100.0;
    std::array<Call, kCalls> calls{};
    std::atomic<int> count{0};

    static OSStatus render(void* ref, uint32_t*, const AudioTimeStamp* ts, uint32_t, uint32_t n, AudioBufferList*) {
        auto* s = static_cast<PacedSource*>(ref);
        const int k = s->count.load(std::memory_order_relaxed);
        if (k >= kCalls)
            return 0;
        Call& c = s->calls[size_t(k)];
        c.entered = monotonicNs();
        c.sampleTime = ts->mSampleTime;
        c.hostTime = int64_t(ts->mHostTime);
        c.frames = n;
        c.lateBefore = s->device->lateWakeUps();
        if (k == kSlowCall) {
            const int64_t until = c.hostTime + kOverrunBuffers * int64_t(double(n) * 1e9 / s->rate);
            while (monotonicNs() < until) {
            }
        }
        c.returned = monotonicNs();
        s->count.store(k + 1, std::memory_order_release);
        return 0;
    }
};

} // namespace

// Paced by its own clock, not as fast as it can, and checked against that clock rather than against how long the
// test took: no call comes before its buffer is due, due times follow the frames exactly, and a call that falls
// behind restarts the clock instead of rushing through the lost time. A busy machine may cause more restarts than
// the one forced here; each must be one the device counted. How fast it keeps up under load is bench_graph's "pace".
TEST(AudioHardware, NullDeviceKeepsRealTime) {
    auto backend = std::make_shared<NullAudioBackend>();
    AudioHardware::shared().setBackend(backend);
    OutputUnit unit(OutputUnit::Kind::HAL);
    PacedSource src;
    src.device = backend.get();
    unit.setRenderCallback({&PacedSource::render, &src});
    unit.initialize();
    AudioHardware::shared().setBufferFrameSize(NullAudioBackend::kOutputID, 128);
    ASSERT_EQ(unit.start(), 0);
    const bool heard = vtest::runMainLoopUntil(
        [&] { return src.count.load(std::memory_order_acquire) >= PacedSource::kCalls; }, std::chrono::seconds(60));
    unit.stop();
    ASSERT_TRUE(heard);

    const int64_t period = std::llround(128 * 1e9 / src.rate);
    for (int k = 0; k < PacedSource::kCalls; ++k) {
        const PacedSource::Call& c = src.calls[size_t(k)];
        SCOPED_TRACE(k);
        EXPECT_EQ(c.frames, 128u);
        EXPECT_GE(c.entered, c.hostTime); // never early
        if (k == 0)
            continue;
        const PacedSource::Call& before = src.calls[size_t(k - 1)];
        EXPECT_EQ(c.sampleTime, before.sampleTime + before.frames);
        const int64_t step = c.hostTime - before.hostTime;
        const uint64_t restarted = c.lateBefore - before.lateBefore;
        if (k == PacedSource::kSlowCall + 1)
            EXPECT_EQ(restarted, 1u) << "the overrun did not restart the clock";
        if (restarted == 0) {
            EXPECT_EQ(step, period);
        } else {
            EXPECT_EQ(restarted, 1u);
            EXPECT_GT(step, 2 * period);
            EXPECT_GE(c.hostTime, before.returned); // from then on, not catching up on the time lost
        }
    }
    AudioHardware::shared().setBackend(std::make_shared<FakeAudioBackend>());
}

TEST(AudioHardware, PortAudioWithoutACardFallsBackToTheNullDevice) {
    // On a machine without a sound card PortAudio lists nothing to play on; the default backend is null.
    auto pa = PortAudioBackend::create();
    if (pa && pa->defaultDevice(false) != kAudioObjectUnknown)
        GTEST_SKIP() << "this machine has an output device";
    if (pa) {
        OSStatus status = 0;
        EXPECT_FALSE(pa->openStream(12345, false, 2, 44100.0, nullptr, nullptr, &status));
        EXPECT_NE(status, 0);
    }
    pa.reset();
    auto backend = AudioHardware::makeDefaultBackend();
    EXPECT_EQ(backend->name(), QStringLiteral("null"));
}

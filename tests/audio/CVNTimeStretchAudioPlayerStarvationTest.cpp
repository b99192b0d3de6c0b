#include "GraphFixtures.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/ThreadPriority.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sched.h>
#include <thread>
#include <vector>

namespace starvationtest {

// How long each case plays: a few seconds by default, VELLORA_STARVATION_SECONDS (60 for the full check) when set.
double playSeconds() {
    const char* v = std::getenv("VELLORA_STARVATION_SECONDS");
    const double s = v ? std::atof(v) : 0.0;
    return s > 0 ? s : 3.0;
}

bool realTimeGranted() {
    bool granted = false;
    std::thread probe([&] { granted = platform::setCurrentThreadPriority(platform::ThreadPriority::DeviceCallback); });
    probe.join();
    return granted;
}

// Pins the calling thread (and the threads it starts from now on) to one core; restores the old set at the end.
struct PinnedToOneCore {
    cpu_set_t before{};
    int core = -1;
    PinnedToOneCore() {
        if (sched_getaffinity(0, sizeof before, &before) != 0)
            return;
        for (int c = CPU_SETSIZE - 1; c >= 0 && core < 0; --c)
            if (CPU_ISSET(c, &before))
                core = c;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (core >= 0 && sched_setaffinity(0, sizeof one, &one) != 0)
            core = -1;
    }
    ~PinnedToOneCore() { sched_setaffinity(0, sizeof before, &before); }
};

// Busy threads on every other core the process may use, at the normal priority.
struct LoadOtherCores {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    LoadOtherCores(const cpu_set_t& allowed, int spare) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &allowed) || c == spare)
                continue;
            threads.emplace_back([this, c] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(c, &one);
                sched_setaffinity(0, sizeof one, &one);
                volatile uint64_t x = 0;
                while (!stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
        }
    }
    ~LoadOtherCores() {
        stop = true;
        for (auto& t : threads)
            t.join();
    }
};

struct StarvationCase {
    int quality;
    float tempo;
};

class CVNTimeStretchAudioPlayerStarvation : public ::testing::TestWithParam<StarvationCase> {};

// The player's threads and the device's on one core, the other cores busy: the device's callback thread runs
// above the processing thread, so however long a stretch call takes, no device call comes late and none finds
// the music ring short.
TEST_P(CVNTimeStretchAudioPlayerStarvation, TheDeviceIsNeverStarvedOnASharedCore) {
    if (!realTimeGranted())
        GTEST_SKIP() << "the system refuses real-time priorities here";
    const StarvationCase c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.wav"));
    const double seconds = playSeconds();
    const double factor = 1.0 / (1.0 + double(c.tempo) / 100.0);
    ASSERT_TRUE(vtest::player::writeWav(path, 2.0 + (seconds + 2.0) / factor, [](int64_t i) {
        return vtest::player::sine(330, i) * 0.5 + vtest::player::sine(1250, i) * 0.3;
    }));

    auto backend = std::make_shared<platform::NullAudioBackend>();
    backend->setBufferFrames(platform::NullAudioBackend::kOutputID, 128);
    platform::AudioHardware::shared().setBackend(backend);
    vtest::graph::drainMain();
    {
        PinnedToOneCore pin;
        ASSERT_GE(pin.core, 0);
        LoadOtherCores load(pin.before, pin.core);
        auto player = CVNTimeStretchAudioPlayer::init();
        auto engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
        player->setEngine(engine);
        player->setOutputDevice(
            CVNAudioDevice::audioDeviceWithID(platform::NullAudioBackend::kOutputID, CVNAudioDeviceScopeOutput));
        player->setAudioQuality(c.quality);
        player->setTempoChange(c.tempo);
        ASSERT_EQ(player->replaceCurrentItemWithURL(QUrl::fromLocalFile(path)), 0);
        ASSERT_TRUE(vtest::player::waitFor([&] { return player->status() == CVNAudioPlayerStatusReady; }));
        player->play();
        // Counted from the moment audio flows (the first calls of a start may come before the first block).
        const uint64_t start = player->underruns();
        ASSERT_TRUE(vtest::player::waitFor(
            [&] { return player->queuedFrames() > 0 && player->processAudioThreadState() ==
                                                            CVNProcessAudioThreadStateProcessing; },
            std::chrono::seconds(10)));
        vtest::runMainLoopFor(std::chrono::milliseconds(300));
        const uint64_t underrunsBefore = player->underruns();
        const uint64_t lateBefore = backend->lateWakeUps();
        // This test measures real time: it plays for that long.
        vtest::runMainLoopFor(std::chrono::milliseconds(int64_t(seconds * 1000)));
        const uint64_t underruns = player->underruns() - underrunsBefore;
        const uint64_t late = backend->lateWakeUps() - lateBefore;
        EXPECT_TRUE(player->isPlaying());
        player->stop();
        player->setEngine(nullptr);
        EXPECT_EQ(underruns, 0u) << "in " << seconds << " s (" << underrunsBefore - start << " at the start)";
        EXPECT_EQ(late, 0u) << "in " << seconds << " s";
    }
    platform::AudioHardware::shared().setBackend(std::make_shared<platform::FakeAudioBackend>());
    vtest::graph::drainMain();
}

INSTANTIATE_TEST_SUITE_P(SlowAndFast, CVNTimeStretchAudioPlayerStarvation,
                         ::testing::Values(StarvationCase{CVNAudioPlayerQualityHQ, -95},
                                           StarvationCase{CVNAudioPlayerQualityHQ, 300}),
                         [](const auto& info) {
                             return std::string(info.param.tempo < 0 ? "HQMinus95" : "HQPlus300");
                         });

} // namespace starvationtest

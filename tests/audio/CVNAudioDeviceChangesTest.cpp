// Devices as a backend that must poll for changes presents them (PortAudio's schedule, run here by the fake
// backend's poll()), and devices that cannot run at the player's rate.

#include "GraphFixtures.h"
#include "ProcCounts.h"
#include "platform/audio/AudioUnits.h"
#include "platform/foundation/UserDefaults.h"
#include "utilities/CVNKVOManager.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vtest::graph;
using platform::FakeAudioBackend;
using vtest::player::tone;
using vtest::player::waitFor;

namespace {

// The player driven as the application drives it: it plays on the device manager's selected output.
struct ManagedPlayer : FakeHardware {
    CVNAudioDeviceManager::Ptr manager;
    CVNTimeStretchAudioPlayer::Ptr player = CVNTimeStretchAudioPlayer::init();
    std::shared_ptr<CVNNullAudioPlayerEngine> engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    CVNKVOManager kvos;

    explicit ManagedPlayer(const QString& storedOutputUID) {
        platform::UserDefaults::standard().setObject(storedOutputUID,
                                                     kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey);
        manager = CVNAudioDeviceManager::init();
        player->setEngine(engine);
        kvos.addKvoWithObject(
            manager, player, QStringLiteral("selectedOutputDevice"),
            platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
            [this](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                   const platform::KeyValueChange&) { player->setOutputDevice(manager->selectedOutputDevice()); });
    }
    ~ManagedPlayer() {
        kvos.removeAllKvos();
        player->setEngine(nullptr);
        player.reset();
        platform::UserDefaults::standard().removeObject(kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey);
    }
    bool play(double seconds) {
        if (player->replaceCurrentItemWithURL(QUrl::fromLocalFile(tone(440, seconds))) != 0 ||
            !waitFor([&] { return player->status() == CVNAudioPlayerStatusReady; }))
            return false;
        player->play();
        return true;
    }
    // Device cycles of 512 frames that reached the player.
    int pulls(platform::AudioObjectID id, int calls) {
        int ok = 0;
        for (int k = 0; k < calls; ++k) {
            waitFor([&] { return player->queuedFrames() >= 512; }, std::chrono::seconds(5));
            ok += fake->pullOutput(id, 512) ? 1 : 0;
        }
        return ok;
    }
    // Polls as the backend's own thread would, until `done` or a bound far beyond the schedule's.
    bool pollUntil(const std::function<bool()>& done) {
        for (int k = 0; k < 60; ++k) {
            if (done())
                return true;
            fake->poll();
            drainMain();
        }
        return done();
    }
    bool listed(const QString& uid) const {
        for (const auto& d : manager->outputDevices())
            if (d->UID() == uid)
                return true;
        return false;
    }
};

// One cycle of `frames` frames of a device at `rate`, once the player has buffered what it takes of the player's
// own frames (more than `frames` on a slower device).
bool pullAtRate(GraphRig& rig, uint32_t frames, double rate) {
    const auto needed = uint32_t(std::ceil(double(frames) * platform::OutputUnit::kClientSampleRate / rate)) + 32;
    const CVNRenderReadiness ready = rig.player->musicRenderReadiness();
    waitFor([&] { return ready.proc(ready.refCon, needed); }, std::chrono::seconds(5));
    return rig.fake->pullOutput(rig.device, frames, &rig.out);
}

// The frequency of a sine at `rate` from its rising zero crossings.
double frequencyOf(const std::vector<float>& x, size_t from, double rate) {
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t k = from + 1; k < x.size(); ++k)
        if (x[k - 1] < 0 && x[k] >= 0) {
            if (crossings == 0)
                first = k;
            last = k;
            ++crossings;
        }
    return crossings < 2 ? 0.0 : double(crossings - 1) * rate / double(last - first);
}

} // namespace

// The device lost while playing is not reported by such a backend: its stream simply stops being called. The
// watchdog notices, the rescan drops the device, and the player goes on on the system default where it was.
TEST(CVNAudioDevicePolling, ADeviceLostWhilePlayingFallsBackToTheDefault) {
    ManagedPlayer rig(QStringLiteral("Headset"));
    rig.fake->setPolled(true);
    ASSERT_EQ(rig.player->outputDevice()->UID(), QStringLiteral("Headset"));
    ASSERT_TRUE(rig.play(8.0));
    ASSERT_EQ(rig.pulls(kHeadset, 60), 60);
    const int64_t before = rig.player->playbackCallbackMonoFrame();

    rig.fake->unplug(kHeadset);
    EXPECT_EQ(rig.pulls(kHeadset, 1), 0);
    EXPECT_TRUE(rig.listed(QStringLiteral("Headset"))); // not yet known
    ASSERT_TRUE(rig.pollUntil([&] { return rig.player->outputDevice()->scopeDefault(); }));
    EXPECT_FALSE(rig.listed(QStringLiteral("Headset")));
    EXPECT_TRUE(rig.player->isPlaying());
    EXPECT_EQ(rig.pulls(kSpeakers, 40), 40);
    EXPECT_GT(rig.player->playbackCallbackMonoFrame(), before);
}

// A stream whose callbacks stop on a device that stays: the device is reported as changed and the player opens
// its stream again.
TEST(CVNAudioDevicePolling, AStreamWhoseCallbacksStopIsOpenedAgain) {
    ManagedPlayer rig(QStringLiteral("Speakers"));
    rig.fake->setPolled(true);
    ASSERT_TRUE(rig.play(8.0));
    ASSERT_EQ(rig.pulls(kSpeakers, 40), 40);
    const uint64_t opened = rig.player->graphOpenCount();
    rig.fake->stopCallbacks(kSpeakers);
    EXPECT_EQ(rig.pulls(kSpeakers, 1), 0);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.fake->pullOutput(kSpeakers, 512); }));
    EXPECT_GT(rig.player->graphOpenCount(), opened);
    EXPECT_EQ(rig.player->outputDevice()->UID(), QStringLiteral("Speakers"));
    EXPECT_TRUE(rig.player->isPlaying());
    EXPECT_EQ(rig.pulls(kSpeakers, 20), 20);
}

// Paused, the player keeps its stream open; the devices are rescanned all the same, so a device plugged in
// meanwhile is listed, and the stored choice is taken up again.
TEST(CVNAudioDevicePolling, DevicesAreRescannedWhileAPausedStreamStaysOpen) {
    ManagedPlayer rig(QStringLiteral("Studio"));
    rig.fake->setPolled(true);
    ASSERT_TRUE(rig.player->outputDevice()->scopeDefault());
    ASSERT_TRUE(rig.play(8.0));
    ASSERT_EQ(rig.pulls(kSpeakers, 20), 20);
    rig.player->pause();
    drainMain();
    ASSERT_GE(rig.fake->openStreams(), 1);

    rig.fake->plug(FakeAudioBackend::device(0x500, QStringLiteral("Studio"), 0, 2));
    ASSERT_TRUE(rig.pollUntil([&] { return rig.listed(QStringLiteral("Studio")); }));
    EXPECT_EQ(rig.player->outputDevice()->UID(), QStringLiteral("Studio"));
    rig.player->play();
    EXPECT_EQ(rig.pulls(0x500, 20), 20);
}

// A device that cannot run at the player's rate runs at its own, and the output is converted: the tone keeps its
// pitch, on devices below and above the player's rate.
TEST(CVNAudioGraphDeviceRate, ADeviceThatRefusesThePlayersRatePlaysAtItsOwn) {
    for (double rate : {48000.0, 32000.0, 96000.0}) {
        GraphRig rig;
        rig.fake->setSampleRate(kSpeakers, rate);
        rig.fake->setSupportedSampleRates(kSpeakers, {rate});
        drainMain();
        ASSERT_TRUE(rig.openAndPlay(tone(440, 4.0)));
        for (int k = 0; k < 200; ++k)
            ASSERT_TRUE(pullAtRate(rig, 512, rate)) << rate;
        EXPECT_EQ(rig.fake->streamSampleRate(kSpeakers), rate);
        const size_t half = rig.out[0].size() / 2;
        EXPECT_GT(peak(rig.out[0], half, rig.out[0].size()), 0.3f) << rate;
        EXPECT_NEAR(frequencyOf(rig.out[0], half, rate), 440.0, 2.0) << rate;
        EXPECT_NEAR(frequencyOf(rig.out[1], half, rate), 440.0, 2.0) << rate;
    }
}

// The conversion on the device's thread allocates nothing and takes no lock but the processing mutex, from the
// first call on (the resampler sizes its buffers before the stream starts).
TEST(CVNAudioGraphRealTime, OutputRateConversionAllocatesNothing) {
    GraphRig rig;
    rig.fake->setSampleRate(kSpeakers, 48000.0);
    rig.fake->setSupportedSampleRates(kSpeakers, {48000.0});
    drainMain();
    ASSERT_TRUE(rig.openAndPlay(tone(440, 6.0)));
    ProcCounts counts;
    vtest::excludeMutexFromRealTimeCounts(rig.player->processMutexHandle());
    rig.fake->setProcProbe(&ProcCounts::probe, &counts);
    for (int k = 0; k < 200; ++k)
        pullAtRate(rig, 256, 48000.0);
    rig.fake->setProcProbe(nullptr, nullptr);
    vtest::includeMutexInRealTimeCounts(rig.player->processMutexHandle());
    EXPECT_EQ(counts.calls, 200u);
    EXPECT_EQ(counts.sum.allocations, 0u);
    EXPECT_EQ(counts.sum.frees, 0u);
    EXPECT_EQ(counts.sum.mutexLocks, 0u);
    EXPECT_EQ(rig.fake->streamSampleRate(kSpeakers), 48000.0);
}

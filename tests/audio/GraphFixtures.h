#pragma once

// A fake audio hardware with scripted devices, and a player attached to its output device and pulled
// through the graph as the device would pull it.

#include "PlayerFixtures.h"
#include "audio/CVNAudioDevice.h"
#include "audio/CVNAudioDeviceManager.h"
#include "platform/audio/FakeAudioBackend.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/TestSupport.h"

#include <QEventLoop>
#include <QTimer>

namespace vtest::graph {

constexpr platform::AudioObjectID kSpeakers = 0x100;
constexpr platform::AudioObjectID kHeadset = 0x200; // in and out
constexpr platform::AudioObjectID kMic = 0x300;

inline void drainMain() {
    platform::DispatchQueue::drainMainQueue();
    vtest::runMainLoopFor(std::chrono::milliseconds(5));
}

struct FakeHardware {
    std::shared_ptr<platform::FakeAudioBackend> fake = std::make_shared<platform::FakeAudioBackend>();
    FakeHardware() {
        fake->plug(platform::FakeAudioBackend::device(kSpeakers, QStringLiteral("Speakers"), 0, 2, 14, 4096));
        fake->plug(platform::FakeAudioBackend::device(kHeadset, QStringLiteral("Headset"), 1, 2, 32, 2048));
        fake->plug(platform::FakeAudioBackend::device(kMic, QStringLiteral("Mic"), 2, 0, 64, 4096));
        fake->setDefaultDevice(false, kSpeakers);
        fake->setDefaultDevice(true, kMic);
        platform::AudioHardware::shared().setBackend(fake);
        drainMain();
    }
    ~FakeHardware() {
        platform::AudioHardware::shared().setBackend(std::make_shared<platform::FakeAudioBackend>());
        drainMain();
    }
};

// One cycle of `frames` frames of a fake device that `player` plays on, once the processing thread has a render's
// worth ready (a device would simply play silence; the tests want the audio).
inline bool pullDevice(platform::FakeAudioBackend& fake, platform::AudioObjectID device,
                       CVNTimeStretchAudioPlayer& player, uint32_t frames, std::vector<std::vector<float>>* out) {
    // Ready also once the processing thread has buffered a stop or the end and gone to sleep.
    const CVNRenderReadiness ready = player.musicRenderReadiness();
    vtest::player::waitFor([&] { return ready.proc(ready.refCon, frames); }, std::chrono::seconds(5));
    const uint64_t passes = player.audioNotificationPasses();
    const bool pulled = fake.pullOutput(device, frames, out);
    // A device keeps real time, so the notifications thread follows each cycle before the next comes;
    // pulled faster than that, the tests let it catch up, however loaded the machine.
    if (pulled && player.isPlaying())
        vtest::player::waitFor([&] { return player.audioNotificationPasses() > passes; },
                               std::chrono::milliseconds(500));
    return pulled;
}

// A player whose graph plays on the fake speakers; the test thread plays the device's I/O thread.
struct GraphRig : FakeHardware {
    CVNTimeStretchAudioPlayer::Ptr player = CVNTimeStretchAudioPlayer::init();
    std::shared_ptr<CVNNullAudioPlayerEngine> engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    CVNAudioDevice::Ptr speakers = CVNAudioDevice::audioDeviceWithID(kSpeakers, CVNAudioDeviceScopeOutput);
    std::vector<std::vector<float>> out{2};
    platform::AudioObjectID device = kSpeakers;

    GraphRig() {
        player->setEngine(engine);
        player->setOutputDevice(speakers);
    }
    ~GraphRig() {
        player->setEngine(nullptr);
        player.reset();
    }
    bool openAndPlay(const QString& path) {
        if (player->replaceCurrentItemWithURL(QUrl::fromLocalFile(path)) != 0)
            return false;
        if (!vtest::player::waitFor([&] {
                return player->status() == CVNAudioPlayerStatusReady &&
                       (player->audioQuality() != CVNAudioPlayerQualityHQ || player->hqSpareReady());
            }))
            return false;
        player->play();
        return true;
    }
    bool pull(uint32_t frames) { return pullDevice(*fake, device, *player, frames, &out); }
};

inline float peak(const std::vector<float>& x, size_t from, size_t to) {
    float p = 0;
    for (size_t k = from; k < to && k < x.size(); ++k)
        p = std::max(p, std::fabs(x[k]));
    return p;
}

// Runs the main thread's event loop until the playhead the main thread is told of has moved `seconds` on from
// where it is; false if it stalls. `reached` gets the last place it was told of.
inline bool playheadMovesOn(const std::shared_ptr<CVNTimeStretchAudioPlayer>& player, double seconds,
                            double* reached = nullptr) {
    QEventLoop loop;
    const double from = player->currentTime();
    double to = from;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CVNAudioPlayerCurrentTimeChangeNotification, player, [&](const platform::Notification& n) {
            to = n.userInfo.value(QStringLiteral("currentTime")).toDouble();
            if (to >= from + seconds)
                loop.quit();
        });
    QTimer giveUp; // a stalled player fails instead of hanging the run
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    giveUp.start(60000);
    const int stalled = loop.exec();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (reached)
        *reached = to;
    return stalled == 0;
}

// A 30 s tone playing in Pro on the null device, called every `callFrames` frames as a real device would call it,
// once its playhead is past half a second; none if it never got there.
inline std::shared_ptr<CVNTimeStretchAudioPlayer> playProOnTheNullDevice(const QString& path, uint32_t callFrames) {
    if (!vtest::player::writeWav(path, 30.0, [](int64_t i) { return 0.5 * vtest::player::sine(330, i); }))
        return nullptr;
    auto backend = std::make_shared<platform::NullAudioBackend>();
    backend->setBufferFrames(platform::NullAudioBackend::kOutputID, callFrames);
    platform::AudioHardware::shared().setBackend(backend);
    drainMain();
    auto player = CVNTimeStretchAudioPlayer::init();
    player->setEngine(std::make_shared<CVNNullAudioPlayerEngine>(player));
    player->setOutputDevice(
        CVNAudioDevice::audioDeviceWithID(platform::NullAudioBackend::kOutputID, CVNAudioDeviceScopeOutput));
    player->setAudioQuality(CVNAudioPlayerQualityPro);
    if (player->replaceCurrentItemWithURL(QUrl::fromLocalFile(path)) != 0 ||
        !vtest::player::waitFor([&] { return player->status() == CVNAudioPlayerStatusReady; }))
        return nullptr;
    player->play();
    if (!vtest::player::waitFor([&] { return player->isPlaying() && player->currentTime() > 0.5; },
                                std::chrono::seconds(20)))
        return nullptr;
    return player;
}

// Stops what playProOnTheNullDevice started and puts the fake hardware back.
inline void stopOnTheNullDevice(std::shared_ptr<CVNTimeStretchAudioPlayer>& player) {
    if (player) {
        player->stop();
        player->setEngine(nullptr);
        player.reset();
    }
    platform::AudioHardware::shared().setBackend(std::make_shared<platform::FakeAudioBackend>());
    drainMain();
}

} // namespace vtest::graph

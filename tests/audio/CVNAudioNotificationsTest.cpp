#include "GraphFixtures.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace vtest::graph;
using vtest::player::tone;
using vtest::player::waitFor;

namespace {

constexpr double kRate = 44100.0;

// Records the current-time notifications the notifications thread publishes.
struct TimeLog {
    platform::NotificationCenter::TokenPtr token;
    std::vector<std::pair<int64_t, bool>> frames; // frame, fromPlayer
    explicit TimeLog(const CVNTimeStretchAudioPlayer::Ptr& player) {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            CVNAudioPlayerCurrentTimeChangeNotification, player, [this](const platform::Notification& n) {
                frames.emplace_back(n.userInfo.value(QStringLiteral("currentFrame")).toLongLong(),
                                    n.userInfo.value(QStringLiteral("fromPlayer")).toBool());
            });
    }
};

// An engine that records the output actions it is asked to run.
struct RecordingEngine : CVNNullAudioPlayerEngine {
    using CVNNullAudioPlayerEngine::CVNNullAudioPlayerEngine;
    std::vector<uint64_t> actions;
    void outputExecuteAction(uint64_t n) override { actions.push_back(n); }
};

// The notifications thread's last finished pass: the frame it followed.
struct PassProbe {
    std::atomic<int64_t> mono{-2};
    static void hook(void* context, int64_t mono) { static_cast<PassProbe*>(context)->mono = mono; }
};

} // namespace

TEST(CVNAudioNotifications, StartsWithTheFirstSongAndStopsWithThePlayer) {
    const QString song = tone(440, 1.0);
    auto player = CVNTimeStretchAudioPlayer::init();
    EXPECT_EQ(player->audioNotificationThreadState(), 0);
    ASSERT_EQ(player->replaceCurrentItemWithURL(QUrl::fromLocalFile(song)), 0);
    EXPECT_EQ(player->audioNotificationThreadState(), 2); // waiting for a render signal
    ASSERT_EQ(player->replaceCurrentItemWithURL(QUrl::fromLocalFile(song)), 0);
    EXPECT_EQ(player->audioNotificationThreadState(), 2); // the same thread goes on
    player->audioNotificationThreadStop();
    EXPECT_EQ(player->audioNotificationThreadState(), 5);
    player->audioNotificationThreadStart();
    EXPECT_EQ(player->audioNotificationThreadState(), 2);
}

TEST(CVNAudioNotifications, AForcedSeekIsPublishedAtOnceAtItsTarget) {
    GraphRig rig;
    auto& p = *rig.player;
    TimeLog log(rig.player);
    ASSERT_TRUE(rig.openAndPlay(tone(440, 6.0)));
    for (int k = 0; k < 100; ++k)
        rig.pull(512);
    // The playhead follows the audio from the player (the thread's pass may come just after the last pull).
    EXPECT_TRUE(waitFor(
        [&] {
            drainMain();
            return !log.frames.empty() && log.frames.back().second;
        },
        std::chrono::seconds(2)));
    const int64_t target = int64_t(3.0 * kRate);
    p.setCurrentTime(3.0);
    drainMain();
    log.frames.clear();
    // Until the seek is heard nothing moves; then the first position from the player is the target exactly.
    bool heard = false;
    for (int k = 0; k < 200 && !heard; ++k) {
        rig.pull(512);
        waitFor([&] { return p.audioNotificationThreadState() == 2; }, std::chrono::milliseconds(200));
        drainMain();
        for (const auto& [frame, fromPlayer] : log.frames)
            if (fromPlayer) {
                EXPECT_EQ(frame, target);
                heard = true;
                break;
            }
    }
    EXPECT_TRUE(heard);
    // Then it moves on from the target by the audio heard since.
    for (int k = 0; k < 20; ++k)
        rig.pull(512);
    waitFor([&] { return p.currentFrame() > target; }, std::chrono::seconds(2));
    EXPECT_GT(p.currentFrame(), target);
    EXPECT_LT(p.currentFrame(), target + int64_t(kRate));
}

TEST(CVNAudioNotifications, DeviceLatencyDelaysOutputActionsByItsFrames) {
    for (uint32_t latency : {0u, 441u}) {
        GraphRig rig;
        auto engine = std::make_shared<RecordingEngine>(rig.player);
        rig.player->setEngine(engine);
        rig.engine = engine;
        auto& p = *rig.player;
        rig.fake->setLatency(kSpeakers, false, latency);
        drainMain();
        EXPECT_EQ(p.outputDeviceLatencyFrames(), int64_t(latency) + 512);
        PassProbe probe;
        p.setNotificationPassHook(&PassProbe::hook, &probe);
        ASSERT_TRUE(rig.openAndPlay(tone(440, 6.0)));
        for (int k = 0; k < 40; ++k)
            rig.pull(256);
        // Starting the graph gave the device the playback mode's 1024 frames, which are part of the latency.
        drainMain();
        const int64_t l = p.outputDeviceLatencyFrames();
        EXPECT_EQ(l, int64_t(latency) + 1024);
        p.engineInsertOutputAction(42);
        int64_t at = -1;
        int64_t ranAfter = -1;
        for (int k = 0; k < 2000 && ranAfter < 0; ++k) {
            for (const auto& s : p.outputSegmentsSnapshot())
                if (s.type == CVNAudioSegmentTypeOutputAction)
                    at = s.outputPosition;
            rig.pull(64);
            const int64_t heard = p.finalOutputMonoFrame() - l;
            // Every render call wakes the thread (none is lost): it follows up to what is heard now.
            ASSERT_TRUE(waitFor([&] { return probe.mono.load() == heard && p.audioNotificationThreadState() == 2; },
                                std::chrono::seconds(2)))
                << latency << " heard " << heard << " followed " << probe.mono.load();
            drainMain();
            if (!engine->actions.empty()) {
                ranAfter = p.finalOutputMonoFrame();
                ASSERT_GE(at, 0);
                // The first render call whose heard frame reached the action's frame.
                EXPECT_GE(heard, at) << latency;
                EXPECT_LT(heard - 64, at) << latency;
                EXPECT_EQ(engine->actions, std::vector<uint64_t>{42});
            }
        }
        EXPECT_GE(ranAfter, 0) << latency;
        p.setNotificationPassHook(nullptr, nullptr);
    }
}

TEST(CVNAudioNotifications, DelaysHoldThePlayheadAndCountDown) {
    GraphRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 6.0)));
    for (int k = 0; k < 40; ++k)
        rig.pull(512);
    p.engineInsertDelay(0.5, true);
    std::vector<double> remaining;
    std::vector<int64_t> frames;
    bool loopFlag = false;
    for (int k = 0; k < 200; ++k) {
        rig.pull(512);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        drainMain();
        if (p.playbackDelayTime() > 0) {
            remaining.push_back(p.playbackDelayTimeRemaining());
            frames.push_back(p.currentFrame());
            loopFlag = loopFlag || p.playbackDelayIsLoopDelay();
        } else if (!remaining.empty()) {
            break;
        }
    }
    ASSERT_GE(remaining.size(), 3u);
    EXPECT_TRUE(loopFlag);
    EXPECT_NEAR(p.playbackDelayTime(), 0.0, 1e-9); // its end is published
    EXPECT_LE(remaining.back(), remaining.front());
    for (int64_t f : frames)
        EXPECT_EQ(f, frames.front()); // the playhead holds during the delay
}

TEST(CVNAudioNotifications, TempoChangesAndStopsAreHeardAtTheOutput) {
    GraphRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 6.0)));
    for (int k = 0; k < 40; ++k)
        rig.pull(512);
    p.setTempoChangeAsync(-20);
    EXPECT_FLOAT_EQ(p.outputTempoChange(), 0); // in step with the audio: published when heard
    for (int k = 0; k < 400 && p.outputTempoChange() != -20.0f; ++k) {
        rig.pull(512);
        drainMain();
    }
    EXPECT_FLOAT_EQ(p.outputTempoChange(), -20);
    EXPECT_FLOAT_EQ(p.outputTempoFactor(), 1.0f / 0.8f);
    p.engineInsertStop();
    for (int k = 0; k < 400 && p.status() != CVNAudioPlayerStatusHolding; ++k)
        rig.pull(512);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusHolding);
}

namespace {

// Holds the notifications thread at the end of a pass that leaves it following the output (the audio heard is
// ahead of the segments it has walked), until released.
struct FollowingGate {
    CVNTimeStretchAudioPlayer* player = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    std::atomic<bool> held{false};
    static void hook(void* context, int64_t) {
        auto* g = static_cast<FollowingGate*>(context);
        std::unique_lock lock(g->mutex);
        if (!g->armed || g->player->audioNotificationThreadState() != 3)
            return;
        g->held = true;
        g->changed.notify_all();
        g->changed.wait(lock, [g] { return !g->armed; });
        g->held = false;
    }
    bool waitHeld() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return held.load(); });
    }
    void release() {
        std::lock_guard lock(mutex);
        armed = false;
        changed.notify_all();
    }
};

} // namespace

// The musician pauses and clicks a new place while the last audio before the pause is still being heard out: the
// positions worked out from that audio are older than the click and never take the playhead back.
TEST(CVNAudioNotifications, APositionHeardBeforeAPauseNeverUndoesASeekMadeAfterIt) {
    GraphRig rig;
    auto& p = *rig.player;
    TimeLog log(rig.player);
    ASSERT_TRUE(rig.openAndPlay(tone(440, 8.0)));
    for (int k = 0; k < 40; ++k)
        rig.pull(512);
    ASSERT_GT(p.currentFrame(), 0);
    FollowingGate gate;
    gate.player = &p;
    gate.armed = true;
    p.setNotificationPassHook(&FollowingGate::hook, &gate);
    // Played on until a pass stops with heard segments left; then more audio is heard while the thread is held,
    // so that many segments wait to be walked.
    const CVNRenderReadiness ready = p.musicRenderReadiness();
    const auto pullHeld = [&] {
        ASSERT_TRUE(waitFor([&] { return ready.proc(ready.refCon, 512); }, std::chrono::seconds(5)));
        ASSERT_TRUE(rig.fake->pullOutput(rig.device, 512, &rig.out));
    };
    for (int k = 0; k < 400 && !gate.held; ++k) {
        pullHeld();
        waitFor([&] { return gate.held || p.audioNotificationThreadState() == 2; }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(gate.waitHeld());
    for (int k = 0; k < 40; ++k)
        pullHeld();
    p.pause();
    const int64_t target = int64_t(5.0 * kRate);
    p.setCurrentTime(5.0);
    gate.release();
    // The thread walks what is left and goes back to waiting.
    EXPECT_TRUE(waitFor([&] { return p.audioNotificationThreadState() == 2; }, std::chrono::seconds(10)));
    p.setNotificationPassHook(nullptr, nullptr);
    drainMain();
    EXPECT_EQ(p.currentFrame(), target);
    ASSERT_FALSE(log.frames.empty());
    EXPECT_EQ(log.frames.back().first, target) << "from the player: " << log.frames.back().second;
    // Played again, it starts from the click.
    p.play();
    EXPECT_DOUBLE_EQ(p.previousStartTime(), 5.0);
}

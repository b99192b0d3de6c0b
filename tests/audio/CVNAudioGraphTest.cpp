#include "GraphFixtures.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/foundation/UserDefaults.h"
#include "utilities/CVNKVOManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vtest::graph;
using vtest::player::tone;
using vtest::player::waitFor;
using platform::FakeAudioBackend;

namespace {

constexpr double kRate = 44100.0;

} // namespace

TEST(CVNAudioGraph, LatencyAndBufferTables) {
    struct Case {
        uint32_t frames;
        int choice;
    };
    for (const Case& c : {Case{1, 0}, Case{128, 0}, Case{129, 1}, Case{256, 1}, Case{512, 2}, Case{1024, 3},
                          Case{1025, 4}, Case{4096, 4}})
        EXPECT_EQ(CVNTimeStretchAudioPlayer::latencyForFrames(c.frames), c.choice) << c.frames;
    const uint32_t table[] = {128, 256, 512, 1024, 4096};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(CVNTimeStretchAudioPlayer::framesForLatency(k), table[k]);
    EXPECT_EQ(CVNTimeStretchAudioPlayer::framesForLatency(5), 256u);
    EXPECT_EQ(CVNTimeStretchAudioPlayer::framesForLatency(-1), 256u);

    FakeHardware hw;
    auto player = CVNTimeStretchAudioPlayer::init();
    // Per mode: 1024 playback, 256 line input, 4096 export; mode 1 and values above 4 read the current size.
    EXPECT_EQ(player->deviceBufferFramesForMode(0), 1024u);
    EXPECT_EQ(player->deviceBufferFramesForMode(2), 256u);
    EXPECT_EQ(player->deviceBufferFramesForMode(3), 4096u);
    EXPECT_EQ(player->deviceBufferFramesForMode(1), player->deviceBufferFrames());
    EXPECT_EQ(player->deviceBufferFramesForMode(9), player->deviceBufferFrames());
    player->setDeviceBufferFrames(128, 1); // refused
    EXPECT_EQ(player->deviceBufferFramesForMode(1), player->deviceBufferFrames());
    player->setDeviceBufferFrames(128, 2); // in mode 0: only the table
    EXPECT_EQ(player->deviceBufferFramesForMode(2), 128u);
    EXPECT_EQ(player->deviceBufferFrames(), 0u);

    // Clamping: output 14..4096 alone leaves 64; an input of 128..2048 brings it to 128, and 8192 to 2048.
    auto out = FakeAudioBackend::device(0x500, QStringLiteral("Out14"), 0, 2, 14, 4096);
    auto in = FakeAudioBackend::device(0x600, QStringLiteral("In128"), 2, 0, 128, 2048);
    hw.fake->plug(out);
    hw.fake->plug(in);
    player->setOutputDevice(CVNAudioDevice::audioDeviceWithID(0x500, CVNAudioDeviceScopeOutput));
    EXPECT_EQ(player->deviceBufferFramesClamp(64), 64u);
    player->setInputDevice(CVNAudioDevice::audioDeviceWithID(0x600, CVNAudioDeviceScopeInput));
    EXPECT_EQ(player->deviceBufferFramesClamp(64), 128u);
    EXPECT_EQ(player->deviceBufferFramesClamp(8192), 2048u);
    EXPECT_EQ(player->deviceBufferFramesClamp(1000), 1000u);
}

TEST(CVNAudioGraph, LatencyIsTheDevicesLatencySafetyOffsetAndBuffer) {
    GraphRig rig;
    auto& p = *rig.player;
    EXPECT_EQ(p.outputDeviceLatencyFrames(), 512); // 0 + 0 + the device's 512
    rig.fake->setLatency(kSpeakers, false, 441);
    drainMain();
    EXPECT_EQ(p.outputDeviceLatencyFrames(), 441 + 512);
    // Another program changes the buffer: the player adopts the size and recomputes the latency.
    p.setSilenceMode(true); // starts the graph in mode 0, which applies 1024 frames
    drainMain();
    EXPECT_EQ(p.deviceBufferFrames(), 1024u);
    EXPECT_EQ(rig.fake->bufferFrames(kSpeakers), 1024u);
    rig.fake->changeBufferFramesExternally(kSpeakers, 512);
    drainMain();
    EXPECT_EQ(p.deviceBufferFrames(), 512u);
    EXPECT_EQ(p.outputDeviceLatencyFrames(), 441 + 512);
    p.setOutputDevice(nullptr);
    EXPECT_EQ(p.outputDeviceLatencyFrames(), 0);
}

TEST(CVNAudioGraph, EveryModeChangeRebuildsTheGraph) {
    GraphRig rig;
    auto& p = *rig.player;
    EXPECT_EQ(p.auGraphState(), 1);
    uint64_t opens = p.graphOpenCount();
    struct Step {
        int mode;
        int state;
        bool running;
    };
    // Paused: line input runs its graph always, playback only with silence mode, export never.
    for (const Step& s : {Step{2, 3, true}, Step{0, 1, false}, Step{3, 2, false}, Step{0, 1, false},
                          Step{2, 3, true}, Step{3, 2, false}, Step{2, 3, true}}) {
        p.setMode(s.mode);
        EXPECT_EQ(p.graphOpenCount(), ++opens) << "mode " << s.mode;
        EXPECT_EQ(p.auGraphState(), s.state) << "mode " << s.mode;
        EXPECT_EQ(p.isAuGraphRunning(), s.running) << "mode " << s.mode;
    }
    EXPECT_EQ(p.previousMode(), 3);
    p.setMode(2); // the same mode: nothing
    EXPECT_EQ(p.graphOpenCount(), opens);
    // Entering line input applied its 256 frames to both devices.
    EXPECT_EQ(rig.fake->bufferFrames(kSpeakers), 256u);
    p.setMode(0);
    p.setSilenceMode(true);
    EXPECT_TRUE(p.isAuGraphRunning());
    EXPECT_EQ(rig.fake->bufferFrames(kSpeakers), 1024u);
    p.setSilenceMode(false);
    EXPECT_FALSE(p.isAuGraphRunning());
    // A rebuild while no graph is open does nothing, and its callback is not run.
    p.closePlaybackAudioUnit();
    bool ran = false;
    p.resetAudioUnitGraphWithBlock([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(p.auGraphState(), 0);
    // Starting with no graph opens one for the mode; starting a running graph changes nothing.
    EXPECT_TRUE(p.startAuGraph());
    EXPECT_EQ(p.auGraphState(), 1);
    const uint64_t now = p.graphOpenCount();
    EXPECT_TRUE(p.startAuGraph());
    EXPECT_EQ(p.graphOpenCount(), now);
}

TEST(CVNAudioGraph, LineInputConvertsOnlyFromOtherRates) {
    for (double rate : {44100.0, 48000.0}) {
        GraphRig rig;
        rig.fake->setSampleRate(kMic, rate);
        auto& p = *rig.player;
        p.setInputDevice(CVNAudioDevice::audioDeviceWithID(kMic, CVNAudioDeviceScopeInput));
        p.setMode(2);
        EXPECT_EQ(p.hasInputAudioConverter(), rate != 44100.0);
        EXPECT_DOUBLE_EQ(p.inputConversionRatio(), rate / 44100.0);
        // The song is paused: only the line input sounds, at its gain, through the running graph.
        p.setMixerLineInputGain(0.5f);
        ASSERT_TRUE(p.isAuGraphRunning());
        for (int k = 0; k < 40; ++k) {
            rig.fake->pushInput(kMic, 256, [](uint32_t, uint64_t) { return 0.8f; });
            rig.fake->pullOutput(kSpeakers, 256, &rig.out);
        }
        EXPECT_NEAR(peak(rig.out[0], rig.out[0].size() - 2560, rig.out[0].size()), 0.4f, 0.02f) << rate;
        EXPECT_FLOAT_EQ(p.mixerInputVolume(1), 0.5f);
    }
}

TEST(CVNAudioGraph, InputTrimKeepsOneDeviceBuffer) {
    platform::CircularAudioBuffer ring;
    ASSERT_TRUE(ring.init(1 << 20));
    platform::AudioStreamBasicDescription f;
    f.mSampleRate = 44100;
    f.mBytesPerFrame = 4;
    struct Case {
        uint32_t queued;
        uint32_t left;
    };
    for (const Case& c : {Case{768, 256}, Case{512, 256}, Case{511, 511}}) {
        ring.clear();
        for (uint32_t k = 0; k < c.queued;) {
            const uint32_t n = std::min(256u, c.queued - k);
            platform::AudioBufferList* list = ring.prepareEmptyAudioBufferList(2, n * 4);
            ASSERT_TRUE(list);
            ring.produceAudioBufferList();
            k += n;
        }
        int check = 0;
        const uint32_t got = CVNTimeStretchAudioPlayer::cvnInputBufferAvailableFrames(ring, f, 256, 256, &check, 1.0);
        EXPECT_EQ(got, 256u) << c.queued;
        EXPECT_EQ(ring.queuedFrames(f), c.left) << c.queued;
        EXPECT_EQ(check, 40);
        // The next 40 calls only count.
        EXPECT_EQ(CVNTimeStretchAudioPlayer::cvnInputBufferAvailableFrames(ring, f, 256, 256, &check, 1.0),
                  std::min(c.left, 256u));
        EXPECT_EQ(check, 39);
    }
    // Converting doubles the threshold: 768 queued with a 48 kHz input is kept.
    ring.clear();
    for (int k = 0; k < 3; ++k) {
        ring.prepareEmptyAudioBufferList(2, 1024);
        ring.produceAudioBufferList();
    }
    int check = 0;
    CVNTimeStretchAudioPlayer::cvnInputBufferAvailableFrames(ring, f, 256, 256, &check, 48000.0 / 44100.0);
    EXPECT_EQ(ring.queuedFrames(f), 768u);
}

TEST(CVNAudioGraph, GainSegmentTakesEffectAtItsOutputFrame) {
    GraphRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 4.0)));
    for (int k = 0; k < 40; ++k)
        rig.pull(256);
    EXPECT_FLOAT_EQ(p.mixerInputVolume(0), 1.0f);
    p.setMixerAudioFileInputGainAsync(0.25f);
    int64_t at = -1;
    struct Call {
        int64_t mono;
        float volume;
        float peak;
    };
    std::vector<Call> calls;
    for (int k = 0; k < 400 && (at < 0 || calls.empty() || calls.back().mono < at + 2048); ++k) {
        for (const auto& s : p.outputSegmentsSnapshot())
            if (s.type == CVNAudioSegmentTypeProParam && s.param == CVNPlaybackParamTypeFileGain)
                at = s.outputPosition;
        const size_t before = rig.out[0].size();
        rig.pull(256);
        calls.push_back({p.playbackCallbackMonoFrame(), p.mixerInputVolume(0), peak(rig.out[0], before, before + 256)});
    }
    ASSERT_GE(at, 0);
    bool seen = false;
    for (const Call& c : calls) {
        if (c.mono < at) {
            EXPECT_FLOAT_EQ(c.volume, 1.0f) << c.mono << " before " << at;
        } else {
            // From the first call whose first frame is at or after the segment's frame.
            EXPECT_FLOAT_EQ(c.volume, 0.25f) << c.mono << " after " << at;
            if (!seen) {
                EXPECT_NEAR(c.peak, 0.125f, 0.01f);
            }
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    // -96 dB is silence at the mixer; the float nearest 1.5849e-5 lies just above the threshold.
    p.setMixerAudioFileInputGain(1.5848931e-5f);
    rig.pull(256);
    EXPECT_EQ(p.mixerInputVolume(0), 0.0f);
    p.setMixerAudioFileInputGain(1.5849e-5f);
    rig.pull(256);
    EXPECT_EQ(p.mixerInputVolume(0), 1.5849e-5f);
}

TEST(CVNAudioGraph, FadesRampAndHoldThroughDelays) {
    GraphRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 6.0)));
    for (int k = 0; k < 20; ++k)
        rig.pull(512);
    // A fade of no frames applies its target at once (with the next call's audio there: the ring holds only a
    // few calls, and a stopping player no longer waits for it).
    ASSERT_TRUE(waitFor([&] { return p.queuedFrames() >= 512; }));
    p.fadeOut(0);
    rig.pull(512);
    EXPECT_EQ(p.fadeVolume(), 0.0f);
    EXPECT_LT(peak(rig.out[0], rig.out[0].size() - 512, rig.out[0].size()), 1e-6f);
    waitFor([&] { return p.status() == CVNAudioPlayerStatusHolding; }, std::chrono::seconds(2));
    drainMain();

    p.play();
    for (int k = 0; k < 20; ++k)
        rig.pull(512);
    p.fadeOut(1.0);
    p.engineInsertDelay(1.0, false);
    // While the delay's silence plays the fade neither advances nor changes its volume.
    std::vector<int64_t> remaining;
    for (int k = 0; k < 200 && p.isPlaying(); ++k) {
        rig.pull(512);
        remaining.push_back(p.fadeFramesRemaining());
    }
    int64_t longestHold = 0, run = 0;
    for (size_t k = 1; k < remaining.size(); ++k) {
        run = remaining[k] == remaining[k - 1] && remaining[k] > 0 ? run + 512 : 0;
        longestHold = std::max(longestHold, run);
    }
    EXPECT_GE(longestHold, int64_t(0.9 * kRate));
    // The fade then runs out and the notifications thread holds the player.
    EXPECT_TRUE(waitFor([&] { return p.status() == CVNAudioPlayerStatusHolding; }, std::chrono::seconds(5)));
}

TEST(CVNAudioGraph, OutputClipIsOptional) {
    GraphRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 2.0)));
    p.setMixerAudioFileInputGain(3.0f);
    for (int k = 0; k < 20; ++k)
        rig.pull(512);
    EXPECT_GT(peak(rig.out[0], rig.out[0].size() - 2048, rig.out[0].size()), 1.2f);
    p.setOutputClipEnabled(true);
    rig.pull(512);
    rig.pull(512);
    EXPECT_FLOAT_EQ(peak(rig.out[0], rig.out[0].size() - 512, rig.out[0].size()), 0.999f);
}

// While the graph plays, its output counts as heard at every moment of every render call: the processing thread
// takes back the output segments of what nobody hears, and would take stops and output actions the
// notifications thread is still to act on.
TEST(CVNAudioGraph, TheGraphsOutputStaysHeardThroughEveryRenderCall) {
    GraphRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 4.0)));
    for (int k = 0; k < 20 && !p.finalOutputHeard(); ++k)
        rig.pull(512);
    ASSERT_TRUE(p.finalOutputHeard());
    std::atomic<bool> done{false};
    std::atomic<int> unheard{0};
    std::thread watcher([&] {
        while (!done.load())
            if (!p.finalOutputHeard())
                unheard.fetch_add(1);
    });
    for (int k = 0; k < 400 && p.isPlaying(); ++k)
        rig.pull(256);
    done = true;
    watcher.join();
    EXPECT_EQ(unheard.load(), 0);
}

TEST(CVNAudioGraph, UnpluggingTheSelectedDeviceFallsBackAndReplugBringsItBack) {
    FakeHardware hw;
    platform::UserDefaults::standard().setObject(QStringLiteral("Headset"),
                                                 kCVNAudioDeviceManagerUserSelectedOutputDeviceUIDKey);
    auto manager = CVNAudioDeviceManager::init();
    auto player = CVNTimeStretchAudioPlayer::init();
    auto engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    player->setEngine(engine);
    // As the playback controller does: the selected output goes to the player.
    CVNKVOManager kvos;
    kvos.addKvoWithObject(manager, player, QStringLiteral("selectedOutputDevice"),
                          platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
                          [&](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                              const platform::KeyValueChange&) { player->setOutputDevice(manager->selectedOutputDevice()); });
    ASSERT_EQ(player->outputDevice()->UID(), QStringLiteral("Headset"));
    ASSERT_EQ(player->replaceCurrentItemWithURL(QUrl::fromLocalFile(tone(440, 8.0))), 0);
    ASSERT_TRUE(waitFor([&] { return player->status() == CVNAudioPlayerStatusReady; }));
    player->play();
    auto pullFrom = [&](platform::AudioObjectID id, int calls) {
        int ok = 0;
        for (int k = 0; k < calls; ++k) {
            waitFor([&] { return player->queuedFrames() >= 512; }, std::chrono::seconds(5));
            ok += hw.fake->pullOutput(id, 512) ? 1 : 0;
        }
        return ok;
    };
    EXPECT_EQ(pullFrom(kHeadset, 100), 100);
    const int64_t before = player->playbackCallbackMonoFrame();

    hw.fake->unplug(kHeadset);
    drainMain();
    ASSERT_TRUE(player->outputDevice());
    EXPECT_TRUE(player->outputDevice()->scopeDefault());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(pullFrom(kSpeakers, 50), 50); // the graph went on on the default device
    EXPECT_GT(player->playbackCallbackMonoFrame(), before); // where it was, not from the start

    hw.fake->plug(FakeAudioBackend::device(kHeadset, QStringLiteral("Headset"), 1, 2, 32, 2048));
    drainMain();
    EXPECT_EQ(player->outputDevice()->UID(), QStringLiteral("Headset"));
    EXPECT_EQ(pullFrom(kHeadset, 20), 20);
    EXPECT_EQ(hw.fake->runningStreams(kSpeakers), 0);
    kvos.removeAllKvos();
    player->setEngine(nullptr);
}

namespace {

// The player driven as the application drives it: the device manager's selected output on the given backend.
double playFor(const std::shared_ptr<platform::AudioBackend>& backend, double seconds, int64_t* frames) {
    platform::AudioHardware::shared().setBackend(backend);
    drainMain();
    auto manager = CVNAudioDeviceManager::init();
    auto player = CVNTimeStretchAudioPlayer::init();
    auto engine = std::make_shared<CVNNullAudioPlayerEngine>(player);
    player->setEngine(engine);
    player->setOutputDevice(manager->selectedOutputDevice());
    if (player->replaceCurrentItemWithURL(QUrl::fromLocalFile(tone(440, seconds + 2))) != 0 ||
        !waitFor([&] { return player->status() == CVNAudioPlayerStatusReady; }))
        return -1;
    player->play();
    const auto start = std::chrono::steady_clock::now();
    waitFor([&] { return player->playbackCallbackMonoFrame() > 0; }, std::chrono::seconds(5));
    const int64_t first = player->playbackCallbackMonoFrame();
    const auto heard = std::chrono::steady_clock::now();
    vtest::runMainLoopFor(std::chrono::milliseconds(int(seconds * 1000)));
    *frames = player->playbackCallbackMonoFrame() - first;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - heard).count();
    player->stop();
    player->setOutputDevice(nullptr);
    player->setEngine(nullptr);
    (void)start;
    platform::AudioHardware::shared().setBackend(std::make_shared<FakeAudioBackend>());
    drainMain();
    return elapsed;
}

} // namespace

// The null device's own thread pulls the graph (its real-time pace is measured by bench/graph, not here).
TEST(CVNAudioGraph, PlaysOnTheNullDevice) {
    int64_t frames = 0;
    ASSERT_GT(playFor(std::make_shared<platform::NullAudioBackend>(), 0.5, &frames), 0);
    EXPECT_GT(frames, 0);
}

TEST(CVNAudioGraph, AudibleOnTheDefaultDevice) {
    if (qgetenv("VELLORA_AUDIO_BACKEND") != "portaudio")
        GTEST_SKIP() << "a manual check: set VELLORA_AUDIO_BACKEND=portaudio";
    auto backend = platform::AudioHardware::makeDefaultBackend();
    if (backend->name() != QStringLiteral("portaudio"))
        GTEST_SKIP() << "PortAudio finds no output device here";
    int64_t frames = 0;
    EXPECT_GT(playFor(backend, 2.0, &frames), 0);
    EXPECT_GT(frames, int64_t(kRate));
}

// The master gain is heard while playing, from the next render on; a gain that is not finite, of the master, the
// song or the line input, sounds as unity instead of reaching the device.
TEST(CVNAudioGraph, OutputGainIsHeardWhilePlayingAndNonFiniteGainsAreNeutral) {
    GraphRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 4.0)));
    const auto lastPeak = [&] {
        rig.pull(512);
        rig.pull(512);
        float m = 0;
        for (const auto& channel : rig.out)
            for (size_t k = channel.size() - 512; k < channel.size(); ++k)
                m = std::isfinite(channel[k]) ? std::max(m, std::fabs(channel[k])) : INFINITY;
        return m;
    };
    for (int k = 0; k < 20; ++k)
        rig.pull(512);
    EXPECT_NEAR(lastPeak(), 0.5f, 0.02f);
    p.setMixerOutputGain(0.5f);
    EXPECT_FLOAT_EQ(p.mixerOutputVolume(), 0.5f);
    EXPECT_NEAR(lastPeak(), 0.25f, 0.02f);
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(bad);
        p.setMixerOutputGain(bad);
        EXPECT_NEAR(lastPeak(), 0.5f, 0.02f);
        p.setMixerOutputGain(1.0f);
        p.setMixerAudioFileInputGain(bad);
        EXPECT_NEAR(lastPeak(), 0.5f, 0.02f);
        EXPECT_FLOAT_EQ(p.mixerInputVolume(0), 1.0f);
        p.setMixerAudioFileInputGain(1.0f);
    }
    // The line input: paused song, only the input sounds through the running graph.
    p.pause();
    p.setInputDevice(CVNAudioDevice::audioDeviceWithID(kMic, CVNAudioDeviceScopeInput));
    p.setMode(2);
    ASSERT_TRUE(p.isAuGraphRunning());
    for (const float gain : {0.5f, NAN, INFINITY}) {
        SCOPED_TRACE(gain);
        p.setMixerLineInputGain(gain);
        for (int k = 0; k < 40; ++k) {
            rig.fake->pushInput(kMic, 256, [](uint32_t, uint64_t) { return 0.8f; });
            rig.fake->pullOutput(kSpeakers, 256, &rig.out);
        }
        EXPECT_NEAR(peak(rig.out[0], rig.out[0].size() - 2560, rig.out[0].size()), std::isfinite(gain) ? 0.4f : 0.8f,
                    0.02f);
    }
}

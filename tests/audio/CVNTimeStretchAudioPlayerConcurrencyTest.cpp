#include "PlayerFixtures.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vtest::player;

namespace {

constexpr double kRate = 44100.0;

// Marks the processing thread from its own pass hook once it is steady, and unmarks it a while later. Reads of
// the source are counted apart, so that a failure says which side it came from.
struct SteadyStateProbe {
    int64_t from = 0;
    int64_t to = 0;
    std::atomic<int> phase{0};
    vtest::RealTimeCounts player;
    vtest::RealTimeCounts reader;
    uint64_t readerCalls = 0;

    static void add(vtest::RealTimeCounts& sum, const vtest::RealTimeCounts& c) {
        sum.allocations += c.allocations;
        sum.frees += c.frees;
        sum.mutexLocks += c.mutexLocks;
    }
    static void pass(void* context, int64_t produced) {
        auto* self = static_cast<SteadyStateProbe*>(context);
        const int phase = self->phase.load();
        if (phase == 0 && produced >= self->from) {
            vtest::beginRealTimeCheck();
            self->phase = 1;
        } else if (phase == 1 && produced >= self->to) {
            add(self->player, vtest::endRealTimeCheck());
            self->phase = 2;
        }
    }
    static void source(void* context, bool entering) {
        auto* self = static_cast<SteadyStateProbe*>(context);
        if (self->phase.load() != 1)
            return;
        if (entering) {
            add(self->player, vtest::endRealTimeCheck());
            ++self->readerCalls;
        } else {
            add(self->reader, vtest::endRealTimeCheck());
        }
        vtest::beginRealTimeCheck();
    }
};

struct RealTimeCase {
    int quality;
    float tempo;
};

// Runs in both sanitizer builds: the counters, and the hooks' handover of their context under ThreadSanitizer.
class CVNTimeStretchAudioPlayerSteadyStateConcurrency : public ::testing::TestWithParam<RealTimeCase> {};

} // namespace

TEST_P(CVNTimeStretchAudioPlayerSteadyStateConcurrency, SteadyProcessingAllocatesNothingAndTakesOnlyTheNamedLocks) {
    const RealTimeCase c = GetParam();
    Rig rig;
    auto& p = *rig.player;
    p.setAudioQuality(c.quality);
    p.setTempoChange(c.tempo);
    ASSERT_EQ(rig.open(tone(440, 6.0)), 0);
    ASSERT_TRUE(rig.waitReady());
    SteadyStateProbe probe;
    probe.from = int64_t(1.0 * kRate);
    probe.to = int64_t(3.0 * kRate);
    p.setSourceAccessHook(&SteadyStateProbe::source, &probe);
    p.setProcessingPassHook(&SteadyStateProbe::pass, &probe);
    vtest::excludeMutexFromRealTimeCounts(p.processMutexHandle());
    p.play();
    while (probe.phase.load() != 2 && rig.driver.framesPulled() < int64_t(12 * kRate))
        rig.pull(512);
    p.setProcessingPassHook(nullptr, nullptr);
    p.setSourceAccessHook(nullptr, nullptr);
    p.pause();
    vtest::includeMutexInRealTimeCounts(p.processMutexHandle());
    ASSERT_EQ(probe.phase.load(), 2);
    EXPECT_EQ(probe.player.allocations, 0u);
    EXPECT_EQ(probe.player.frees, 0u);
    EXPECT_EQ(probe.player.mutexLocks, 0u);
    // Reads of the source come out of the decoder's ring: nothing there either.
    EXPECT_GT(probe.readerCalls, 0u);
    EXPECT_EQ(probe.reader.allocations, 0u);
    EXPECT_EQ(probe.reader.frees, 0u);
    EXPECT_EQ(probe.reader.mutexLocks, 0u);
}

INSTANTIATE_TEST_SUITE_P(Qualities, CVNTimeStretchAudioPlayerSteadyStateConcurrency,
                         ::testing::Values(RealTimeCase{1, -50}, RealTimeCase{1, 100}, RealTimeCase{0, -50},
                                           RealTimeCase{0, 100}),
                         [](const auto& info) {
                             return std::string(info.param.quality ? "HQ" : "Pro") +
                                    (info.param.tempo < 0 ? "_slower" : "_faster");
                         });

// Controls from other threads while the song bus drains the ring: seeks, scrubs, parameter changes, quality
// switches, inserts and transport, all racing the processing thread.
TEST(CVNTimeStretchAudioPlayerControlsConcurrency, ControlsRaceProcessingAndRendering) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(330, 4.0)));
    std::atomic<bool> done{false};
    std::thread render([&] {
        while (!done.load())
            rig.driver.pullBlock();
    });
    std::thread controls([&] {
        for (int i = 0; i < 60; ++i) {
            switch (i % 10) {
            case 0:
                p.setCurrentTime(0.1 * (i % 30));
                break;
            case 1:
                p.setTempoChange(float(i % 3) * 20 - 20);
                break;
            case 2:
                p.setPitchSemiTonesAsync(float(i % 5) - 2);
                break;
            case 3:
                p.setAudioQuality(i % 2);
                break;
            case 4:
                p.setMixerAudioFileInputPanAsync(0.1f * float(i % 3));
                break;
            case 5:
                p.setUserScrubAction(2);
                p.setCurrentTime(1.0);
                p.setCurrentTime(1.5);
                p.setUserScrubAction(1);
                break;
            case 6:
                p.engineInsertDelay(0.05, false);
                break;
            case 7:
                p.pause();
                break;
            case 8:
                p.play();
                break;
            case 9:
                p.engineInsertStop();
                p.play();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    controls.join();
    done = true;
    render.join();
    p.stop();
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusStopped);
    EXPECT_EQ(p.processingErrorCount(), 0u);
}

namespace {

// Marks the processing thread from the first pass after arming to the first pass after disarming, the source
// reads counted apart as in the steady state.
struct EventProbe {
    std::atomic<bool> armed{false};
    std::atomic<int> phase{0}; // 0 waiting, 1 counting, 2 done
    vtest::RealTimeCounts player;
    vtest::RealTimeCounts reader;
    bool inRead = false;

    static void pass(void* context, int64_t) {
        auto* self = static_cast<EventProbe*>(context);
        const int phase = self->phase.load();
        if (phase == 0 && self->armed.load()) {
            vtest::beginRealTimeCheck();
            self->phase = 1;
        } else if (phase == 1 && !self->armed.load()) {
            SteadyStateProbe::add(self->player, vtest::endRealTimeCheck());
            self->phase = 2;
        }
    }
    static void source(void* context, bool entering) {
        auto* self = static_cast<EventProbe*>(context);
        if (self->phase.load() != 1)
            return;
        SteadyStateProbe::add(entering ? self->player : self->reader, vtest::endRealTimeCheck());
        vtest::beginRealTimeCheck();
    }
};

class CVNTimeStretchAudioPlayerEventsConcurrency : public ::testing::TestWithParam<int> {};

} // namespace

// What the processing thread does on its own at a seek (restarting the pipeline and resetting its handle), a scrub
// position it takes, pitch and tempo changes, a switch of quality and back (the old handle plays out, the new one starts
// reset), a stop and the end of the song it buffers: announced through its ring, nothing allocated, nothing freed,
// no lock but the processing mutex, in both qualities. The HQ library allocates when it resets, so its resets take
// the spare handle reset off the thread: the test waits until the spare is back before each of them, as a musician
// at any human pace does, and no reset may fall back to one in place.
TEST_P(CVNTimeStretchAudioPlayerEventsConcurrency, SeeksScrubsStopsAndTheEndAllocateNothingOnTheProcessingThread) {
    const int quality = GetParam();
    Rig rig;
    auto& p = *rig.player;
    p.setAudioQuality(quality);
    ASSERT_EQ(rig.open(tone(440, 8.0)), 0);
    ASSERT_TRUE(rig.waitReady());
    EventProbe probe;
    p.setSourceAccessHook(&EventProbe::source, &probe);
    p.setProcessingPassHook(&EventProbe::pass, &probe);
    vtest::excludeMutexFromRealTimeCounts(p.processMutexHandle());
    auto spareBack = [&] { return waitFor([&] { return p.hqSpareReady(); }, std::chrono::seconds(10)); };
    ASSERT_TRUE(spareBack());
    p.play();
    rig.pull(int64_t(0.5 * kRate));
    ASSERT_TRUE(spareBack());
    const uint64_t inPlace = p.hqResetsOnPro();
    probe.armed = true;
    ASSERT_TRUE(rig.pullUntil([&] { return probe.phase.load() == 1; }, int64_t(kRate)));
    // A seek.
    p.setCurrentTime(1.0);
    rig.pull(8192);
    // A scrub: the second position is taken by the processing thread.
    ASSERT_TRUE(spareBack());
    p.setUserScrubAction(2);
    p.setCurrentFrame(int64_t(1.5 * kRate));
    ASSERT_TRUE(spareBack());
    p.setCurrentFrame(int64_t(2.0 * kRate));
    // Taken by the processing thread on its own, even when the ring is full (the song bus hears a position once).
    ASSERT_TRUE(waitFor([&] { return p.scrubbDesiredFrame() == -1; }));
    // The scrub's end seeks to its last position: one more reset.
    ASSERT_TRUE(spareBack());
    p.setUserScrubAction(1);
    rig.pull(8192);
    // A pitch change, executed at its processing frame.
    p.setPitchSemiTonesAsync(3);
    rig.pull(16384);
    p.setPitchSemiTonesAsync(-2);
    rig.pull(16384);
    // Tempo changes.
    p.setTempoChangeAsync(-40);
    rig.pull(16384);
    p.setTempoChangeAsync(60);
    rig.pull(16384);
    p.setTempoChangeAsync(0);
    rig.pull(8192);
    // A switch to the other quality and back, each heard through the new handle.
    ASSERT_TRUE(spareBack());
    p.setAudioQuality(1 - quality);
    rig.pull(16384);
    ASSERT_TRUE(spareBack());
    p.setAudioQuality(quality);
    rig.pull(16384);
    // A stop, buffered by the processing thread.
    ASSERT_TRUE(spareBack());
    p.engineInsertStop();
    ASSERT_GE(rig.pullToStop(int64_t(3 * kRate)), 0);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusPlayingToStop);
    // The end of the song.
    ASSERT_TRUE(spareBack());
    p.setCurrentTime(7.0);
    ASSERT_TRUE(spareBack());
    p.play();
    ASSERT_GE(rig.pullToStop(int64_t(4 * kRate)), 0);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusPlayingToEnd);
    probe.armed = false;
    p.stop();
    ASSERT_TRUE(spareBack());
    p.play();
    ASSERT_TRUE(rig.pullUntil([&] { return probe.phase.load() == 2; }, int64_t(4 * kRate)));
    p.setProcessingPassHook(nullptr, nullptr);
    p.setSourceAccessHook(nullptr, nullptr);
    p.stop();
    vtest::includeMutexInRealTimeCounts(p.processMutexHandle());
    EXPECT_EQ(probe.player.allocations, 0u);
    EXPECT_EQ(probe.player.frees, 0u);
    EXPECT_EQ(probe.player.mutexLocks, 0u);
    EXPECT_EQ(probe.reader.allocations, 0u);
    EXPECT_EQ(probe.reader.mutexLocks, 0u);
    EXPECT_EQ(p.hqResetsOnPro(), inPlace);
    EXPECT_EQ(p.processingErrorCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Qualities, CVNTimeStretchAudioPlayerEventsConcurrency, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? std::string("HQ") : std::string("Pro"); });

namespace {

// Counts the processing thread's passes in a row that produced nothing: many mean the ring is full.
struct IdleProbe {
    std::atomic<int64_t> produced{-1};
    std::atomic<int> idlePasses{0};
    static void pass(void* context, int64_t produced) {
        auto* self = static_cast<IdleProbe*>(context);
        if (self->produced.exchange(produced) == produced)
            self->idlePasses.fetch_add(1);
        else
            self->idlePasses = 0;
    }
};

class CVNTimeStretchAudioPlayerScrubConcurrency : public ::testing::TestWithParam<int> {};

} // namespace

// While scrubbing, the song bus takes one call's audio per position and leaves the ring full; a new position is
// still taken, not left waiting for room the song bus will not make.
TEST_P(CVNTimeStretchAudioPlayerScrubConcurrency, AScrubPositionIsTakenWhileTheRingIsFull) {
    Rig rig;
    auto& p = *rig.player;
    p.setAudioQuality(GetParam());
    ASSERT_TRUE(rig.openAndPlay(tone(440, 8.0)));
    rig.pull(8192);
    IdleProbe probe;
    p.setProcessingPassHook(&IdleProbe::pass, &probe);
    p.setUserScrubAction(2);
    p.setCurrentFrame(int64_t(1.5 * kRate));
    // Nothing pulled: the thread fills the ring from the first position and then only waits for room.
    ASSERT_TRUE(waitFor([&] { return probe.idlePasses.load() >= 20; }, std::chrono::seconds(20)));
    p.setCurrentFrame(int64_t(2.0 * kRate));
    EXPECT_TRUE(waitFor([&] { return p.scrubbDesiredFrame() == -1; }, std::chrono::seconds(20)))
        << "queued " << p.queuedFrames() << " status " << p.status();
    p.setProcessingPassHook(nullptr, nullptr);
    p.setUserScrubAction(1);
    rig.pull(16384);
    EXPECT_TRUE(p.isPlaying()) << p.status();
    p.stop();
    EXPECT_EQ(p.processingErrorCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Qualities, CVNTimeStretchAudioPlayerScrubConcurrency, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? std::string("HQ") : std::string("Pro"); });

namespace {

struct FirstMomentsCase {
    const char* name;
    int startQuality;
};

class CVNTimeStretchAudioPlayerFirstMomentsConcurrency : public ::testing::TestWithParam<FirstMomentsCase> {};

} // namespace

// Before the helper has prepared an HQ handle (the first second or so of CPU after the processing thread starts)
// a musician already plays, seeks, scrubs, pauses, stops and switches to HQ. The Pro handle stands in at HQ's
// factors meanwhile: audio at once, nothing allocated on the processing thread, and HQ takes over at its first
// call once a prepared handle is offered.
TEST_P(CVNTimeStretchAudioPlayerFirstMomentsConcurrency, NothingAllocatesBeforeTheSpareIsReady) {
    const FirstMomentsCase c = GetParam();
    Rig rig;
    auto& p = *rig.player;
    p.holdHqSpareForTesting(true);
    p.setAudioQuality(c.startQuality);
    ASSERT_EQ(rig.open(tone(440, 8.0)), 0);
    ASSERT_TRUE(waitFor([&] { return p.status() == CVNAudioPlayerStatusReady; }));
    EventProbe probe;
    p.setSourceAccessHook(&EventProbe::source, &probe);
    p.setProcessingPassHook(&EventProbe::pass, &probe);
    vtest::excludeMutexFromRealTimeCounts(p.processMutexHandle());
    p.play();
    probe.armed = true;
    ASSERT_TRUE(rig.pullUntil([&] { return probe.phase.load() == 1; }, int64_t(kRate)));
    rig.pull(8192);
    p.setAudioQuality(CVNAudioPlayerQualityHQ);
    rig.pull(8192);
    p.setCurrentTime(1.0);
    rig.pull(8192);
    p.setUserScrubAction(2);
    p.setCurrentFrame(int64_t(1.5 * kRate));
    rig.pull(1024);
    p.setCurrentFrame(int64_t(2.0 * kRate));
    ASSERT_TRUE(waitFor([&] { return p.scrubbDesiredFrame() == -1; }));
    p.setUserScrubAction(1);
    rig.pull(8192);
    // HQ's own ends of the ranges, beyond Pro's.
    p.setTempoChangeAsync(-95);
    p.setPitchSemiTonesAsync(12.9f);
    rig.pull(8192);
    p.setTempoChangeAsync(300);
    p.setPitchSemiTonesAsync(-12.9f);
    rig.pull(8192);
    p.setTempoChangeAsync(0);
    p.setPitchSemiTonesAsync(0);
    p.pause();
    p.play();
    rig.pull(8192);
    p.stop();
    p.play();
    const int64_t lastFrom = rig.driver.framesPulled();
    rig.pull(8192);
    probe.armed = false;
    ASSERT_TRUE(rig.pullUntil([&] { return probe.phase.load() == 2; }, int64_t(kRate)));
    p.setProcessingPassHook(nullptr, nullptr);
    p.setSourceAccessHook(nullptr, nullptr);
    vtest::includeMutexInRealTimeCounts(p.processMutexHandle());
    EXPECT_EQ(probe.player.allocations, 0u);
    EXPECT_EQ(probe.player.frees, 0u);
    EXPECT_EQ(probe.player.mutexLocks, 0u);
    EXPECT_EQ(probe.reader.allocations, 0u);
    EXPECT_EQ(p.stretcherQualityInUse(), CVNAudioPlayerQualityPro) << "no HQ handle was offered";
    EXPECT_GE(p.hqResetsOnPro(), 1u);
    // Heard all along: the tone after the last restart.
    double energy = 0;
    for (const float x : rig.left(lastFrom + 4096))
        energy += double(x) * x;
    EXPECT_GT(energy, 1.0);
    // Once a prepared handle is offered HQ takes over, without a reset of its own.
    p.holdHqSpareForTesting(false);
    ASSERT_TRUE(waitFor([&] { return p.hqSpareReady(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(rig.pullUntil([&] { return p.stretcherQualityInUse() == CVNAudioPlayerQualityHQ; }, int64_t(kRate)));
    p.stop();
    EXPECT_EQ(p.processingErrorCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Starts, CVNTimeStretchAudioPlayerFirstMomentsConcurrency,
                         ::testing::Values(FirstMomentsCase{"HQ", CVNAudioPlayerQualityHQ},
                                           FirstMomentsCase{"ProThenHQ", CVNAudioPlayerQualityPro}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

class CVNTimeStretchAudioPlayerPitchConcurrency : public ::testing::TestWithParam<RealTimeCase> {};

} // namespace

// Pitch changes across the whole range of the quality at the ends of its tempo range, each executed at its
// processing frame through the prepared handle: nothing allocated.
TEST_P(CVNTimeStretchAudioPlayerPitchConcurrency, PitchChangesAtTheEndsOfTheTempoRangeAllocateNothing) {
    const RealTimeCase c = GetParam();
    Rig rig;
    auto& p = *rig.player;
    p.setAudioQuality(c.quality);
    p.setTempoChange(c.tempo);
    ASSERT_EQ(rig.open(tone(440, 8.0)), 0);
    ASSERT_TRUE(rig.waitReady());
    EventProbe probe;
    p.setSourceAccessHook(&EventProbe::source, &probe);
    p.setProcessingPassHook(&EventProbe::pass, &probe);
    vtest::excludeMutexFromRealTimeCounts(p.processMutexHandle());
    p.play();
    ASSERT_TRUE(rig.pullUntil([&] { return p.stretcherQualityInUse() == c.quality; }, int64_t(kRate)));
    rig.pull(4096);
    probe.armed = true;
    ASSERT_TRUE(rig.pullUntil([&] { return probe.phase.load() == 1; }, int64_t(kRate)));
    const float top = c.quality == CVNAudioPlayerQualityHQ ? 12.9f : 12.0f;
    for (const float semitones : {top, -top, 0.5f, 0.0f, -7.25f, 3.0f, 0.0f}) {
        p.setPitchSemiTonesAsync(semitones);
        rig.pull(4096);
    }
    probe.armed = false;
    ASSERT_TRUE(rig.pullUntil([&] { return probe.phase.load() == 2; }, int64_t(kRate)));
    p.setProcessingPassHook(nullptr, nullptr);
    p.setSourceAccessHook(nullptr, nullptr);
    vtest::includeMutexInRealTimeCounts(p.processMutexHandle());
    p.stop();
    EXPECT_EQ(probe.player.allocations, 0u);
    EXPECT_EQ(probe.player.frees, 0u);
    EXPECT_EQ(probe.player.mutexLocks, 0u);
    EXPECT_EQ(p.hqResetsOnPro(), 0u);
}

INSTANTIATE_TEST_SUITE_P(QualitiesAndTempos, CVNTimeStretchAudioPlayerPitchConcurrency,
                         ::testing::Values(RealTimeCase{1, -95}, RealTimeCase{1, 300}, RealTimeCase{0, -70}, RealTimeCase{0, 100}),
                         [](const auto& info) {
                             return std::string(info.param.quality ? "HQ_" : "Pro_") +
                                    (info.param.tempo < 0 ? "slowest" : "fastest");
                         });

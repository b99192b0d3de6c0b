#include "EngineFixture.h"

#include "audio/GraphFixtures.h"
#include "audio/PlayerFixtures.h"
#include "model/CVNConfigData.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/AllocationCounter.h"
#include "support/TestObjects.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

using namespace vtest::engine;

namespace {

constexpr int64_t kSecond = int64_t(kRate);

// The player pulled through its graph on fake speakers: the notifications thread follows every cycle, so
// output actions (the up-next mark cleared, loop changes written back) are executed as the audio is heard.
struct GraphPullRig : vtest::graph::GraphRig {
    struct Driver {
        const GraphPullRig* rig;
        int64_t framesPulled() const { return int64_t(rig->out[0].size()); }
        static int64_t blockFrames() { return 512; }
    } driver{this};
    void pull(int64_t frames) { GraphRig::pull(uint32_t(frames)); }
    std::vector<float> left() const { return out[0]; }
};

// The real player plays a song through the engine (offline, or through its graph with `R` a GraphPullRig):
// the song's source has a burst 0.1 s into every whole second (clear of the fade-in after a seek), 20 ms long
// plus 10 ms per second into the song (modulo 20), so the output tells which source seconds were heard and
// how far apart.
template <class R> struct EngineScenario : EngineFixture {
    QTemporaryDir dir;
    R rig;
    std::shared_ptr<CVNMediaItemLocalData> s;
    std::shared_ptr<CVNConfigData> config;

    void SetUp() override {
        EngineFixture::SetUp();
        config = insert<CVNConfigData>(CVNConfigData::kEntityName);
    }
    void TearDown() override {
        rig.player->stop();
        rig.player->setEngine(nullptr);
        settle();
        EngineFixture::TearDown();
    }

    QString bursts(double seconds) { return bursts(seconds, dir); }
    static QString bursts(double seconds, const QTemporaryDir& in) {
        const QString path = in.filePath(QStringLiteral("bursts.wav"));
        return vtest::player::writeCodedBursts(path, seconds) ? path : QString();
    }
    // The song and its marks are made by `setup`; the engine is bound to it and to the player, which plays
    // `path` (the coded bursts when none).
    void play(double seconds, const std::function<void()>& setup = {}, const QString& path = {}) {
        s = newSong(seconds);
        if (setup)
            setup();
        engine->setConfigData(config);
        engine->setAudioPlayer(rig.player);
        engine->setMild(s);
        settle();
        rig.player->setEngine(engine);
        ASSERT_TRUE(rig.openAndPlay(path.isEmpty() ? bursts(seconds) : path));
    }
    // Pulls `seconds` of output, letting the main queue run after every cycle (output actions, hand-backs), as
    // a free main thread would: a publication ring left full holds the engine's output actions back until a
    // later pass, and once the pulling ends no pass comes.
    void pullSeconds(double seconds) {
        const int64_t until = rig.driver.framesPulled() + int64_t(seconds * kRate);
        while (rig.driver.framesPulled() < until) {
            const int64_t before = rig.driver.framesPulled();
            rig.pull(rig.driver.blockFrames());
            if (rig.driver.framesPulled() == before)
                break; // a graph that has stopped plays nothing more
            vtest::runMainLoopFor(std::chrono::milliseconds(0));
        }
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
    }
    // Distances between the onsets heard, in seconds rounded to the hundredth.
    std::vector<double> gaps() const {
        const std::vector<int64_t> on = vtest::player::onsets(rig.left());
        std::vector<double> out;
        for (size_t i = 1; i < on.size(); ++i)
            out.push_back(std::round(double(on[i] - on[i - 1]) / kRate * 100) / 100);
        return out;
    }
    // The source second of each burst heard, from its length.
    std::vector<int> heard() const { return vtest::player::codedBurstSeconds(rig.left()); }
    static std::vector<int> seconds(int from, int to) {
        std::vector<int> out;
        for (int k = from; k <= to; ++k)
            out.push_back(k);
        return out;
    }
    template <class T> static std::vector<T> join(std::vector<T> a, const std::vector<T>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // Goes on pulling, with the main queue running, until the predicate holds; false after 20 s of output.
    bool pullUntil(const std::function<bool()>& predicate) {
        const int64_t until = rig.driver.framesPulled() + 20 * kSecond;
        while (!predicate()) {
            if (rig.driver.framesPulled() >= until)
                return false;
            rig.pull(rig.driver.blockFrames());
            vtest::runMainLoopFor(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Gaps within 30 ms: the player's fade-in after a seek moves an onset by up to 20 ms.
    static void expectNear(const std::vector<double>& got, const std::vector<double>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 0.03) << "gap " << i;
    }
    static std::vector<double> ones(size_t n) { return std::vector<double>(n, 1.0); }
};
using EngineExecution = EngineScenario<vtest::player::Rig>;
using EngineGraphExecution = EngineScenario<GraphPullRig>;

// Loop 10 s to 20 s: each pass seeks back to 10 s after the 19 s burst, with the pause of the delay type.
struct DelayCase {
    int delayType;
    double pause;
};
class EngineLoopDelay : public EngineExecution, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(EngineLoopDelay, EachPassSeeksBackWithItsPause) {
    const DelayCase c = GetParam();
    config->setValueForKey(1.5, QStringLiteral("loopDelaySeconds"));
    play(22, [&] {
        s->setLoopA(10, 20);
        s->setLoopTypeAsEnum(1);
        s->setLoopDelayTypeAsEnum(c.delayType);
        s->setLoopEnabledAsBool(true);
    });
    pullSeconds(20 + 2 * (10 + c.pause) - 0.4);
    // 0..19, then 10..19 twice, each return after 1 s plus the pause.
    EXPECT_EQ(heard(), join(join(seconds(0, 19), seconds(10, 19)), seconds(10, 19)));
    const auto pass = join(std::vector<double>{1.0 + c.pause}, ones(9));
    expectNear(gaps(), join(join(ones(19), pass), pass));
    EXPECT_EQ(rig.player->status(), CVNAudioPlayerStatusPlaying);
}

INSTANTIATE_TEST_SUITE_P(DelayTypes, EngineLoopDelay,
                         ::testing::Values(DelayCase{0, 0.0}, DelayCase{1, 1.5}, DelayCase{2, 10.0}),
                         [](const auto& info) { return "type" + std::to_string(info.param.delayType); });

TEST_F(EngineExecution, SkipMarksJumpToTheNextMarkAlsoInsideALoop) {
    play(12, [&] {
        mark(3, CVNAudioMarkTypeSkip, {}, s);
        mark(6, CVNAudioMarkTypePosition, {}, s);
    });
    pullSeconds(8.5);
    // 0, 1, 2, then 6, 7, 8, 9, 10, 11 follow each other a second apart.
    EXPECT_EQ(heard(), join(seconds(0, 2), seconds(6, 11)));
    EXPECT_EQ(gaps(), ones(8));
}

TEST_F(EngineExecution, SkipInsideALoop) {
    play(12, [&] {
        mark(4, CVNAudioMarkTypeSkip, {}, s);
        mark(6, CVNAudioMarkTypePosition, {}, s);
        s->setLoopA(2, 8);
        s->setLoopTypeAsEnum(1);
        s->setLoopEnabledAsBool(true);
    });
    pullSeconds(13.5);
    // 0, 1, then 2, 3, 6, 7 three times: every burst a second after the one before.
    const std::vector<int> pass{2, 3, 6, 7};
    EXPECT_EQ(heard(), join(join(join(seconds(0, 1), pass), pass), pass));
    EXPECT_EQ(gaps(), ones(13));
}

// A rebuild while playing (a mark or the range changed) makes the next read catch up from the song's start to
// where reading stands: jumps behind it (the range start's, a skip passed) were taken when reading passed them
// and are not taken again; one ahead still is.
struct RebuildCase {
    const char* name;
    double start;            // the playback range's start
    double skipFrom, skipTo; // a skip mark and the mark that ends it; none when 0
    double before;           // seconds pulled before the rebuild
    std::vector<int> heard;
};
void PrintTo(const RebuildCase& c, std::ostream* os) {
    *os << c.name;
}
class EngineRebuild : public EngineExecution, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(EngineRebuild, GoesOnFromWhereReadingStands) {
    const RebuildCase& c = GetParam();
    play(14, [&] {
        s->setPlaybackStartTime(c.start);
        if (c.skipFrom > 0) {
            mark(c.skipFrom, CVNAudioMarkTypeSkip, {}, s);
            mark(c.skipTo, CVNAudioMarkTypePosition, {}, s);
        }
    });
    pullSeconds(c.before);
    engine->updateNow();
    pullSeconds(4.5);
    EXPECT_EQ(heard(), c.heard);
}

INSTANTIATE_TEST_SUITE_P(Jumps, EngineRebuild,
                         ::testing::Values(RebuildCase{"afterTheRangeStart", 3, 0, 0, 3.2,
                                                       EngineExecution::seconds(3, 10)},
                                           RebuildCase{"pastASkip", 0, 4, 6, 4.5,
                                                       EngineExecution::join(EngineExecution::seconds(0, 3),
                                                                             EngineExecution::seconds(6, 10))},
                                           RebuildCase{"beforeASkip", 0, 6, 8, 3.2,
                                                       EngineExecution::join(EngineExecution::seconds(0, 5),
                                                                             EngineExecution::seconds(8, 9))}),
                         [](const auto& info) { return std::string(info.param.name); });

// A mark's pause is a Morphcue feature: with Morphcue on, playback reaching the mark pauses for its delay.
class EngineMarkDelay : public EngineExecution, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineMarkDelay, PausesWhenReachedOnlyWithMorphcueOn) {
    const bool morphcue = GetParam();
    engine->setMildMorphcue(morphcue);
    play(5, [&] {
        auto m = mark(2, CVNAudioMarkTypePosition, {}, s);
        m->setDelayTimeAsInterval(1.5);
    });
    pullSeconds(morphcue ? 6.3 : 4.8);
    EXPECT_EQ(heard(), seconds(0, 4));
    expectNear(gaps(), morphcue ? std::vector<double>{1, 2.5, 1, 1} : ones(4));
}

INSTANTIATE_TEST_SUITE_P(Morphcue, EngineMarkDelay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

// Marks the processing thread from its pass hook between two output positions.
struct RealTimeWindow {
    int64_t from = 0;
    int64_t to = 0;
    std::atomic<int> phase{0};
    vtest::RealTimeCounts counts;
    static void pass(void* context, int64_t produced) {
        auto* self = static_cast<RealTimeWindow*>(context);
        if (self->phase.load() == 0 && produced >= self->from) {
            vtest::beginRealTimeCheck();
            self->phase = 1;
        } else if (self->phase.load() == 1 && produced >= self->to) {
            self->counts = vtest::endRealTimeCheck();
            self->phase = 2;
        }
    }
};

struct EngineRealTime : EngineExecution {

    // Marks the processing thread from 2 s to 10 s of its output (or `to` seconds) and answers what it did there;
    // with `mainQueue` the main queue runs meanwhile, taking what the thread hands back.
    vtest::RealTimeCounts processingThreadCounts(bool mainQueue, double to = 10) {
        RealTimeWindow window;
        window.from = 2 * kSecond;
        window.to = int64_t(to * kRate);
        auto& p = *rig.player;
        vtest::excludeMutexFromRealTimeCounts(p.processMutexHandle());
        vtest::excludeMutexFromRealTimeCounts(engine->sliceMutexHandle());
        vtest::excludeMutexFromRealTimeCounts(engine->outputMutexHandle());
        p.setProcessingPassHook(&RealTimeWindow::pass, &window);
        const int64_t limit = rig.driver.framesPulled() + 20 * kSecond;
        for (int block = 0; window.phase.load() != 2 && rig.driver.framesPulled() < limit; ++block) {
            rig.pull(rig.driver.blockFrames());
            if (mainQueue && block % 16 == 0)
                vtest::runMainLoopFor(std::chrono::milliseconds(0));
        }
        p.setProcessingPassHook(nullptr, nullptr);
        vtest::includeMutexInRealTimeCounts(engine->outputMutexHandle());
        vtest::includeMutexInRealTimeCounts(engine->sliceMutexHandle());
        vtest::includeMutexInRealTimeCounts(p.processMutexHandle());
        EXPECT_EQ(window.phase.load(), 2);
        return window.counts;
    }
    static void expectNothingAllocatedOrLocked(const vtest::RealTimeCounts& counts) {
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
    }
};

// Loop wraps with their seeks, loop delays and mark reports, executed on the processing thread: no
// allocation and no lock but the player's processing mutex and the engine's slice and output locks.
TEST_F(EngineRealTime, LoopingOnTheProcessingThreadAllocatesNothing) {
    config->setValueForKey(0.25, QStringLiteral("loopDelaySeconds"));
    play(6, [&] {
        mark(2.5, CVNAudioMarkTypePosition, {}, s);
        mark(3, CVNAudioMarkTypeLoop, 3.5, s);
        s->setLoopA(2, 4);
        s->setLoopTypeAsEnum(1);
        s->setLoopDelayTypeAsEnum(1);
        s->setLoopEnabledAsBool(true);
    });
    pullSeconds(1);
    expectNothingAllocatedOrLocked(processingThreadCounts(false));
    const std::vector<int> got = heard();
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 8), (std::vector<int>{0, 1, 2, 3, 2, 3, 2, 3}));
}

// A short loop full of marks: more reports wait for the output than the store's first room holds. The main
// thread grows the store as it fills; the processing thread never does (nor refuses one while the main thread runs).
TEST_F(EngineRealTime, ManyWaitingReportsAllocateNothingOnTheProcessingThread) {
    play(6, [&] {
        for (int k = 0; k < 24; ++k)
            mark(2.0 + 0.025 * k, CVNAudioMarkTypePosition, {}, s);
        s->setLoopA(2, 2.6);
        s->setLoopTypeAsEnum(1);
        s->setLoopEnabledAsBool(true);
    });
    pullSeconds(1);
    expectNothingAllocatedOrLocked(processingThreadCounts(true));
    EXPECT_EQ(engine->outputEntriesRefused(), 0u);
}

// Loops shorter than a read of the stretcher (down to a few milliseconds): every read wraps, and a wrap comes
// many times per device call, in both qualities. Nothing allocated or locked; every pass still plays the loop.
struct ShortLoopCase {
    int quality;
    double seconds;
};
struct EngineShortLoopRealTime : EngineRealTime, ::testing::WithParamInterface<ShortLoopCase> {};

TEST_P(EngineShortLoopRealTime, ALoopShorterThanARead) {
    const ShortLoopCase c = GetParam();
    rig.player->setAudioQuality(c.quality);
    play(12, [&] {
        s->setLoopA(2, 2 + c.seconds);
        s->setLoopTypeAsEnum(1);
        s->setLoopEnabledAsBool(true);
    });
    // The player started on a prepared handle in HQ (the rig waits for it): the loop is what is counted.
    pullSeconds(1);
    const uint64_t inPlace = rig.player->hqResetsOnPro();
    expectNothingAllocatedOrLocked(processingThreadCounts(true, 4));
    EXPECT_EQ(rig.player->hqResetsOnPro(), inPlace);
    EXPECT_EQ(rig.player->processingErrorCount(), 0u);
    // Still looping: the input stands inside the loop.
    const double at = double(rig.player->playbackProcessFileFrame()) / kRate;
    EXPECT_GE(at, 2.0 - 1e-3);
    EXPECT_LE(at, 2.0 + c.seconds + 1e-3);
}

INSTANTIATE_TEST_SUITE_P(QualitiesAndLengths, EngineShortLoopRealTime,
                         ::testing::Values(ShortLoopCase{0, 0.003}, ShortLoopCase{1, 0.003}, ShortLoopCase{1, 0.015}),
                         [](const auto& info) {
                             return std::string(info.param.quality ? "HQ_" : "Pro_") +
                                    std::to_string(int(std::lround(info.param.seconds * 1000))) + "ms";
                         });

// A Morphcue pan change inside a loop: each pass the rescan at the loop start goes back to the initial pan
// and the mark changes it again, and both are handed back to the parameter set from the processing thread,
// which posts nothing to the main queue for it.
TEST_F(EngineRealTime, HandingValuesBackFromTheProcessingThreadAllocatesNothing) {
    auto pan = CVNPlaybackParams::createInContext(context);
    engine->setMediaPanPlaybackParams(pan);
    engine->setMildMorphcue(true);
    play(6, [&] {
        change(mark(2.5, CVNAudioMarkTypePosition, {}, s), CVNPlaybackParamTypeFilePan, 0.2);
        s->setLoopA(2, 4);
        s->setLoopTypeAsEnum(1);
        s->setLoopEnabledAsBool(true);
    });
    pullSeconds(1);
    const uint64_t before = engine->handBackCount();
    expectNothingAllocatedOrLocked(processingThreadCounts(true));
    EXPECT_GE(engine->handBackCount() - before, 4u) << "two hand-backs a pass";
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    const float last = pan->filePanAsFloat();
    EXPECT_TRUE(last == 0.0f || std::fabs(last - 0.2f) < 1e-6f) << last;
}

// The trainer over a loop of 2 s to 4 s: 3 stages of 2 passes each, the tempo ending at 0 % in steps of 10 %.
// Through the graph: each step reaches the song when it is heard. The player plays each step itself from the
// loop's return (no controller passes the song's tempo to it here, so the first stage's, set when the trainer is
// switched on, is not heard): the passes' speeds tell the bursts' lengths apart.
struct TrainerCase {
    int32_t endAction;
    std::vector<float> tempos;  // the tempos handed back, in order
    int passes;                 // passes heard over 18 s of output
    std::vector<double> speeds; // of each pass heard
};
class EngineTrainer : public EngineGraphExecution, public ::testing::WithParamInterface<TrainerCase> {};

TEST_P(EngineTrainer, StagesStepTheTempoAndTheEndActionDecidesWhatFollows) {
    const TrainerCase c = GetParam();
    auto tempo = CVNPlaybackParams::createInContext(context);
    engine->setTempoPlaybackParams(tempo);
    play(6, [&] {
        s->setLoopA(2, 4);
        s->setLoopTypeAsEnum(1);
        s->setLoopEnabledAsBool(true);
    });
    engine->setLoopTrainerNumLoops(3);
    engine->setLoopTrainerStepRepeats(2);
    engine->setLoopTrainerTempoEnabled(true);
    engine->setLoopTrainerEndTempo(0);
    engine->setLoopTrainerTempoIncrementAmount(10);
    engine->setLoopTrainerEndAction(c.endAction);
    engine->setLoopTrainerEnabled(true);
    EXPECT_EQ(engine->loopTrainerRepetitionsRemaining(), 6);
    std::vector<float> seen{tempo->tempoAsFloat()};
    const int64_t until = rig.driver.framesPulled() + 18 * kSecond;
    for (int block = 0; rig.driver.framesPulled() < until; ++block) {
        const int64_t before = rig.driver.framesPulled();
        rig.pull(rig.driver.blockFrames());
        if (rig.driver.framesPulled() == before)
            break; // a graph that has stopped plays nothing more
        if (block % 16 == 0) {
            vtest::runMainLoopFor(std::chrono::milliseconds(0));
            if (tempo->tempoAsFloat() != seen.back())
                seen.push_back(tempo->tempoAsFloat());
        }
    }
    EXPECT_EQ(seen, c.tempos);
    std::vector<int> want = seconds(0, 1);
    for (int k = 0; k < c.passes; ++k)
        want = join(want, seconds(2, 3));
    std::vector<int> got;
    const std::vector<double> lengths = vtest::player::burstLengths(rig.left());
    for (size_t k = 0; k < lengths.size(); ++k) {
        const size_t pass = k < 2 ? 0 : (k - 2) / 2;
        const double speed = k < 2 ? 1.0 : pass < c.speeds.size() ? c.speeds[pass] : c.speeds.back();
        got.push_back(int(std::lround((lengths[k] * speed - 0.02) / 0.01)));
    }
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + std::min(got.size(), want.size())), want);
    if (c.endAction == 1) {
        EXPECT_EQ(got.size(), want.size()) << "playback stops after the sixth pass";
    }
}

INSTANTIATE_TEST_SUITE_P(EndActions, EngineTrainer,
                         ::testing::Values(TrainerCase{0, {-20, -10, 0}, 8, {1, 1, 0.9, 0.9, 1, 1, 1, 1}},
                                           TrainerCase{1, {-20, -10, 0}, 6, {1, 1, 0.9, 0.9, 1, 1}},
                                           TrainerCase{3, {-20, -10, 0, -20}, 7, {1, 1, 0.9, 0.9, 1, 1, 0.8, 0.8}}),
                         [](const auto& info) { return "end" + std::to_string(info.param.endAction); });

TEST_F(EngineExecution, LoopOncePlaysTheLoopOnceAndHoldsAtItsStart) {
    play(8, [&] {
        s->setLoopA(2, 4);
        s->setLoopTypeAsEnum(2);
        s->setLoopEnabledAsBool(true);
    });
    pullSeconds(8);
    EXPECT_EQ(heard(), seconds(0, 3)) << "nothing after the loop's end";
    // The offline rig has no output graph, so no notifications thread turns the stop into the holding state.
    const int status = rig.player->status();
    EXPECT_TRUE(status == CVNAudioPlayerStatusPlayingToStop || status == CVNAudioPlayerStatusHolding) << status;
}

// The song's frame count is cached under its file's name: a song of that name played before (here an 8 s one
// in another folder) must not cut the next one short, whose loop start lies beyond the first song's end.
TEST_F(EngineExecution, APreviousSongOfTheSameNameDoesNotCutTheNextShort) {
    {
        QTemporaryDir other;
        vtest::player::Rig first;
        ASSERT_TRUE(first.openAndPlay(bursts(8, other)));
        EXPECT_EQ(first.player->fileLengthInFrames(), 8 * kSecond);
        first.pull(first.driver.blockFrames());
        first.player->stop();
    }
    play(22, [&] {
        s->setLoopA(10, 20);
        s->setLoopTypeAsEnum(1);
        s->setLoopEnabledAsBool(true);
    });
    EXPECT_EQ(rig.player->fileLengthInFrames(), 22 * kSecond);
    pullSeconds(20 + 10 - 0.4);
    EXPECT_EQ(heard(), join(seconds(0, 19), seconds(10, 19)));
}

// Stands between the player and the engine and keeps what the player's input did: every frame it read up to
// and every seek it reported, with the output frames produced by then (from the processing pass hook).
class InputRecorder : public CVNAudioPlayerEngine {
public:
    explicit InputRecorder(std::shared_ptr<CVNAudioPlaybackEngine> engine) : m_engine(std::move(engine)) {
        m_events.reserve(1 << 16);
    }
    struct Event {
        bool seek;
        int64_t frame;
        int64_t produced;
    };
    int64_t inputActionFrame() override { return m_engine->inputActionFrame(); }
    int64_t inputExecuteActionsAtFrame(int64_t frame, int mode, bool user) override {
        return m_engine->inputExecuteActionsAtFrame(frame, mode, user);
    }
    void inputReadToFrame(int64_t frame) override {
        note(false, frame);
        m_engine->inputReadToFrame(frame);
    }
    int64_t inputSeekedToFrame(int64_t frame) override {
        note(true, frame);
        return m_engine->inputSeekedToFrame(frame);
    }
    uint32_t loopDelayType() override { return m_engine->loopDelayType(); }
    void outputExecuteAction(uint64_t n) override { m_engine->outputExecuteAction(n); }
    static void pass(void* context, int64_t produced) {
        static_cast<InputRecorder*>(context)->m_produced.store(produced);
    }
    std::vector<Event> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    void note(bool seek, int64_t frame) {
        std::lock_guard lock(m_mutex);
        m_events.push_back({seek, frame, m_produced.load()});
    }
    std::shared_ptr<CVNAudioPlaybackEngine> m_engine;
    std::mutex m_mutex;
    std::vector<Event> m_events;
    std::atomic<int64_t> m_produced{0};
};

// Loop boundaries exact to the frame whatever the tempo and quality: the input never reads beyond the loop end,
// reads exactly up to it before each seek, and each seek lands exactly on the loop start.
struct BoundaryCase {
    int quality;
    float tempo;
};
class EngineLoopBoundary : public EngineExecution, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(EngineLoopBoundary, EveryPassEndsAtTheLoopEndAndStartsAtTheLoopStart) {
    const BoundaryCase c = GetParam();
    rig.player->setAudioQuality(c.quality);
    rig.player->setTempoChange(c.tempo);
    // A loop of a third of a second on odd frames, so nothing lines up with a block or a slice by chance.
    const int64_t A = 44101, B = 58807;
    play(3, [&] {
        s->setLoopA(double(A) / kRate, double(B) / kRate);
        s->setLoopTypeAsEnum(1);
        s->setLoopEnabledAsBool(true);
    });
    ASSERT_EQ(engine->loopStart()->frame(), A);
    ASSERT_EQ(engine->loopEnd()->frame(), B);
    auto recorder = std::make_shared<InputRecorder>(engine);
    rig.player->setProcessingPassHook(&InputRecorder::pass, recorder.get());
    rig.player->setEngine(recorder);
    vtest::player::StampRecorder stamps(*rig.player);
    std::vector<InputRecorder::Event> events;
    const auto seeks = [&] {
        events = recorder->events();
        return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.seek; });
    };
    for (int64_t limit = rig.driver.framesPulled() + 400 * kSecond; seeks() < 5 && rig.driver.framesPulled() < limit;)
        rig.pull(rig.driver.blockFrames());
    rig.player->setEngine(engine);
    rig.player->setProcessingPassHook(nullptr, nullptr);
    ASSERT_GE(seeks(), 5);
    // And each pass lasts the loop's length stretched by the stretcher's factor, to the frame: the wraps are
    // stamped where the output of the loop end ends.
    const std::vector<int64_t> wraps = stamps.seeksTo(A);
    ASSERT_GE(wraps.size(), 3u);
    const double factor = c.quality == CVNAudioPlayerQualityHQ ? rig.player->diracTimeFactorRequired()
                                                               : rig.player->diracFxTimeFactorForPro();
    for (size_t k = 1; k < wraps.size(); ++k)
        EXPECT_NEAR(double(wraps[k] - wraps[k - 1]), double(B - A) * factor, 1.0)
            << "pass " << k << ", tempo " << rig.player->tempoChange();
    int64_t read = -1;
    for (const InputRecorder::Event& e : events) {
        if (e.seek) {
            if (read != -1) { // the first may be the seek of the start of playback
                EXPECT_EQ(read, B) << "the pass before a seek reads up to the loop end";
                EXPECT_EQ(e.frame, A);
            }
            read = e.frame;
        } else {
            EXPECT_LE(e.frame, B) << "nothing beyond the loop end is read";
            read = e.frame;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    TempoAndQuality, EngineLoopBoundary,
    // Pro's tempo range is -70 % to +100 %, HQ's -95 % to +300 %: each at its ends.
    ::testing::Values(BoundaryCase{CVNAudioPlayerQualityPro, -70}, BoundaryCase{CVNAudioPlayerQualityPro, 0},
                      BoundaryCase{CVNAudioPlayerQualityPro, 100}, BoundaryCase{CVNAudioPlayerQualityHQ, -95},
                      BoundaryCase{CVNAudioPlayerQualityHQ, 0}, BoundaryCase{CVNAudioPlayerQualityHQ, 300}),
    [](const auto& info) {
        return std::string(info.param.quality == CVNAudioPlayerQualityHQ ? "HQ" : "Pro") +
               (info.param.tempo < 0 ? "Minus" : "Plus") + std::to_string(int(std::fabs(info.param.tempo)));
    });

// Thirty minutes of a 2 s loop, rendered offline in large blocks: each pass takes the loop's length stretched
// by the tempo, and the wraps do not drift from that over the whole run, not even by a frame (Pro quality keeps
// it fast).
class EngineLoopDrift : public EngineExecution, public ::testing::WithParamInterface<float> {};

TEST_P(EngineLoopDrift, ThirtyMinutesOfLoopingDoNotDrift) {
    rig.player->setAudioQuality(CVNAudioPlayerQualityPro);
    rig.player->setTempoChange(GetParam());
    const int64_t A = kSecond, B = 3 * kSecond;
    play(4, [&] {
        s->setLoopA(1, 3);
        s->setLoopTypeAsEnum(1);
        s->setLoopEnabledAsBool(true);
    });
    auto recorder = std::make_shared<InputRecorder>(engine);
    rig.player->setEngine(recorder);
    rig.player->setProcessingPassHook(&InputRecorder::pass, recorder.get());
    vtest::player::StampRecorder stamps(*rig.player);
    // Half the music ring, so that the processing thread always has a block ready.
    CVNOfflinePullDriver big(rig.player->musicRenderCallback(), 2, 8192, rig.player->musicRenderReadiness());
    const int64_t total = 30 * 60 * kSecond;
    while (big.framesPulled() < total)
        big.pull(big.blockFrames(), nullptr);
    rig.player->setProcessingPassHook(nullptr, nullptr);
    rig.player->setEngine(engine);

    std::vector<int64_t> wraps;
    for (const InputRecorder::Event& e : recorder->events())
        if (e.seek && e.frame == A)
            wraps.push_back(e.produced);
    const double period = double(B - A) * rig.player->diracFxTimeFactorForPro();
    ASSERT_GE(wraps.size(), size_t(double(total) / period) - 2);
    // Where the input wraps against where the loop's length puts it: the stretcher's fill moves it by a few
    // thousand frames either way, but nothing adds up pass after pass.
    double furthest = 0;
    for (size_t k = 0; k < wraps.size(); ++k)
        furthest = std::max(furthest, std::fabs(double(wraps[k] - wraps.front()) - double(k) * period));
    EXPECT_LT(furthest, kSecond / 10) << "over " << wraps.size() << " passes";
    // Where each wrap is stamped, which is where it is heard: exact to a frame over the whole run.
    const std::vector<int64_t> heard = stamps.seeksTo(A);
    ASSERT_GE(heard.size(), wraps.size() - 1);
    double worst = 0;
    for (size_t k = 1; k < heard.size(); ++k)
        worst = std::max(worst, std::fabs(double(heard[k] - heard.front()) - double(k) * period));
    EXPECT_LE(worst, 1.0) << "over " << heard.size() << " passes";
    EXPECT_EQ(rig.player->status(), CVNAudioPlayerStatusPlaying);
}

INSTANTIATE_TEST_SUITE_P(Tempos, EngineLoopDrift, ::testing::Values(-10.0f, -50.0f, 100.0f), [](const auto& info) {
    return std::string(info.param < 0 ? "Minus" : "Plus") + std::to_string(int(std::fabs(info.param)));
});

// Loops of 20 and 30 s over several minutes of play, in each codec and quality, at a tempo that stretches: every
// pass lasts the loop's length stretched by the tempo, to the frame, and none loses audio after a wrap, however
// long the song has played (the bed under the bursts is never silent for more than the fade-in after a seek).
struct LongLoopCase {
    const char* extension;
    int quality;
    double loopSeconds;
};
class EngineLongLoop : public EngineExecution, public ::testing::WithParamInterface<LongLoopCase> {};

TEST_P(EngineLongLoop, EveryPassIsWholeOverMinutesOfPlay) {
    const LongLoopCase c = GetParam();
    rig.player->setAudioQuality(c.quality);
    rig.player->setTempoChange(-20);
    const double songSeconds = 5 + c.loopSeconds + 5;
    const QString wav = dir.filePath(QStringLiteral("bed.wav"));
    ASSERT_TRUE(vtest::player::writeCodedBursts(wav, songSeconds, 0.05));
    const QString path = vtest::player::encoded(wav, QString::fromLatin1(c.extension));
    const int64_t A = 5 * kSecond, B = A + int64_t(c.loopSeconds * kRate);
    play(
        songSeconds,
        [&] {
            s->setLoopA(5, 5 + c.loopSeconds);
            s->setLoopTypeAsEnum(1);
            s->setLoopEnabledAsBool(true);
        },
        path);
    vtest::player::StampRecorder stamps(*rig.player);
    // Pulled in large blocks, keeping only the longest run of silence after the first second.
    CVNOfflinePullDriver big(rig.player->musicRenderCallback(), 2, 8192, rig.player->musicRenderReadiness());
    std::vector<std::vector<float>> block;
    int64_t quiet = 0, longestQuiet = 0, longestQuietAt = -1, at = 0;
    const int64_t total = 3 * 60 * kSecond;
    while (big.framesPulled() < total) {
        block.assign(2, {});
        big.pull(big.blockFrames(), &block);
        for (const float x : block[0]) {
            quiet = std::fabs(x) < 0.005f ? quiet + 1 : 0;
            if (at > kSecond && quiet > longestQuiet) {
                longestQuiet = quiet;
                longestQuietAt = at;
            }
            ++at;
        }
    }
    EXPECT_LT(longestQuiet, kSecond / 200) << "a hole of " << longestQuiet << " frames ending at " << longestQuietAt;
    const std::vector<int64_t> wraps = stamps.seeksTo(A);
    const double factor = c.quality == CVNAudioPlayerQualityHQ ? rig.player->diracTimeFactorRequired()
                                                               : rig.player->diracFxTimeFactorForPro();
    const double pass = double(B - A) * factor;
    ASSERT_GE(wraps.size(), size_t(double(total - A) / pass) - 1);
    for (size_t k = 1; k < wraps.size(); ++k)
        EXPECT_NEAR(double(wraps[k] - wraps[k - 1]), pass, 1.0) << "pass " << k;
    EXPECT_EQ(rig.player->processingErrorCount(), 0u);
    EXPECT_EQ(rig.player->status(), CVNAudioPlayerStatusPlaying);
}

INSTANTIATE_TEST_SUITE_P(CodecsQualitiesAndLengths, EngineLongLoop,
                         ::testing::Values(LongLoopCase{"wav", CVNAudioPlayerQualityPro, 20},
                                           LongLoopCase{"wav", CVNAudioPlayerQualityHQ, 30},
                                           LongLoopCase{"mp3", CVNAudioPlayerQualityHQ, 20},
                                           LongLoopCase{"mp3", CVNAudioPlayerQualityPro, 30},
                                           LongLoopCase{"m4a", CVNAudioPlayerQualityPro, 20},
                                           LongLoopCase{"m4a", CVNAudioPlayerQualityHQ, 30}),
                         [](const auto& info) {
                             return std::string(info.param.extension) +
                                    (info.param.quality == CVNAudioPlayerQualityHQ ? "HQ" : "Pro") +
                                    std::to_string(int(info.param.loopSeconds)) + "s";
                         });

// A tone looped on a whole number of its periods: across every wrap the output changes from one frame to the
// next no more than the tone itself does.
TEST_F(EngineExecution, AWrapOnAWholePeriodIsSeamless) {
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeWav(path, 3, [](int64_t i) { return sine(420, i); })); // 105 frames a period
    s = newSong(3);
    s->setLoopA(1, 1.5); // 210 periods
    s->setLoopTypeAsEnum(1);
    s->setLoopEnabledAsBool(true);
    engine->setConfigData(config);
    engine->setAudioPlayer(rig.player);
    engine->setMild(s);
    settle();
    rig.player->setEngine(engine);
    ASSERT_TRUE(rig.openAndPlay(path));
    pullSeconds(4);
    const std::vector<float> x = rig.left();
    // The tone's own largest step (16-bit rounding included), and the output's after its first second.
    const double own = 0.5 * 2 * M_PI * 420 / kRate + 2.0 / 32767;
    double largest = 0;
    for (size_t k = size_t(kSecond); k + 1 < x.size(); ++k)
        largest = std::max(largest, double(std::fabs(x[k + 1] - x[k])));
    EXPECT_LE(largest, own * 1.05);
    EXPECT_GT(vtest::graph::peak(x, x.size() - size_t(kSecond), x.size()), 0.45f) << "still playing";
}

// The controller's side the engine asks: the auto-loop setting it follows, and what it tells the controller.
class FakeController : public platform::Object, public CVNAudioPlaybackEngineController {
    VELLORA_OBJECT(FakeController)

public:
    bool autoSetupLoopBetweenMarks() const { return m_autoLoop; }
    void setAutoSetupLoopBetweenMarks(bool on) {
        setValueNotifying(m_autoLoop, on, QStringLiteral("autoSetupLoopBetweenMarks"));
    }
    void setNextTempoChangeAsync(bool on) override { tempoAsync += on; }
    void setNextPitchChangeAsync(bool on) override { pitchAsync += on; }
    void setLoopTrainerEnabled(bool on) override { trainerSwitchedOff += !on; }
    int tempoAsync = 0, pitchAsync = 0, trainerSwitchedOff = 0;

private:
    bool m_autoLoop = false;
};

const platform::ClassInfo& FakeController::staticClassInfo() {
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<FakeController> b(QStringLiteral("FakeController"), Object::staticClassInfo());
        b.property(QStringLiteral("autoSetupLoopBetweenMarks"), &FakeController::autoSetupLoopBetweenMarks,
                   &FakeController::setAutoSetupLoopBetweenMarks);
        return b.build();
    }();
    return info;
}

// Up-next: over a song of 12 s looping 2 s to 4 s, the up-next mark is played when the loop's pass ends (or,
// without a loop, when the section of the current mark ends), taking the loop along as its kind says.
struct UpNextCase {
    const char* name;
    bool autoLoop;
    bool loopOn;
    double upNext;    // the up-next mark (a position mark, or a loop mark when upNextEnd is given)
    double upNextEnd; // 0: a position mark
    double markAfter; // another position mark after it (0: none)
    std::vector<int> heard;
    bool loopAfter;      // loop on once the jump was heard
    double loopA, loopB; // the loop then
};
class EngineUpNext : public EngineGraphExecution, public ::testing::WithParamInterface<UpNextCase> {};

TEST_P(EngineUpNext, TheJumpAtTheBoundaryTakesTheLoopAlong) {
    const UpNextCase c = GetParam();
    auto controller = std::make_shared<FakeController>();
    controller->setAutoSetupLoopBetweenMarks(c.autoLoop);
    engine->setPlaybackController(controller);
    std::shared_ptr<CVNAudioMark> target, after;
    play(12, [&] {
        target = c.upNextEnd > 0 ? mark(c.upNext, CVNAudioMarkTypeLoop, c.upNextEnd, s)
                                 : mark(c.upNext, CVNAudioMarkTypePosition, {}, s);
        if (c.markAfter > 0)
            after = mark(c.markAfter, CVNAudioMarkTypePosition, {}, s);
        if (c.loopOn) {
            s->setLoopA(2, 4);
            s->setLoopTypeAsEnum(1);
            s->setLoopEnabledAsBool(true);
        }
    });
    engine->setUpNextMark(target);
    settle();
    EXPECT_EQ(engine->upNextMark(), target);
    pullSeconds(double(c.heard.size()) + 0.5);
    const std::vector<int> got = heard();
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + long(std::min(got.size(), c.heard.size()))), c.heard);
    // The clear and the write-back come with later passes of the notifications thread, as a device that goes on
    // playing gives them: on a loaded machine they may still be held back when the pulling ends.
    for (int cycle = 0; cycle < 400 && engine->upNextMark(); ++cycle) {
        rig.pull(rig.driver.blockFrames());
        vtest::runMainLoopFor(std::chrono::milliseconds(1));
    }
    settle();
    EXPECT_FALSE(engine->upNextMark()) << "cleared when the jump is heard";
    EXPECT_EQ(engine->loopEnabled(), c.loopAfter);
    EXPECT_EQ(s->loopEnabledAsBool(), c.loopAfter) << "written back to the song";
    EXPECT_NEAR(engine->loopStart()->time(), c.loopA, 1e-3);
    EXPECT_NEAR(engine->loopEnd()->time(), c.loopB, 1e-3);
    if (c.loopOn) {
        EXPECT_NEAR(s->loopPositionATimeInterval(), c.loopA, 1e-3);
        EXPECT_NEAR(s->loopPositionBTimeInterval(), c.loopB, 1e-3);
    }
    if (c.autoLoop) {
        EXPECT_EQ(engine->loopStartMark(), target);
        EXPECT_EQ(engine->loopEndMark(), c.upNextEnd > 0 ? target : after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineUpNext,
    ::testing::Values(
        // Outside the loop, auto-loop off: the loop goes off.
        UpNextCase{"positionOutside", false, true, 8, 0, 0, {0, 1, 2, 3, 8, 9, 10, 11}, false, 2, 4},
        // Inside the loop: the loop stays.
        UpNextCase{"positionInside", false, true, 3, 0, 0, {0, 1, 2, 3, 3, 2, 3, 2}, true, 2, 4},
        // A loop mark: the loop moves to it.
        UpNextCase{"loopMark", false, true, 6, 8, 0, {0, 1, 2, 3, 6, 7, 6, 7, 6}, true, 6, 8},
        // Auto-loop: the loop runs from the mark to the next one, with both loop marks.
        UpNextCase{"autoLoop", true, true, 6, 0, 9, {0, 1, 2, 3, 6, 7, 8, 6, 7, 8}, true, 6, 9},
        // Auto-loop without a mark after it: to the playback end.
        UpNextCase{"autoLoopToTheEnd", true, true, 9, 0, 0, {0, 1, 2, 3, 9, 10, 11, 9, 10}, true, 9, 12},
        // No loop: the section of the current mark ends at the next mark, here the first one.
        UpNextCase{"noLoop", false, false, 9, 0, 5, {0, 1, 2, 3, 4, 9, 10, 11}, false, 0, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// The processing thread's side, driven directly without a player.
struct EngineInput : EngineFixture {};

// Marks passed while playing are reported when their output actions are executed, that is when heard; a
// rescan reports all three at once, none where there is none.
TEST_F(EngineInput, MarksPassedAreReportedWhenHeard) {
    auto first = mark(1, CVNAudioMarkTypePosition);
    auto loop = mark(2, CVNAudioMarkTypeLoop, 4.0);
    engine->setMild(song);
    engine->setMildMorphcue(true);
    settle();
    const auto is = [](const CVNAudioPlaybackEngine::MarkPtr& m, const std::shared_ptr<CVNAudioMark>& a) {
        return m && m->audioMark() == a;
    };
    // Executes, in order, what the calls since `from` filed, as the player would once their audio is heard.
    const auto hear = [&](uint64_t from) {
        for (uint64_t n = from; n < engine->nextOutputActionNumber(); ++n)
            engine->outputExecuteAction(n);
    };
    uint64_t from = engine->nextOutputActionNumber();
    int64_t next = engine->inputExecuteActionsAtFrame(-1, 1, true);
    EXPECT_EQ(next, frameAt(1));
    EXPECT_EQ(engine->nextOutputActionNumber() - from, 3u) << "the rescan at 0 reports none of each kind";
    hear(from);
    EXPECT_FALSE(engine->currentTimeMark());
    from = engine->nextOutputActionNumber();
    next = engine->inputExecuteActionsAtFrame(next, 1, false);
    EXPECT_EQ(next, frameAt(2));
    EXPECT_FALSE(engine->currentTimeMark()) << "nothing is reported before it is heard";
    hear(from);
    EXPECT_TRUE(is(engine->currentTimeMark(), first));
    EXPECT_TRUE(is(engine->currentNonLoopMark(), first));
    from = engine->nextOutputActionNumber();
    engine->inputExecuteActionsAtFrame(next, 1, false);
    hear(from);
    EXPECT_TRUE(is(engine->currentTimeMark(), loop));
    EXPECT_TRUE(is(engine->morphcueMark(), loop));
    EXPECT_TRUE(is(engine->currentNonLoopMark(), first)) << "a loop mark is not a non-loop mark";
    // A number already passed executes nothing; a later one drops those left behind.
    engine->outputExecuteAction(from);
    EXPECT_TRUE(is(engine->currentTimeMark(), loop));

    // Stopped: the state at 3 s is evaluated and reported at once on the main queue.
    engine->inputExecuteActionsAtFrame(frameAt(3), 0, true);
    EXPECT_TRUE(is(engine->currentTimeMark(), loop));
    engine->inputExecuteActionsAtFrame(frameAt(0.5), 0, true);
    EXPECT_FALSE(engine->currentTimeMark());
    EXPECT_FALSE(engine->currentNonLoopMark());
}

// Stopped, the marks of a place evaluated on another thread reach the main queue later: if the place has been
// evaluated again meanwhile, they are stale and must not replace the newer marks.
TEST_F(EngineInput, AStaleReportFromAnotherThreadLeavesTheNewerMarks) {
    auto first = mark(1, CVNAudioMarkTypePosition);
    engine->setMild(song);
    settle();
    std::thread([&] { engine->inputExecuteActionsAtFrame(frameAt(3), 0, true); }).join();
    engine->inputExecuteActionsAtFrame(frameAt(0.5), 0, true);
    EXPECT_FALSE(engine->currentTimeMark());
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    EXPECT_FALSE(engine->currentTimeMark()) << "the report for 3 s came after the one for 0.5 s";
    // Alone, a report from another thread is applied when it arrives.
    std::thread([&] { engine->inputExecuteActionsAtFrame(frameAt(3), 0, true); }).join();
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    ASSERT_TRUE(engine->currentTimeMark());
    EXPECT_EQ(engine->currentTimeMark()->audioMark(), first);
}

TEST_F(EngineInput, AJumpBackToWhereNothingWasPlayedStopsAndWarnsOnce) {
    song->setLoopA(2, 6);
    song->setLoopTypeAsEnum(1);
    song->setLoopEnabledAsBool(true);
    engine->setMild(song);
    settle();
    int posted = 0;
    QString text;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CVNAudioPlaybackEngine::kInfiniteLoopNotification, {}, {}, [&](const platform::Notification& n) {
            ++posted;
            text = n.userInfo.value(QStringLiteral("warningText")).toString();
        });
    const int64_t B = frameAt(6);
    EXPECT_EQ(engine->inputExecuteActionsAtFrame(-1, 1, true), B) << "the next stop is the loop end";
    EXPECT_EQ(engine->inputExecuteActionsAtFrame(B, 1, false), -1) << "back to the loop start: rescan";
    EXPECT_EQ(engine->inputSkippedBackwardsToFrame(), frameAt(2));
    EXPECT_EQ(engine->inputExecuteActionsAtFrame(B, 1, false), -1);
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(text, QStringLiteral("Infinite loop: Please disable loop mode or remove a Skip Mark."));

    // Reading beyond the frame jumped back to, or a user's seek, ends the suspicion.
    engine->inputReadToFrame(frameAt(3));
    EXPECT_EQ(engine->inputSkippedBackwardsToFrame(), -1);
    EXPECT_EQ(engine->inputExecuteActionsAtFrame(B, 1, false), -1);
    EXPECT_EQ(engine->inputExecuteActionsAtFrame(B, 1, true), -1);
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    EXPECT_EQ(posted, 1);
}

TEST_F(EngineInput, ARampEndsAtItsTargetAndGoesBackInOneHandBack) {
    auto params = CVNPlaybackParams::createInContext(context);
    engine->setTempoPlaybackParams(params);
    auto m = mark(1, CVNAudioMarkTypePosition);
    m->setChangePeriodAsInterval(0.5); // over three slices and more
    change(m, CVNPlaybackParamTypeTempo, 20);
    engine->setMild(song);
    engine->setMildMorphcue(true);
    settle();
    const uint64_t before = engine->handBackCount();
    int64_t next = engine->inputExecuteActionsAtFrame(-1, 1, true);
    std::vector<float> steps;
    for (int i = 0; i < 100 && next != CVNAudioPlaybackSlice::kNoFrame && next < frameAt(3); ++i) {
        next = engine->inputExecuteActionsAtFrame(next, 1, false);
        steps.push_back(engine->audioParameters().paramValue[0].value);
    }
    ASSERT_GE(steps.size(), 3u);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_FLOAT_EQ(steps.back(), 20.0f);
    EXPECT_EQ(engine->handBackCount() - before, 1u) << "the main queue was busy: one hand-back for all";
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    EXPECT_FLOAT_EQ(params->tempoAsFloat(), 20.0f);
}

// Stopped, the song is evaluated at one place and, before the main queue took those values, at another (a song
// restored: first where the player stood, then where the song was left): the values of the last place are the ones
// that hold, also where they are those in force and the first place's are not.
TEST_F(EngineInput, TheLastOfTwoEvaluationsBeforeTheMainQueueRunsGivesTheValues) {
    struct Case {
        const char* name;
        float inForce;
        double first, last;
        float expected;
    };
    const Case cases[] = {
        {"back past the mark, its change in force, first read at the start", -50, 0.0, 2.0, -50},
        {"back before the mark, first read past it", 0, 2.0, 0.5, 0},
        {"neither in force", 10, 0.5, 2.0, -50},
    };
    auto params = CVNPlaybackParams::createInContext(context);
    engine->setTempoPlaybackParams(params);
    auto m = mark(1, CVNAudioMarkTypePosition);
    change(m, CVNPlaybackParamTypeTempo, -50);
    engine->setMild(song);
    engine->setMildMorphcue(true);
    player->setPlayingMode(0);
    settle();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        params->setTempoAsFloatNoRounding(k.inForce);
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
        ASSERT_FLOAT_EQ(engine->currentParameters().paramValue[0].value, k.inForce);
        player->setPlaybackProcessFileFrame(frameAt(k.first));
        engine->updateIfNotPlaying();
        player->setPlaybackProcessFileFrame(frameAt(k.last));
        engine->updateIfNotPlaying();
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
        EXPECT_FLOAT_EQ(params->tempoAsFloat(), k.expected);
    }
}

// Output actions run by number when heard: a later number drops those left behind, a number passed runs nothing.
TEST_F(EngineInput, OutputActionsRunByNumberAndThoseLeftBehindAreDropped) {
    std::vector<int64_t> ran;
    const uint64_t first = engine->nextOutputActionNumber();
    for (int64_t frame : {100, 200, 300})
        engine->excuteBlock([&ran](int64_t f) { ran.push_back(f); }, frame);
    engine->outputExecuteAction(first + 1);
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    EXPECT_EQ(ran, (std::vector<int64_t>{200})) << "the first was left behind";
    engine->outputExecuteAction(first + 2);
    engine->outputExecuteAction(first + 1);
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    EXPECT_EQ(ran, (std::vector<int64_t>{200, 300}));
}

// The current mark is the loop mark while the loop is on and the time mark lies inside the loop mark's loop.
struct CurrentMarkCase {
    double timeMark;
    bool loopOn;
    bool isLoopMark; // the current mark is the loop mark
};
class EngineCurrentMark : public EngineFixture, public ::testing::WithParamInterface<CurrentMarkCase> {};

TEST_P(EngineCurrentMark, IsTheLoopMarkInsideTheLoop) {
    const CurrentMarkCase c = GetParam();
    auto loop = mark(10, CVNAudioMarkTypeLoop, 20.0);
    auto timeMark = mark(c.timeMark, CVNAudioMarkTypePosition);
    song->setLoopA(10, 20);
    song->setLoopTypeAsEnum(1);
    song->setLoopEnabledAsBool(true);
    engine->setMild(song);
    settle();
    ASSERT_TRUE(engine->currentLoopMark());
    EXPECT_EQ(engine->currentLoopMark()->audioMark(), loop);
    const auto find = [&](const std::shared_ptr<CVNAudioMark>& m) {
        for (const auto& e : engine->marksSnapshot())
            if (e->audioMark() == m)
                return e;
        return CVNAudioPlaybackEngine::MarkPtr();
    };
    engine->setCurrentTimeMark(find(timeMark));
    engine->setLoopEnabled(c.loopOn);
    ASSERT_TRUE(engine->currentMark());
    EXPECT_EQ(engine->currentMark()->audioMark(), c.isLoopMark ? loop : timeMark);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineCurrentMark,
                         ::testing::Values(CurrentMarkCase{12, true, true}, CurrentMarkCase{12, false, false},
                                           CurrentMarkCase{9.95, true, true}, CurrentMarkCase{19.95, true, false},
                                           CurrentMarkCase{25, true, false}));

// A loop mark matching the loop points is found near the loop start, also in the slice before it.
class EngineCurrentLoopMark : public EngineFixture, public ::testing::WithParamInterface<double> {};

TEST_P(EngineCurrentLoopMark, IsFoundNearTheLoopStart) {
    const double start = GetParam();
    auto loop = mark(start, CVNAudioMarkTypeLoop, 4.0);
    song->setLoopA(start, 4);
    engine->setMild(song);
    settle();
    ASSERT_TRUE(engine->currentLoopMark());
    EXPECT_EQ(engine->currentLoopMark()->audioMark(), loop);
}

INSTANTIATE_TEST_SUITE_P(Starts, EngineCurrentLoopMark, ::testing::Values(0.05, 0.15, 2.0));

// The trainer's last counters heard: the end is reached and the controller switches the trainer off.
TEST_F(EngineInput, TheTrainersLastCountersSwitchItOffThroughTheController) {
    auto controller = std::make_shared<FakeController>();
    engine->setPlaybackController(controller);
    engine->setMild(song);
    settle();
    const uint64_t n = engine->nextOutputActionNumber();
    engine->outputAddAction(CVNAudioPlaybackAction::notifyLoopTrainerLoopsRemaining(2, 1));
    engine->outputAddAction(CVNAudioPlaybackAction::notifyLoopTrainerLoopsRemaining(0, 0));
    engine->setLoopTrainerStepRepeats(2);
    engine->outputExecuteAction(n);
    EXPECT_EQ(engine->loopTrainerRepetitionsRemaining(), 3);
    EXPECT_FALSE(engine->loopTrainerEndReached());
    engine->outputExecuteAction(n + 1);
    EXPECT_TRUE(engine->loopTrainerEndReached());
    EXPECT_EQ(controller->trainerSwitchedOff, 1);
}

TEST_F(EngineInput, TrainerWithoutStagesStaysOff) {
    auto tempo = CVNPlaybackParams::createInContext(context);
    engine->setTempoPlaybackParams(tempo);
    engine->setMild(song);
    settle();
    engine->setLoopTrainerStepRepeats(2);
    engine->setLoopTrainerTempoEnabled(true);
    engine->setLoopTrainerEndTempo(0);
    engine->setLoopTrainerTempoIncrementAmount(10);
    engine->setLoopTrainerEnabled(true);
    EXPECT_FALSE(engine->loopTrainerEnabled());
    EXPECT_FLOAT_EQ(tempo->tempoAsFloat(), 0.0f);
}

// Every key the engine announces by hand carries its value: observers asking for the new value (the controller's
// current mark, the loop status's trainer counters) read it from the announcement.
TEST_F(EngineInput, ObservedMarksAndTrainerKeysCarryTheirValues) {
    auto controller = std::make_shared<FakeController>();
    engine->setPlaybackController(controller);
    auto position = mark(1, CVNAudioMarkTypePosition);
    auto loop = mark(2, CVNAudioMarkTypeLoop, 4.0);
    song->setLoopA(2, 4);
    song->setLoopTypeAsEnum(1);
    song->setLoopEnabledAsBool(true);
    const QStringList keys{"currentMark",
                           "currentTimeMark",
                           "morphcueMark",
                           "currentNonLoopMark",
                           "currentLoopMark",
                           "loopTrainerEnabled",
                           "loopTrainerNumLoopsRemaining",
                           "loopTrainerStepRepetitionsRemaining",
                           "loopTrainerRepetitionsRemaining",
                           "loopTrainerEndReached"};
    auto observer = std::make_shared<vtest::RecordingObserver>();
    for (const QString& key : keys)
        engine->addObserver(observer, key, platform::KeyValueObservingOptionNew, nullptr);
    engine->setMild(song);
    settle();
    const auto find = [&](const std::shared_ptr<CVNAudioMark>& m) {
        for (const auto& e : engine->marksSnapshot())
            if (e->audioMark() == m)
                return e;
        return CVNAudioPlaybackEngine::MarkPtr();
    };
    engine->setCurrentTimeMark(find(loop));
    engine->setMorphcueMark(find(loop));
    engine->setCurrentNonLoopMark(find(position));
    engine->setLoopTrainerNumLoops(2);
    engine->setLoopTrainerStepRepeats(3);
    engine->setLoopTrainerEnabled(true);
    const uint64_t n = engine->nextOutputActionNumber();
    engine->outputAddAction(CVNAudioPlaybackAction::notifyLoopTrainerLoopsRemaining(0, 0));
    engine->outputExecuteAction(n);

    std::map<QString, std::vector<QVariant>> told;
    for (const auto& r : observer->taken())
        told[r.keyPath].push_back(r.change.newValue);
    for (const QString& key : keys)
        engine->removeObserver(observer.get(), key);
    const auto markIn = [](const QVariant& v) {
        return platform::isNilOrNull(v)
                   ? CVNAudioPlaybackEngine::MarkPtr()
                   : std::dynamic_pointer_cast<CVNAudioPlaybackMark>(v.value<platform::ObjectPtr>());
    };
    const std::vector<std::pair<const char*, std::shared_ptr<CVNAudioMark>>> marks{{"currentMark", loop},
                                                                                   {"currentTimeMark", loop},
                                                                                   {"morphcueMark", loop},
                                                                                   {"currentNonLoopMark", position},
                                                                                   {"currentLoopMark", loop}};
    for (const auto& [key, want] : marks) {
        SCOPED_TRACE(key);
        ASSERT_FALSE(told[key].empty());
        const auto got = markIn(told[key].back());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->audioMark(), want);
    }
    ASSERT_FALSE(told["loopTrainerEnabled"].empty());
    EXPECT_EQ(told["loopTrainerEnabled"].front(), QVariant(true));
    for (const char* key : {"loopTrainerNumLoopsRemaining", "loopTrainerStepRepetitionsRemaining"}) {
        SCOPED_TRACE(key);
        ASSERT_GE(told[key].size(), 2u) << "the trainer's start and its last pass";
        EXPECT_EQ(told[key].front().toLongLong(), QString(key).contains("Step") ? 3 : 2);
        EXPECT_EQ(told[key].back().toLongLong(), 0);
    }
    ASSERT_FALSE(told["loopTrainerEndReached"].empty());
    EXPECT_EQ(told["loopTrainerEndReached"].back(), QVariant(true));
}

// A ramp's last step reaches its target however the ramp lies in its slices and however the engine comes to
// it: played step by step, or passed in one rescan (stopped evaluation, a seek, a loop wrap).
struct RampCase {
    const char* name;
    double period;    // seconds from the mark at 1 s
    double markAfter; // another mark just before the ramp's end, in the end step's slice (0: none)
};
class EngineRamp : public EngineFixture, public ::testing::WithParamInterface<RampCase> {};

TEST_P(EngineRamp, TheLastStepReachesTheTarget) {
    const RampCase c = GetParam();
    auto params = CVNPlaybackParams::createInContext(context);
    engine->setTempoPlaybackParams(params);
    auto m = mark(1, CVNAudioMarkTypePosition);
    m->setChangePeriodAsInterval(c.period);
    change(m, CVNPlaybackParamTypeTempo, 20);
    if (c.markAfter > 0)
        mark(c.markAfter, CVNAudioMarkTypePosition);
    engine->setMild(song);
    engine->setMildMorphcue(true);
    settle();
    const auto tempo = [&] { return engine->audioParameters().paramValue[0].value.load(); };
    // Played: one call per action frame.
    int64_t next = engine->inputExecuteActionsAtFrame(-1, 1, true);
    for (int i = 0; i < 100 && next != CVNAudioPlaybackSlice::kNoFrame && next < frameAt(3); ++i)
        next = engine->inputExecuteActionsAtFrame(next, 1, false);
    EXPECT_FLOAT_EQ(tempo(), 20.0f) << "played";
    // Stopped at 3 s, and a rescan while playing from a seek to 3 s.
    engine->inputExecuteActionsAtFrame(frameAt(3), 0, true);
    EXPECT_FLOAT_EQ(tempo(), 20.0f) << "stopped";
    engine->inputExecuteActionsAtFrame(-1, 1, true);
    engine->inputExecuteActionsAtFrame(frameAt(3), 1, true);
    EXPECT_FLOAT_EQ(tempo(), 20.0f) << "rescan";
    // A ramp over several slices stands between its ends halfway; one within a slice steps at its end alone.
    engine->inputExecuteActionsAtFrame(frameAt(1 + c.period / 2), 0, true);
    if (c.period > 0.2) {
        EXPECT_GT(tempo(), 0.0f);
        EXPECT_LT(tempo(), 20.0f);
    } else {
        EXPECT_FLOAT_EQ(tempo(), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ramps, EngineRamp,
    ::testing::Values(RampCase{"inOneSlice", 0.1, 0}, RampCase{"acrossSlices", 0.5, 0},
                      // the end step (at 66150) is not the first action of its slice (65536 to 73727)
                      RampCase{"endNotFirstInItsSlice", 0.5, 1.49}, RampCase{"inOneSliceAfterAMark", 0.1, 1.09}),
    [](const auto& info) { return std::string(info.param.name); });

// An unasked seek (a user's seek or scrub step) reaches the engine on the processing thread while a new up-next
// mark waits for its plan: the thread neither locks nor allocates for the plan, and the main thread, woken,
// makes it.
TEST_F(EngineInput, AnUnaskedSeekWhileUpNextWaitsLeavesThePlanToTheMainThread) {
    mark(2, CVNAudioMarkTypePosition);
    auto upNext = mark(5, CVNAudioMarkTypePosition);
    engine->setMild(song);
    settle();
    engine->inputExecuteActionsAtFrame(-1, 1, true);
    engine->setUpNextMark(upNext); // the plan is made by a reset, due in half a second
    ASSERT_FALSE(engine->upNextLocation());

    vtest::RealTimeCounts counts;
    int64_t answer = 0;
    std::thread([&] {
        vtest::excludeMutexFromRealTimeCounts(engine->sliceMutexHandle());
        vtest::excludeMutexFromRealTimeCounts(engine->outputMutexHandle());
        vtest::beginRealTimeCheck();
        answer = engine->inputSeekedToFrame(frameAt(1));
        counts = vtest::endRealTimeCheck();
        vtest::includeMutexInRealTimeCounts(engine->outputMutexHandle());
        vtest::includeMutexInRealTimeCounts(engine->sliceMutexHandle());
    }).join();
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return engine->upNextLocation() != nullptr; }));
    EXPECT_EQ(engine->upNextLocation()->frame(), frameAt(2)) << "the jump comes at the next mark";
    EXPECT_EQ(engine->inputExecuteActionsAtFrame(frameAt(1), 1, true), frameAt(2));
    settle();
}

} // namespace

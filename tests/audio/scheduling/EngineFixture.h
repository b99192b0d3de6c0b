/*
 * Drives a CVNAudioPlaybackEngine without a real player and reads back what it scheduled. A test
 * puts marks on the fixture's song, binds that song itself (SetUp hands the engine only the
 * player), lets the deferred work finish and compares the schedule as plain frame and type pairs.
 * FakePlayer publishes its values under property names, so the engine can look them up by key.
 * Part of the engine's work runs on a worker queue that outlives one fixture, so results are read
 * after settle(), and TearDown empties that queue before the engine and the store go.
 */
#pragma once

// A song with marks in a store of the current model, an engine bound to it, and a stand-in for the player's
// observable side (frame rate, export range, playing mode and position).

#include "audio/PlayerFixtures.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNAudioMark.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "model/ModelFixture.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/TestSupport.h"

#include <QFile>

#include <chrono>
#include <cmath>
#include <functional>

namespace vtest::engine {

constexpr double kRate = 44100.0;

// Goes through the model's own conversion instead of multiplying here, so expected frames are
// rounded by the same rule as the locations they are compared with.
inline int64_t frameAt(double seconds, double rate = kRate) {
    return CVNAudioFileLocation::frameForTime(seconds, rate);
}

using vtest::player::sine;
using vtest::player::writeWav;

// What the engine reads of the player, as observable keys.
class FakePlayer : public platform::Object {
    VELLORA_OBJECT(FakePlayer)

public:
    double framesPerSecond() const { return m_framesPerSecond; }
    // The key given to setValueNotifying has to be spelled as it is in staticClassInfo(), or an
    // observer of the registered property misses the change.
    void setFramesPerSecond(double v) { setValueNotifying(m_framesPerSecond, v, QStringLiteral("framesPerSecond")); }
    bool exportLoop() const { return m_exportLoop; }
    void setExportLoop(bool v) { setValueNotifying(m_exportLoop, v, QStringLiteral("exportLoop")); }
    double exportStartTime() const { return m_exportStartTime; }
    void setExportStartTime(double v) { setValueNotifying(m_exportStartTime, v, QStringLiteral("exportStartTime")); }
    double exportEndTime() const { return m_exportEndTime; }
    void setExportEndTime(double v) { setValueNotifying(m_exportEndTime, v, QStringLiteral("exportEndTime")); }
    bool exportFileSkipParts() const { return m_exportFileSkipParts; }
    // A plain assignment, as in the two setters below: no observer is told, so the new value
    // counts only from the next time somebody reads it.
    void setExportFileSkipParts(bool v) { m_exportFileSkipParts = v; }
    int playingMode() const { return m_playingMode; }
    void setPlayingMode(int v) { m_playingMode = v; }
    qlonglong playbackProcessFileFrame() const { return m_frame; }
    void setPlaybackProcessFileFrame(qlonglong v) { m_frame = v; }

private:
    // Starts at kRate so that frameAt() with its default rate agrees with the player until a test
    // changes one of them.
    double m_framesPerSecond = kRate;
    bool m_exportLoop = false;
    double m_exportStartTime = 0;
    double m_exportEndTime = 0;
    bool m_exportFileSkipParts = false;
    int m_playingMode = 1;
    qlonglong m_frame = 0;
};

// The description is built once, on the first call, and shared by later ones. It is inline because
// several test sources may include this header.
inline const platform::ClassInfo& FakePlayer::staticClassInfo() {
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<FakePlayer> b(QStringLiteral("FakePlayer"), Object::staticClassInfo());
        b.property(QStringLiteral("framesPerSecond"), &FakePlayer::framesPerSecond, &FakePlayer::setFramesPerSecond)
            .property(QStringLiteral("exportLoop"), &FakePlayer::exportLoop, &FakePlayer::setExportLoop)
            .property(QStringLiteral("exportStartTime"), &FakePlayer::exportStartTime, &FakePlayer::setExportStartTime)
            .property(QStringLiteral("exportEndTime"), &FakePlayer::exportEndTime, &FakePlayer::setExportEndTime)
            .property(QStringLiteral("exportFileSkipParts"), &FakePlayer::exportFileSkipParts,
                      &FakePlayer::setExportFileSkipParts)
            .property(QStringLiteral("playingMode"), &FakePlayer::playingMode, &FakePlayer::setPlayingMode)
            .property(QStringLiteral("playbackProcessFileFrame"), &FakePlayer::playbackProcessFileFrame,
                      &FakePlayer::setPlaybackProcessFileFrame);
        return b.build();
    }();
    return info;
}

struct EngineFixture : ModelFixture {
    std::shared_ptr<CVNMediaItemLocalData> song;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    CVNAudioPlaybackEngine::Ptr engine = CVNAudioPlaybackEngine::init();

    void SetUp() override {
        ModelFixture::SetUp();
        song = newSong(180);
        engine->setAudioPlayer(player);
    }
    void TearDown() override {
        // Detaching comes first, so that whatever it queues is still covered by the drain below.
        // The engine is released while the model context is still there, and the store goes last.
        engine->setMild(nullptr);
        drainWorker();
        engine.reset();
        ModelFixture::TearDown();
    }

    // The playable range covers the whole song: the one made in SetUp runs from 0 to 180 seconds.
    std::shared_ptr<CVNMediaItemLocalData> newSong(double duration) {
        auto s = CVNMediaItemLocalData::createInContext(context);
        s->setPlaybackDurationAsInterval(duration);
        s->setPlaybackEndTime(duration);
        s->setPlaybackStartTime(0.0);
        return s;
    }
    // Without an owner the mark goes to the fixture's song. An invalid loopTime leaves the loop
    // time unset, which differs from passing 0.
    std::shared_ptr<CVNAudioMark> mark(double time, int type, QVariant loopTime = {},
                                       const std::shared_ptr<CVNMediaItemLocalData>& owner = {}) {
        auto m = CVNAudioMark::createInContext(context);
        m->setType(type);
        m->setTimeAsInterval(time);
        if (loopTime.isValid())
            m->setLoopTime(loopTime);
        // The mark joins its song last, when its type and times are already in place.
        m->setValueForKey(recordValue(owner ? owner : song), QStringLiteral("mediaItemLocalData"));
        return m;
    }
    // Gives the mark's change parameter set a value for the type and sets its change (and incremental) flag.
    static void change(const std::shared_ptr<CVNAudioMark>& m, int type, double value, bool incremental = false) {
        m->changePlaybackParams()->setValue(value, type);
        // One bit stands for one parameter type and is or-ed in, so calls for several types add
        // up. A later call with incremental false does not clear an incremental bit set before.
        const uint32_t bit = CVNPlaybackParams::flagForPlaybackParamType(type);
        m->setChangeFlagsAsBits(m->changeFlagsAsBits() | bit);
        if (incremental)
            m->setChangeIncrementalAsBits(m->changeIncrementalAsBits() | bit);
    }

    // Lets queued refreshes, timers and worker rebuilds run.
    static void drainWorker() {
        // Shared with the queued block, because the wait below can run out before the block does,
        // and the block must still have a live flag to write to.
        auto done = std::make_shared<std::atomic<bool>>(false);
        CVNAudioPlaybackEngine::workerQueue()->async([done] { *done = true; });
        vtest::runMainLoopUntil([&] { return done->load(); });
        // One more turn of the main loop delivers what the worker posted back to it.
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
    }
    // Runs the main loop until the engine has no pending timer and the worker is idle.
    void settle() {
        // This first turn lets queued refreshes start their timers; without it hasPendingUpdate()
        // could be false merely because nothing had begun yet.
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
        vtest::runMainLoopUntil([&] { return !engine->hasPendingUpdate(); }, std::chrono::seconds(5));
        drainWorker();
    }

    // The schedule's actions as (frame, type) in slice order.
    std::vector<std::pair<int64_t, int32_t>> scheduled() {
        std::vector<std::pair<int64_t, int32_t>> out;
        for (const auto& slice : engine->slicesSnapshot())
            for (const auto& a : slice->actionsSorted())
                out.emplace_back(a->frame(), a->type());
        return out;
    }
    // Marks are compared by identity, not by time or type, so two equal marks stay apart. Actions
    // that carry no mark are passed over.
    std::vector<CVNAudioPlaybackAction::Ptr> actionsOfMark(const std::shared_ptr<CVNAudioMark>& m, int32_t type) {
        std::vector<CVNAudioPlaybackAction::Ptr> out;
        for (const auto& slice : engine->slicesSnapshot())
            for (const auto& a : slice->actionsSorted())
                if (a->mark() && a->mark()->audioMark() == m && a->type() == type)
                    out.push_back(a);
        return out;
    }
};

} // namespace vtest::engine

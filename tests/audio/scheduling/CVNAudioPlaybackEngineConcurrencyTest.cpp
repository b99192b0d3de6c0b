#include "EngineFixture.h"

#include "audio/PlayerFixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace vtest::engine;

namespace {

// The real player plays a song through the engine (its processing thread asks the engine for every action
// frame, and the engine ends the song) while the main queue moves marks, changes the values in force and the
// Morphcue start values, and asks for immediate and deferred rebuilds on the worker queue. Nothing deadlocks,
// the engine ends the song where the schedule says, and ThreadSanitizer sees no race.
struct EngineConcurrency : EngineFixture {
    QTemporaryDir dir;

    QString tone(double frequency, double seconds) {
        const QString path = dir.filePath(QStringLiteral("tone.wav"));
        return writeWav(path, seconds, [frequency](int64_t i) { return sine(frequency, i); }) ? path : QString();
    }
};

TEST_F(EngineConcurrency, PlayerAndMainQueueBusyWhileTheScheduleIsRebuilt) {
    const double seconds = 4.0;
    const QString file = tone(440, seconds);
    auto s = newSong(seconds);
    std::vector<std::shared_ptr<CVNAudioMark>> marks;
    for (int i = 0; i < 12; ++i) {
        auto m = mark(0.2 + i * 0.3, i % 4 == 3 ? CVNAudioMarkTypeSkip : CVNAudioMarkTypePosition, {}, s);
        if (i % 2 == 0) {
            m->setChangePeriodAsInterval(0.5);
            change(m, CVNPlaybackParamTypeTempo, 5);
        }
        marks.push_back(m);
    }
    s->setPlaybackEndTime(seconds - 1.0); // the engine ends the song before its file does

    vtest::player::Rig rig;
    engine->setAudioPlayer(rig.player);
    engine->setMild(s);
    engine->setMildMorphcue(true);
    auto params = CVNPlaybackParams::createInContext(context);
    engine->setTempoPlaybackParams(params);
    rig.player->setEngine(engine);
    ASSERT_TRUE(rig.openAndPlay(file));

    // The device pulls one block per round of the main queue, so that the two stay busy together however
    // fast either runs.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread device([&] {
        while (!stop.load()) {
            const int seen = rounds.load();
            rig.pull(rig.driver.blockFrames());
            if (rig.player->status() == CVNAudioPlayerStatusAtEnd)
                break;
            while (rounds.load() == seen && !stop.load())
                std::this_thread::yield();
        }
    });

    // The engine has done its part once the player plays out to the end it inserted.
    const auto endedByTheEngine = [&] {
        const int status = rig.player->status();
        return status == CVNAudioPlayerStatusPlayingToEnd || status == CVNAudioPlayerStatusAtEnd;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int round = 0;
    while (!endedByTheEngine() && std::chrono::steady_clock::now() < deadline) {
        auto& m = marks[size_t(round) % marks.size()];
        m->setTimeAsInterval(0.2 + (round % 9) * 0.25);
        params->setValue(round % 20, CVNPlaybackParamTypeTempo);
        s->morphcueParams()->setValue(-(round % 10), CVNPlaybackParamTypeTempo);
        if (round % 5 == 0)
            engine->updateNow();
        if (round % 7 == 0)
            CVNAudioPlaybackEngine::workerQueue()->async([e = std::weak_ptr(engine)] {
                if (auto engine = e.lock())
                    engine->updateNow();
            });
        vtest::runMainLoopFor(std::chrono::milliseconds(5));
        rounds = ++round;
    }
    stop = true;
    device.join();
    EXPECT_TRUE(endedByTheEngine()) << rig.player->status() << " after " << round << " rounds";
    EXPECT_GT(round, 5);
    rig.player->stop();
    rig.player->setEngine(nullptr);
    settle();
}

} // namespace

// Loop A/B on a current song of a real store: the writes and their mirrors, the loop commands and their limits,
// the adjacent mark times, and the auto loop between marks with its alert.

#include "PlaybackFixture.h"

#include "model/CVNAudioMark.h"
#include "store/CVNMediaController.h"
#include "store/CVNStoreServices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vtest::playback;

namespace {

constexpr double kTolerance = 1e-6;

} // namespace

struct AudioPlaybackControllerLoop : PlaybackFixture {
    SongPtr song;

    // A current song of the given length, its range 0 … seconds, its loop over the whole range.
    AudioPlaybackController& withSong(double seconds = 20.0) {
        auto& c = make();
        song = addSong(QStringLiteral("Loop"), seconds);
        cvnPerformBlockAndWait(song, [&] {
            song->setPlaybackStartTime(0.0);
            song->setPlaybackEndTime(seconds);
            song->setLoopA(0.0, seconds);
        });
        c.setCurrentItemLocalData(song);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] {
            return c.currentItemLocalData() == song && std::fabs(c.playbackEndTime() - seconds) < kTolerance &&
                   std::fabs(c.loopPositionB() - seconds) < kTolerance;
        }));
        drainMain();
        return c;
    }
    // Sets the record's loop and waits for the controller to mirror it.
    void loop(double a, double b) {
        cvnPerformBlockAndWait(song, [&] { song->setLoopA(a, b); });
        ASSERT_TRUE(waitLoop(a, b)) << a << " … " << b;
    }
    bool waitLoop(double a, double b) {
        return vtest::runMainLoopUntil([&] {
            return std::fabs(apc->loopPositionA() - a) < kTolerance && std::fabs(apc->loopPositionB() - b) < kTolerance;
        });
    }
    double recordA() {
        double a = 0;
        cvnPerformBlockAndWait(song, [&] { a = song->loopPositionATimeInterval(); });
        return a;
    }
    double recordB() {
        double b = 0;
        cvnPerformBlockAndWait(song, [&] { b = song->loopPositionBTimeInterval(); });
        return b;
    }
};

TEST_F(AudioPlaybackControllerLoop, WritesReachTheRecordAndComeBackAsMirrors) {
    auto& c = withSong(20.0);
    struct Row {
        const char* name;
        std::function<void()> write;
        std::function<bool()> mirrored;
    };
    const Row rows[] = {
        {"A", [&] { c.setLoopPositionA(3.0); }, [&] { return std::fabs(c.loopPositionA() - 3.0) < kTolerance; }},
        {"B", [&] { c.setLoopPositionB(9.0); }, [&] { return std::fabs(c.loopPositionB() - 9.0) < kTolerance; }},
        {"A below the minimum", [&] { c.setLoopPositionA(-4.0); }, [&] { return c.loopPositionA() == 0.0; }},
        {"B above the maximum", [&] { c.setLoopPositionB(35.0); },
         [&] { return std::fabs(c.loopPositionB() - 20.0) < kTolerance; }},
        {"enabled", [&] { c.setLoopEnabled(true); }, [&] { return c.loopEnabled(); }},
        {"type", [&] { c.setLoopType(2); }, [&] { return c.loopType() == 2; }},
        {"delay type", [&] { c.setLoopDelayType(2); }, [&] { return c.loopDelayType() == 2; }},
        {"delay seconds", [&] { c.setLoopDelaySeconds(1.5); },
         [&] { return std::fabs(c.loopDelaySeconds() - 1.5) < kTolerance; }},
        {"range end", [&] { c.setPlaybackEndTime(15.0); },
         [&] { return std::fabs(c.playbackEndTime() - 15.0) < kTolerance; }},
        {"range start", [&] { c.setPlaybackStartTime(2.0); },
         [&] { return std::fabs(c.playbackStartTime() - 2.0) < kTolerance; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.write();
        EXPECT_TRUE(vtest::runMainLoopUntil(row.mirrored));
    }
    EXPECT_NEAR(c.loopPositionAMinimum(), 2.0, kTolerance) << "the limits follow the range";
    EXPECT_NEAR(c.loopPositionBMaximum(), 15.0, kTolerance);
}

// A song that comes back with Morphcue on, standing where a mark's tempo change is in force: the controller made
// afresh (as at a start) gives it the tempo the marks before its place give, before and once it plays.

#include "PlaybackFixture.h"

#include "model/CVNAudioMark.h"

#include <gtest/gtest.h>

using namespace vtest::playback;

struct AudioPlaybackControllerMorphcueRestore : PlaybackFixture {};

TEST_F(AudioPlaybackControllerMorphcueRestore, ASongBackPastAMorphcueMarkPlaysAtTheMarksTempo) {
    struct Case {
        const char* name;
        double standing;  // the place the song was left at
        float tempoThere; // the tempo the marks before it give
    };
    const Case cases[] = {
        {"before the first mark: its own tempo", 0.5, 0.0f},
        {"past the first mark: its change", 1.8, -50.0f},
        {"past the second mark: the second's change", 3.2, 30.0f},
    };
    const SongPtr song = addSong(QStringLiteral("Restored"), 12.0);
    ASSERT_TRUE(song);
    for (const std::pair<double, double> place : {std::pair{1.0, -50.0}, std::pair{3.0, 30.0}}) {
        const auto mark = controller->addAudioMarkToMediaItemLocalData(song, place.first, QVariant());
        ASSERT_TRUE(mark);
        cvnPerformBlockAndWait(song, [&] {
            mark->changePlaybackParams()->setValue(place.second, CVNPlaybackParamTypeTempo);
            mark->setChangeFlagsAsBits(CVNPlaybackParamFlagTempo);
        });
    }
    cvnPerformBlockAndWait(song, [&] { song->setMorphcue(true); });
    saveSync();

    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new controller, as at a start, with the song current again (the last one saves its place as it goes).
        if (apc) {
            apc->tearDown();
            apc.reset();
            drainMain();
        }
        cvnPerformBlockAndWait(song, [&] { song->setValueForKey(k.standing, QStringLiteral("lastPlayedPosition")); });
        auto& c = make();
        c.setCurrentItemLocalData(song);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            return c.currentItemLocalData() == song && player()->fileLengthInFrames() > 0 && c.morphcue() &&
                   std::fabs(c.mediaItemCurrentPosition() - k.standing) < 1e-3;
        })) << c.mediaItemCurrentPosition();
        // Standing there, the tempo in force is the marks'; played from there, it is what is heard.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.outputTempoChange() == k.tempoThere; }))
            << "in force " << c.outputTempoChange() << " at " << c.mediaItemCurrentPosition();
        c.play();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] {
            return c.isPlaying() && player()->outputTempoChange() == k.tempoThere;
        })) << "heard "
            << player()->outputTempoChange() << " at " << c.mediaItemCurrentPosition();
        c.stop();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !c.isPlaying(); }));
        drainMain();
    }
}

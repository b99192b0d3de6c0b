// A song that comes back with Morphcue on, standing where a mark's tempo change is in force: the controller made
// afresh (as at a start) gives it the tempo the marks before its place give, before and once it plays; and what
// tells the window of Morphcue.

#include "PlaybackFixture.h"

#include "model/CVNAudioMark.h"
#include "utilities/CVNKVOManager.h"

#include <functional>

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

// The window tells of Morphcue only when the musician's command changes it: the switch itself, and the trainer
// that takes it off; a song chosen with Morphcue on, or a command that changes nothing, tells nothing.
TEST_F(AudioPlaybackControllerMorphcueRestore, OnlyTheMusiciansCommandsAnnounceMorphcue) {
    const SongPtr plain = addSong(QStringLiteral("Plain"), 8.0);
    const SongPtr morphing = addSong(QStringLiteral("Morphing"), 8.0);
    ASSERT_TRUE(plain && morphing);
    cvnPerformBlockAndWait(morphing, [&] { morphing->setMorphcue(true); });
    auto& c = make();
    int announced = 0;
    auto listener = std::make_shared<platform::Object>();
    CVNKVOManager kvos;
    kvos.addKvoWithObject(apc, listener, QStringLiteral("morphcueAnnouncement"), 0,
                          [&](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                              const platform::KeyValueChange&) { ++announced; });
    const auto choose = [&](const SongPtr& song) {
        c.setCurrentItemLocalData(song);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.currentItemLocalData() == song; }));
        drainMain();
    };

    struct Step {
        const char* name;
        std::function<void()> run;
        bool morphcue;
        int announced;
    };
    const Step steps[] = {
        {"a song chosen with Morphcue on", [&] { choose(morphing); }, true, 0},
        {"the trainer switched on takes it off", [&] { c.setLoopTrainerEnabled(true); }, false, 1},
        {"the switch while the trainer runs", [&] { c.setMorphcue(true); }, true, 2},
        {"the switch again to what it is", [&] { c.setMorphcue(true); }, true, 2},
        {"another song, without it", [&] { choose(plain); }, false, 2},
        {"and back", [&] { choose(morphing); }, true, 2},
        {"switched off", [&] { c.setMorphcue(false); }, false, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        drainMain();
        EXPECT_EQ(c.morphcue(), step.morphcue);
        EXPECT_EQ(announced, step.announced);
    }
}

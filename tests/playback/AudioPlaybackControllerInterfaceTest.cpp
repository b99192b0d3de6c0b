/*
 * Checks what the controller offers to a user interface: button states and labels, fade and delay
 * settings, output values set by key, and the now-playing description. The tests set the player's
 * status, the config record or the bound set directly and read what the controller derives from
 * it. Changes that travel through the record need the main queue to run before the controller's
 * copies show them.
 */
#include "PlaybackFixture.h"

#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNINowPlayingInfoCenter.h"
#include "utilities/CVNKVOManager.h"

#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

// What a row feeds in besides the player's status and fade. The rows fill it by position, and a
// member left out stays false.
struct Inputs {
    bool fadeIn = false, fadeOut = false, repeat = false, delayed = false, countdown = false;
};

// States and labels are checked apart because one state can have two labels: delay state 1 reads
// "Play", but "Play (No Fade-In)" when the fade-in is on.
struct ButtonRow {
    const char* name;
    int status;
    int fade;
    Inputs in;
    int play, fadeState, delayPlay;
    const char *playLabel, *fadeLabel, *delayLabel;
};

// In order: a state set to the one it has keeps its label, so each row's labels follow from the row before.
const ButtonRow kButtons[] = {
    {"playing, fade-out on", 4, 0, {false, true}, 8, 1, 7, "Pause (Fade-Out)", "Fade-Out", "Pause (No Fade-Out)"},
    {"playing to a stop, fading in, fade-out and repeat", 6, 2, {false, true, true}, 7, 1, 7, "Pause", "Fade-Out",
     "Pause (No Fade-Out)"},
    {"fading out", 8, 1, {false, true}, 9, 2, 7, "Pause", "Fade-In", "Pause (No Fade-Out)"},
    {"playing with an unknown fade", 4, 5, {}, 0, 0, 7, "Play", "Fade-Out", "Pause (No Fade-Out)"},
    {"countdown, repeat", 5, 0, {false, false, true, false, true}, 3, 2, 1, "Play from Point", "Fade-In", "Play"},
    {"countdown", 10, 0, {false, false, false, false, true}, 1, 2, 1, "Play", "Fade-In", "Play"},
    {"repeat, delayed", 3, 0, {false, false, true, true}, 4, 2, 5, "Play from Point (Delayed)", "Fade-In",
     "Delayed Play"},
    {"countdown, fade-in", 5, 0, {true, false, false, false, true}, 2, 2, 1, "Play (Fade-In)", "Fade-In",
     "Play (No Fade-In)"},
    {"repeat", 9, 0, {false, false, true}, 3, 2, 5, "Play from Point", "Fade-In", "Delayed Play"},
    {"paused, delayed, fade-in", 5, 0, {true, false, false, true}, 6, 2, 6, "Play (Delayed, Fade-In)", "Fade-In",
     "Delayed Play (Fade-In)"},
    {"paused, delayed", 7, 0, {false, false, false, true}, 5, 2, 5, "Play (Delayed)", "Fade-In", "Delayed Play"},
    {"stopped, fade-in", 10, 0, {true}, 2, 2, 6, "Play (Fade-In)", "Fade-In", "Delayed Play (Fade-In)"},
    {"ready", 3, 0, {}, 1, 2, 5, "Play", "Fade-In", "Delayed Play"},
    {"open failed", 2, 0, {true, true, true, true, true}, 0, 0, 0, "Play", "Fade-Out", "Delayed Play"},
};

struct Announcements : platform::Object {
    int playButtonState = 0;
};

} // namespace

using AudioPlaybackControllerInterface = PlaybackFixture;

TEST_F(AudioPlaybackControllerInterface, ButtonStatesFollowThePlayerAndTheSettings) {
    auto& c = make();
    const auto cfg = config();
    for (const ButtonRow& row : kButtons) {
        SCOPED_TRACE(row.name);
        cfg->setValueForKey(row.in.fadeIn, QStringLiteral("fadeInEnabled"));
        cfg->setValueForKey(row.in.fadeOut, QStringLiteral("fadeOutEnabled"));
        cfg->setValueForKey(row.in.repeat, QStringLiteral("repeatPlaybackStartPointAsNumber"));
        c.setDelayedPlaybackEnabled(row.in.delayed);
        // A remaining delay above zero is what makes the controller see a running countdown.
        c.setDelayedPlaybackCurrentDelayTime(row.in.countdown ? 3.0 : 0.0);
        // Status and fade are set by hand, so states such as a failed open can be reached without
        // running audio.
        player()->setStatus(row.status);
        player()->setFadeStatus(row.fade);
        drainMain();
        // Computed once more after the drain, so that the result rests on the row's complete input
        // and not on the order in which its values arrived.
        c.setupPlayButtonState();
        EXPECT_EQ(c.playButtonState(), row.play);
        EXPECT_EQ(c.fadeInOutState(), row.fadeState);
        EXPECT_EQ(c.delayPlayButtonState(), row.delayPlay);
        EXPECT_EQ(c.playPauseLabel(), QString::fromLatin1(row.playLabel));
        EXPECT_EQ(c.fadeInOutLabel(), QString::fromLatin1(row.fadeLabel));
        // Fade state 0 means that no fade is possible, as in the rows with an unknown fade and a
        // failed open.
        EXPECT_EQ(c.canFadeInOrOut(), row.fadeState != 0);
        EXPECT_EQ(c.delayPlayLabel(), QString::fromLatin1(row.delayLabel));
    }
}

TEST_F(AudioPlaybackControllerInterface, AnUnchangedButtonStateAnnouncesNothing) {
    auto& c = make();
    auto counter = std::make_shared<Announcements>();
    CVNKVOManager kvos;
    kvos.addKvoWithObject(apc, counter, QStringLiteral("playButtonState"), 0,
                          [&](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr&,
                              const platform::KeyValueChange&) { ++counter->playButtonState; });
    // The first call has to be a real change, so 4 must differ from the state after make; the
    // second must add no notification.
    c.setPlayButtonState(4);
    c.setPlayButtonState(4);
    EXPECT_EQ(counter->playButtonState, 1);
    // Removed while counter, which the block captures by reference, still exists.
    kvos.removeAllKvos();
}

TEST_F(AudioPlaybackControllerInterface, FadeSettingsAreWrittenToTheRecordAndReadBack) {
    auto& c = make();
    // The setters write to the record, and the controller's own copy changes once the main queue
    // has run. Code that reads such a getter straight after its setter still gets the old value.
    c.setFadeOutEnabled(true);
    c.setFadeOutTime(2.5);
    EXPECT_FALSE(c.fadeOutEnabled()) << "the copy follows the record, later";
    drainMain();
    EXPECT_TRUE(config()->valueForKey(QStringLiteral("fadeOutEnabled")).toBool());
    EXPECT_TRUE(c.fadeOutEnabled());
    EXPECT_DOUBLE_EQ(c.fadeOutTime(), 2.5);
    c.setDelayedPlaybackEnabled(true);
    // Unlike the fade settings, this one is read back without a drain.
    EXPECT_TRUE(config()->delayedPlaybackEnabledAsBool());
    EXPECT_TRUE(c.delayedPlaybackEnabled());
}

// The output keys are other names for attributes of the bound set. Null, as an emptied field gives
// it, is turned into the neutral value: 1 for gain, and 0 for pan, tempo and pitch.
TEST_F(AudioPlaybackControllerInterface, AnEmptyEntryResetsAnOutputValueInTheBoundSet) {
    const auto song = addSong(QStringLiteral("Tone"));
    auto& c = make();
    c.setCurrentItemLocalData(song);
    const auto params = song->playbackParams();
    struct Case {
        const char* key;
        const char* attribute;
        float set, expected;
    } cases[] = {{"outputFileGain", "fileGain", 0.5f, 1.0f},
                 {"outputFilePan", "filePan", 0.5f, 0.0f},
                 {"outputTempoChange", "tempo", 12.0f, 0.0f},
                 {"outputPitchSemiTones", "pitch", 0.5f, 0.0f}};
    for (const Case& k : cases) {
        const QString key = QString::fromLatin1(k.key), attribute = QString::fromLatin1(k.attribute);
        // A value other than the neutral one goes in first, or the reset would have nothing to
        // change.
        ASSERT_TRUE(c.setValueForKey(k.set, key));
        EXPECT_FLOAT_EQ(params->valueForKey(attribute).toFloat(), k.set) << k.key;
        ASSERT_TRUE(c.setValueForKey(platform::nullValue(), key));
        EXPECT_FLOAT_EQ(params->valueForKey(attribute).toFloat(), k.expected) << k.key;
    }
    // Null for a key that has no neutral value is refused, and the return value says so.
    EXPECT_FALSE(c.setValueForKey(platform::nullValue(), QStringLiteral("isPlaying")));
}

TEST_F(AudioPlaybackControllerInterface, TheNowPlayingDescriptionOfAnImportedSong) {
    const auto song = addSong(QStringLiteral("Tone"));
    cvnPerformBlockAndWait(song, [&] { song->setArtist(QStringLiteral("Quartet")); });
    auto& c = make();
    auto center = std::make_shared<CVNINowPlayingInfoCenter>();
    // Handed over before the song is chosen, so the switch itself has to publish the description
    // without a separate update call.
    c.setNowPlayingInfoCenter(center);
    c.setCurrentItemLocalData(song);
    const QVariantMap info = center->nowPlayingInfo();
    EXPECT_EQ(info.value(CVNIMediaItemPropertyPersistentID), song->persistentID());
    EXPECT_EQ(info.value(CVNIMediaItemPropertyTitle).toString(), QStringLiteral("Tone"));
    EXPECT_EQ(info.value(CVNIMediaItemPropertyArtist).toString(), QStringLiteral("Quartet"));
    EXPECT_TRUE(info.contains(CVNIMediaItemPropertyAlbumTitle));
    EXPECT_TRUE(info.value(CVNIMediaItemPropertyArtwork).value<platform::ObjectPtr>()) << "the no-art image";
    // These fields are left out entirely instead of being sent empty.
    for (const QString& key : {CVNIMediaItemPropertyAlbumTrackNumber, CVNIMediaItemPropertyAlbumTrackCount,
                               CVNIMediaItemPropertyComposer, CVNIMediaItemPropertyGenre})
        EXPECT_FALSE(info.contains(key)) << key.toStdString();
    // A rate of 0 stands for a song that is not playing.
    EXPECT_FLOAT_EQ(info.value(CVNINowPlayingInfoPropertyPlaybackRate).toFloat(), 0.0f);
    EXPECT_FLOAT_EQ(info.value(CVNIMediaItemPropertyPlaybackDuration).toFloat(), 4.0f);

    // Playing at −50 % publishes half the rate.
    write(song->playbackParams(), QStringLiteral("tempo"), -50.0);
    // The rate is 1 + tempo / 100, so -50 gives 0.5. The playing state is passed in, so nothing
    // has to be started.
    c.updateCurrentItemNowPlayingInfoIsPlaying(true);
    EXPECT_FLOAT_EQ(center->nowPlayingInfo().value(CVNINowPlayingInfoPropertyPlaybackRate).toFloat(), 0.5f);

    // Tempo changes publish at once and then once more when the second is over.
    c.updateCurrentItemNowPlayingInfoForTempoChange();
    EXPECT_TRUE(c.nowPlayingInfoTimerPending());
    // Falls within the second begun by the first call, so it is gathered into the one later update
    // instead of starting a timer of its own.
    c.updateCurrentItemNowPlayingInfoForTempoChange();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !c.nowPlayingInfoTimerPending(); }));

    // A switch drops every key of the previous song; a song gone meanwhile clears the centre.
    c.setCurrentItemLocalData(nullptr);
    EXPECT_TRUE(c.currentItemNowPlayingInfo().isEmpty());
    EXPECT_TRUE(center->nowPlayingInfo().isEmpty());
}

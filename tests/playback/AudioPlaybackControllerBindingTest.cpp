/*
 * Checks which parameter set and which equalizer data the controller binds to the player: the one
 * shared through the config record or the song's own. The config switches pick the shared sets,
 * and a song's Morphcue claim flags take single attributes back to the song. The tests change
 * switches, claims or the current song and then compare the bound pointers or the values that
 * arrive in the player. Others cover a claim reloaded from the store, the state with no current
 * song, and a song that lacks equalizer data.
 */
#include "PlaybackFixture.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNAudioMark.h"
#include "model/CVNModelTypes.h"

#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

// The member order matters, since the rows below fill it by position: {false, true} turns on the
// media gain and pan switch alone.
struct Switches {
    bool tempoPitch = false, mediaGainPan = false, lineGainPan = false, mediaEQ = false, lineEQ = false;
};

// Writes all five switches, so a row inherits none from the row before.
void setSwitches(CVNConfigData& config, const Switches& s) {
    config.setGlobalTempoPitchAsBool(s.tempoPitch);
    config.setGlobalPlaybackGainPanAsBool(s.mediaGainPan);
    config.setGlobalLineGainPanAsBool(s.lineGainPan);
    config.setGlobalPlaybackEQAsBool(s.mediaEQ);
    config.setGlobalLineEQAsBool(s.lineEQ);
}

// 'g' global, 's' the song's own, per bound set: tempo, pitch, music gain, pan, pan mode, line gain, pan, pan
// mode; then the music and line equalizer data.
struct Row {
    const char* name;
    Switches switches;
    uint32_t claims;
    const char* params;
    const char* equalizers;
};

// Tempo and pitch share a switch but are claimed apart, so a tempo claim under that switch starts
// with "sg". Pan mode follows its gain and pan switch and has no claim: with 63, which sets six
// bits, the two modes stay 'g' in "ssssgssg". The equalizers have no claim either.
const Row kRows[] = {
    {"all per song", {}, 0, "ssssssss", "ss"},
    {"global tempo and pitch", {true}, 0, "ggssssss", "ss"},
    {"tempo claimed by Morphcue", {true}, CVNPlaybackParamFlagTempo, "sgssssss", "ss"},
    {"global music gain and pan, pan claimed", {false, true}, CVNPlaybackParamFlagFilePan, "ssgsgsss", "ss"},
    {"global line gain and pan, gain claimed", {false, false, true}, CVNPlaybackParamFlagLineGain, "ssssssgg", "ss"},
    {"global music equalizer", {false, false, false, true}, 0, "ssssssss", "gs"},
    {"global line equalizer", {false, false, false, false, true}, 0, "ssssssss", "sg"},
    {"everything global", {true, true, true, true, true}, 0, "gggggggg", "gg"},
    {"everything global, all claimed", {true, true, true, true, true}, 63, "ssssgssg", "gg"},
};

} // namespace

using AudioPlaybackControllerBinding = PlaybackFixture;

TEST_F(AudioPlaybackControllerBinding, TheSwitchesAndTheMorphcueClaimsChooseEachSet) {
    const auto song = addSong(QStringLiteral("Tone"));
    auto& c = make();
    const auto cfg = config();
    const auto global = cfg->globalPlaybackParams();
    const auto own = song->playbackParams();
    ASSERT_TRUE(global && own);
    // If the two were one object, the comparison below would give 'g' for both and the table would
    // prove nothing.
    ASSERT_NE(global, own);
    c.setCurrentItemLocalData(song);
    // The rows run on one song and one controller, so a row also tests the move from the one
    // before; the last two go from shared sets straight to claimed ones.
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        cvnPerformBlockAndWait(song, [&] { song->setMorphcueChangedParamFlagsAsBits(row.claims); });
        setSwitches(*cfg, row.switches);
        drainMain();
        const AudioPlaybackController::ParamsPtr bound[] = {
            c.tempoPlaybackParams(),    c.pitchPlaybackParams(),        c.mediaGainPlaybackParams(),
            c.mediaPanPlaybackParams(), c.mediaPanModePlaybackParams(), c.inputGainPlaybackParams(),
            c.inputPanPlaybackParams(), c.inputPanModePlaybackParams()};
        QString seen;
        // A '?' marks a set that is neither of the two, or none at all, and its position tells
        // which binding is wrong.
        for (const auto& p : bound)
            seen += p == global ? QLatin1Char('g') : p == own ? QLatin1Char('s') : QLatin1Char('?');
        EXPECT_EQ(seen.toStdString(), row.params);
        const auto eq = [&](const std::shared_ptr<EqualizerController>& controller, const platform::ManagedObjectPtr& g,
                            const platform::ManagedObjectPtr& s) {
            const auto data = controller->equalizerData();
            // The null test comes first because two null pointers would compare equal and pass as
            // 'g'.
            return data && data == g ? 'g' : data && data == s ? 's' : '?';
        };
        const std::string equalizers{eq(c.mediaEqController(), cfg->globalPlaybackEQData(), song->playbackEQ()),
                                     eq(c.inputEqController(), cfg->globalLineEQData(), song->lineEQ())};
        EXPECT_EQ(equalizers, row.equalizers);
        // The flags also have to arrive in the player unchanged, not merely steer the binding.
        EXPECT_EQ(player()->morphcueChangedParamFlags(), row.claims);
    }
}

TEST_F(AudioPlaybackControllerBinding, AGlobalSwitchPushesTheGlobalValuesAtOnceAndLeavesTheOthersPerSong) {
    const auto song = addSong(QStringLiteral("Tone"));
    auto& c = make();
    const auto global = config()->globalPlaybackParams();
    // The two tempos differ so that the player's value tells which set drives it.
    write(global, QStringLiteral("tempo"), 30.0);
    write(song->playbackParams(), QStringLiteral("tempo"), -10.0);
    c.setCurrentItemLocalData(song);
    EXPECT_FLOAT_EQ(player()->tempoChange(), -10.0f);
    // No drain follows before the check, so the rebinding itself has to push the new set's values;
    // waiting for the next change of an attribute would leave the player at -10.
    config()->setGlobalTempoPitchAsBool(true);
    EXPECT_FLOAT_EQ(player()->tempoChange(), 30.0f);
    // The song's own music gain still reaches the player.
    write(song->playbackParams(), QStringLiteral("fileGain"), 0.25);
    EXPECT_FLOAT_EQ(player()->mixerAudioFileInputGain(), 0.25f);
    // A Morphcue claim on tempo moves tempo back to the song; the global pitch still reaches the player.
    cvnPerformBlockAndWait(song, [&] { song->setMorphcueChangedParamFlagsAsBits(CVNPlaybackParamFlagTempo); });
    EXPECT_FLOAT_EQ(player()->tempoChange(), -10.0f);
    write(global, QStringLiteral("pitch"), 2.0);
    EXPECT_FLOAT_EQ(player()->pitchSemiTones(), 2.0f);
    // Another song keeps the global pitch bound.
    const auto other = addSong(QStringLiteral("Other"));
    // The claim on tempo belongs to the first song. The other one has none, so its tempo comes
    // from the shared set again while pitch stays on the same object.
    const auto pitchBefore = c.pitchPlaybackParams();
    c.setCurrentItemLocalData(other);
    EXPECT_EQ(c.pitchPlaybackParams(), pitchBefore);
    EXPECT_EQ(c.tempoPlaybackParams(), global);
}

// A mark's tempo change claims tempo for Morphcue, and the tempo wheel's enabling follows the claim's mirror. After
// a restart the engine claims the same tempo again: claim and mirror must still agree, or the wheel comes back
// enabled while the mark drives the tempo.
TEST_F(AudioPlaybackControllerBinding, AMorphcueClaimAndItsMirrorComeBackTogetherAfterARestart) {
    const auto song = addSong(QStringLiteral("Tone"));
    const auto mark = controller->addAudioMarkToMediaItemLocalData(song, 1.0, QVariant());
    ASSERT_TRUE(mark);
    // Value, flag and Morphcue switch are set in one block before the song becomes current, so the
    // controller meets a finished mark.
    cvnPerformBlockAndWait(song, [&] {
        song->setMorphcue(true);
        mark->changePlaybackParams()->setValue(10.0, CVNPlaybackParamTypeTempo);
        mark->setChangeFlagsAsBits(CVNPlaybackParamFlagTempo);
    });
    // Reads both halves in one block, so that the pair comes from one moment.
    const auto claimAndMirror = [](const std::shared_ptr<CVNMediaItemLocalData>& s) {
        std::pair<uint32_t, bool> out;
        cvnPerformBlockAndWait(s, [&] {
            out = {s->morphcueChangedParamFlagsAsBits(), s->boolValue(QStringLiteral("morphcueChangedParamTempo"))};
        });
        return out;
    };
    const std::pair<uint32_t, bool> claimed{CVNPlaybackParamFlagTempo, true};
    make().setCurrentItemLocalData(song);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return claimAndMirror(song) == claimed; }));
    // The object ID is kept as text, since the song has to be found again in the reopened store's
    // context.
    const QString uri = song->objectID().uriRepresentation();

    // The order matters: the controller is torn down and released and the queue drained before the
    // store is opened again, so that no leftover work meets the new context.
    apc->tearDown();
    apc.reset();
    drainMain();
    reopen();
    const auto again = std::dynamic_pointer_cast<CVNMediaItemLocalData>(
        context()->existingObjectWithID(platform::ManagedObjectID::fromURIRepresentation(uri)));
    ASSERT_TRUE(again);
    const auto [loadedClaim, loadedMirror] = claimAndMirror(again);
    // Loading may bring back both or neither; what it must not bring is a claim without its
    // mirror, or the reverse.
    EXPECT_EQ(bool(loadedClaim & CVNPlaybackParamFlagTempo), loadedMirror) << "as loaded";
    make().setCurrentItemLocalData(again);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return claimAndMirror(again) == claimed; }))
        << "claim " << claimAndMirror(again).first << " mirror " << claimAndMirror(again).second;
    EXPECT_EQ(player()->morphcueChangedParamFlags(), CVNPlaybackParamFlagTempo);
}

TEST_F(AudioPlaybackControllerBinding, WithoutASongNothingIsBound) {
    const auto song = addSong(QStringLiteral("Tone"));
    auto& c = make();
    // The claim is set first so that dropping the song has something to clear in the player.
    cvnPerformBlockAndWait(song, [&] { song->setMorphcueChangedParamFlagsAsBits(CVNPlaybackParamFlagPitch); });
    c.setCurrentItemLocalData(song);
    EXPECT_EQ(player()->morphcueChangedParamFlags(), CVNPlaybackParamFlagPitch);
    c.setCurrentItemLocalData(nullptr);
    EXPECT_FALSE(c.tempoPlaybackParams() || c.pitchPlaybackParams() || c.mediaGainPlaybackParams() ||
                 c.mediaPanPlaybackParams() || c.mediaPanModePlaybackParams() || c.inputGainPlaybackParams() ||
                 c.inputPanPlaybackParams() || c.inputPanModePlaybackParams());
    EXPECT_FALSE(c.mediaEqController()->equalizerData());
    EXPECT_FALSE(c.inputEqController()->equalizerData());
    EXPECT_EQ(player()->morphcueChangedParamFlags(), 0u);
    // The old set no longer drives the player.
    const float tempo = player()->tempoChange();
    write(song->playbackParams(), QStringLiteral("tempo"), tempo + 20.0);
    EXPECT_FLOAT_EQ(player()->tempoChange(), tempo);
}

TEST_F(AudioPlaybackControllerBinding, ASongWithoutEqualizerDataGetsItsOwnBeforeBinding) {
    const auto song = addSong(QStringLiteral("Tone"));
    // With both relations set to null, the data has to be created when the song becomes current.
    cvnPerformBlockAndWait(song, [&] {
        song->setValueForKey(platform::nullValue(), QStringLiteral("playbackEQ"));
        song->setValueForKey(platform::nullValue(), QStringLiteral("lineEQ"));
    });
    auto& c = make();
    c.setCurrentItemLocalData(song);
    // Asserted first, since the comparisons below would also hold with null on both sides.
    ASSERT_TRUE(song->playbackEQ());
    ASSERT_TRUE(song->lineEQ());
    EXPECT_EQ(c.mediaEqController()->equalizerData(), song->playbackEQ());
    EXPECT_EQ(c.inputEqController()->equalizerData(), song->lineEQ());
}

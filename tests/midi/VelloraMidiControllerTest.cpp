// The service against a real playback controller: start-up rules, channels and masks, decoding, the value
// rules of the commands, learning, pitch bend and the transport messages. Messages come from the fake transport
// on the test thread and run on the main queue, as from the sequencer's thread.

#include "MidiTestSupport.h"

#include "model/CVNAudioMark.h"
#include "playback/PlaybackFixture.h"
#include "store/CVNMediaController.h"
#include "utilities/CVNApplicationExitState.h"

#include <cmath>

using namespace vtest::midi;
using namespace vtest::playback;

// The service without a playback controller. The tests build their own service, since the channel
// it starts on and the stored state it finds are part of what they check.
struct MidiService : ::testing::Test {
    MidiEnvironment env;
};

TEST_F(MidiService, ChannelMasks) {
    // A channel's bit is channel - 1: 2 gives 0x0002 and 16 gives 0x8000. Zero is treated as
    // channel 1, 17 stands for all sixteen channels, and 18 is out of range and gives an empty
    // mask.
    const std::pair<uint16_t, uint16_t> table[] = {{0, 0x0001},  {1, 0x0001},  {2, 0x0002},
                                                   {16, 0x8000}, {17, 0xFFFF}, {18, 0}};
    for (auto [channel, mask] : table)
        EXPECT_EQ(VelloraMidiController::channelMaskForChannel(channel), mask) << channel;
    auto service = env.makeRunning(16);
    EXPECT_EQ(service->midiChannelMap(), 0x8000);
    EXPECT_EQ(MidiBusClient::midiBusChannels(), 0x8000);
    service->setMidiChannel(17);
    EXPECT_EQ(MidiBusClient::midiBusChannels(), 0xFFFF);
    EXPECT_EQ(service->midiChannelLabelIndex(), 16);
    // Zero is corrected before it is kept, so the channel, the label index and the mask at the
    // transport all agree on channel 1.
    service->setMidiChannel(0);
    EXPECT_EQ(service->midiChannel(), 1);
    EXPECT_EQ(service->midiChannelLabelIndex(), 0);
    EXPECT_EQ(MidiBusClient::midiBusChannels(), 0x0001);
    // The label index is zero-based: index 4 is channel 5, and 5 is what the defaults store. Index
    // 16, the last of the 17 labels, is the all-channels entry.
    service->setMidiChannelLabelIndex(4);
    EXPECT_EQ(service->midiChannel(), 5);
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(VelloraMidiController::kChannelKey), 5);
    const QStringList labels = service->midiChannelViewLabels();
    ASSERT_EQ(labels.size(), 17);
    EXPECT_EQ(labels.front(), QStringLiteral("Channel 1"));
    EXPECT_EQ(labels.back(), QStringLiteral("OMNI (All Channels)"));
}

TEST_F(MidiService, SwitchingOffDisablesEveryInterfaceAndHandsMaskZero) {
    auto service = env.makeRunning(3);
    const auto interfaces = MidiBusInterfaceQuery(MidiBusFilterAll).getInterfaces();
    ASSERT_EQ(interfaces.size(), 2u); // the keyboard and the own virtual port
    for (const auto& i : interfaces)
        EXPECT_TRUE(MidiBusClient::isMidiBusInterfaceEnabled(i.index));
    // Switching off acts in three places: the transport's mask, the interfaces, and the stored
    // flag. The channel itself is kept, which is why switching on again brings back 0x0004, the
    // bit of channel 3.
    service->setEnabled(false);
    EXPECT_EQ(MidiBusClient::midiBusChannels(), 0);
    for (const auto& i : interfaces)
        EXPECT_FALSE(MidiBusClient::isMidiBusInterfaceEnabled(i.index));
    EXPECT_FALSE(platform::UserDefaults::standard().boolForKey(VelloraMidiController::kEnabledKey));
    service->setEnabled(true);
    EXPECT_EQ(MidiBusClient::midiBusChannels(), 0x0004);
    for (const auto& i : interfaces)
        EXPECT_TRUE(MidiBusClient::isMidiBusInterfaceEnabled(i.index));
    // The virtual port exists, so its index is something other than 255. Neither of the two
    // interfaces is a network one, and that index reads 255.
    EXPECT_NE(service->myVirtualIndex(), 255);
    EXPECT_EQ(service->networkIndex(), 255);
}

TEST_F(MidiService, StaysOffAfterAnUncleanExit) {
    auto& defaults = platform::UserDefaults::standard();
    // The user had MIDI switched on. Without this flag the service would stay off anyway and the
    // test would not show the effect of the crash.
    defaults.setBool(true, VelloraMidiController::kEnabledKey);
    {
        // No clean-exit flag was stored: the previous run crashed.
        CVNApplicationExitState crashed(defaults);
        auto service = std::make_shared<VelloraMidiController>();
        service->init(crashed);
        MidiEnvironment::settle();
        EXPECT_EQ(service->midiControllerStatus(), 0);
        EXPECT_FALSE(service->enabled());
        EXPECT_FALSE(MidiBusClient::isStarted());
        EXPECT_FALSE(service->canLearnMidiCommands());
        // Staying off is for this run only: the stored wish is left at true, so the next start
        // after a clean exit switches MIDI on again, as the second half shows.
        EXPECT_TRUE(defaults.boolForKey(VelloraMidiController::kEnabledKey));
    }
    defaults.setBool(true, CVNApplicationExitState::kApplicationDidExitCleanlyKey);
    // A second state object is made once the flag is stored. No channel was stored either, so the
    // service comes up on channel 1.
    CVNApplicationExitState clean(defaults);
    auto service = std::make_shared<VelloraMidiController>();
    service->init(clean);
    MidiEnvironment::settle();
    EXPECT_EQ(service->midiControllerStatus(), 2);
    EXPECT_TRUE(service->enabled());
    EXPECT_EQ(service->midiChannel(), 1);
}

TEST_F(MidiService, DecodingIgnoresWrongLengthsAndOtherTypes) {
    auto service = env.makeRunning();
    bool learned = false;
    // Learning serves as a probe: the first message that decodes to a controller completes it. If
    // the flag is still false after the five messages below, none of them got through.
    service->learnControllerForMidiCommand(commandWithDefault(*service, 9),
                                           [&](const VelloraMIDICommand::Ptr&, int) { learned = true; });
    env.send({0xB0, 3});          // short
    env.send({0x80, 60, 100});    // note-off
    env.send({0xC0, 5});          // program change
    env.send({0xF0, 1, 2, 0xF7}); // system exclusive
    env.send({0x91, 60, 100});    // channel 2: not listened to
    EXPECT_FALSE(learned);
    // The same kind of message on the right channel completes the learning, which shows the
    // earlier silence was not a dead connection. Note 60 is learned as 128 + 60 = 188.
    env.noteOn(60, 100);
    EXPECT_TRUE(learned);
    EXPECT_EQ(commandWithDefault(*service, 9)->controller(), 188);
    EXPECT_EQ(commandWithDefault(*service, 9)->label(), QStringLiteral("C3"));
}

TEST_F(MidiService, PitchBendSemitones) {
    const std::pair<std::pair<uint8_t, uint8_t>, float> cases[] = {
        {{0, 0}, -6.0f}, {{127, 127}, 6.0f}, {{0, 64}, 0.0f}, {{1, 64}, 6.0f / 8191.0f}};
    for (auto [bytes, semitones] : cases) {
        // The bend is 14 bits, low seven first, centred on 8192. {127, 127} gives 127 + 16256 -
        // 8192 = 8191 and {0, 0} gives -8192. Both ends must reach exactly 6 semitones although
        // the upper side is one step shorter, hence 6 / 8191 for a single step up.
        const int bend = bytes.first + 128 * bytes.second - 8192;
        EXPECT_FLOAT_EQ(VelloraMidiController::semitonesForBend(int16_t(bend)), semitones);
    }
}

// ----- with a playback controller and a song

struct MidiCommands : PlaybackFixture {
    // Declared before the service, so the service member is gone before the fake bus and the
    // temporary defaults are taken away.
    MidiEnvironment env;
    VelloraMidiController::Ptr service;
    SongPtr song;
    QList<std::shared_ptr<CVNAudioMark>> marks;

    void SetUp() override {
        PlaybackFixture::SetUp();
        service = env.makeRunning();
    }
    void TearDown() override {
        // The service was handed the playback controller, so it is released before the base
        // fixture takes the playback side down.
        service.reset();
        PlaybackFixture::TearDown();
    }
    // Brings up a loaded song with its marks 0.25 s apart from 1.0 s: four marks stand at 1.0,
    // 1.25, 1.5 and 1.75. The checks use EXPECT because a function that returns a value cannot use
    // ASSERT.
    AudioPlaybackController& withSong(int markCount = 0, double seconds = 40.0) {
        song = addSong(QStringLiteral("Song"), seconds);
        for (int k = 0; k < markCount; ++k)
            marks.append(controller->addAudioMarkToMediaItemLocalData(song, 1.0 + 0.25 * k, QVariant()));
        auto& c = make();
        service->setAudioPlaybackController(apc);
        c.setCurrentItemLocalData(song);
        // Ready alone is not enough: the player must also hold this song's URL. Commands sent
        // earlier could reach a player that is still loading.
        EXPECT_TRUE(vtest::runMainLoopUntil([&] {
            return player()->playerURL() == song->cachedAudioDataURLAsURL() &&
                   player()->status() == CVNAudioPlayerStatusReady;
        }));
        drainMain();
        return c;
    }
    // Hides nothing a caller of env.send needs: that already settles the MIDI side. This one also
    // drains the playback fixture's queue, where a command's effect may still be waiting.
    void settle() {
        MidiEnvironment::settle();
        drainMain();
    }
    float songPitch() {
        float pitch = 0;
        // The read runs in a block performed for the song, and the call waits for it, so the local
        // variable is filled before it is returned.
        cvnPerformBlockAndWait(song, [&] { pitch = song->playbackParams()->pitchAsFloat(); });
        return pitch;
    }
};

TEST_F(MidiCommands, PlayPauseOnANoteIgnoresVelocityZero) {
    auto& c = withSong();
    commandWithDefault(*service, 3)->setController(188); // note 60
    // Velocity 0 is how many keyboards report a key's release. If it counted, pressing and
    // releasing the key would toggle twice and leave playback as it was. It is tried both while
    // paused and while playing.
    env.noteOn(60, 0);
    settle();
    EXPECT_FALSE(c.isPlaying());
    env.noteOn(60, 100);
    settle();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying(); }));
    env.noteOn(60, 0);
    settle();
    EXPECT_TRUE(c.isPlaying());
    c.pauseNoFade();
}

TEST_F(MidiCommands, PlayPauseOnItsControlChangeTogglesForEveryValue) {
    auto& c = withSong();
    // Unlike a note's velocity, a controller value of 0 is no release: it starts playback here,
    // and a second 0 pauses it.
    env.controlChange(3, 0);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying(); }));
    env.controlChange(3, 0);
    settle();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !c.isPlaying(); }));
}

TEST_F(MidiCommands, SetTempoFromAControlChangeNeverFromANote) {
    auto& c = withSong();
    // 127 lands exactly on the top of the tempo range, so the comparison is for equality. 40 must
    // then come out below it.
    env.controlChange(88, 127);
    settle();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.tempoChange() == float(c.tempoRange().max); }));
    env.controlChange(88, 40);
    settle();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.tempoChange() < float(c.tempoRange().max); }));
    const float at40 = c.tempoChange();
    // The command moves to note 62 (190 - 128). Velocity 127 would take the tempo back to the
    // maximum if notes were obeyed, so an unchanged value proves the note was ignored.
    commandWithDefault(*service, 88)->setController(190);
    env.noteOn(62, 127);
    settle();
    EXPECT_EQ(c.tempoChange(), at40);
}

TEST_F(MidiCommands, GoToMarkAtZeroOneLastMarkAndEnd) {
    // 126 marks give each value from 1 to 126 a mark of its own. The last stands at 1.0 + 0.25 *
    // 125 = 32.25 s, well inside the 40 s song.
    auto& c = withSong(126);
    // A mark's skip may start playback: the playhead then stands at the target or a little after it.
    const auto near = [&](double target) {
        // The lower limit is tight, so the neighbour 0.25 s before the target falls outside; the
        // upper one leaves room for playback that has already started.
        const double at = c.mediaItemCurrentPosition();
        return at > target - 0.02 && at < target + 0.6;
    };
    // Start and end are moved away from 0 and 40, so that values 0 and 127 are seen to go to the
    // playback range and not to the ends of the file.
    c.setPlaybackStartTime(0.5);
    c.setPlaybackEndTime(39.0);
    settle();
    struct Case {
        uint8_t value;
        double position;
    } cases[] = {{1, 1.0}, {126, 1.0 + 0.25 * 125}, {0, 0.5}, {127, 39.0}};
    for (const Case& k : cases) {
        env.controlChange(22, k.value);
        settle();
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return near(k.position); }))
            << int(k.value) << " at " << c.mediaItemCurrentPosition();
        // Playback is stopped before the next value, or the playhead would run on from this target
        // while the next one is being checked.
        c.pauseNoFade();
        settle();
    }
}

TEST_F(MidiCommands, SelectMarkActsOnItsOwnMarkWhateverItsController) {
    auto& c = withSong(4);
    // Default controllers 111 to 119 are the nine mark commands, so 113 is the third. The value
    // sent below is 1, and still the third mark is chosen: the value plays no part.
    auto third = commandWithDefault(*service, 113);
    // Controller 20 belongs to "Go To Previous Mark", which stands earlier in the list and would win the lookup:
    // a free controller shows the rule.
    third->setController(44);
    env.controlChange(44, 1);
    settle();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] {
        const double at = c.mediaItemCurrentPosition();
        return at > 1.48 && at < 1.74; // the third mark, before the fourth
    })) << c.mediaItemCurrentPosition();
    c.pauseNoFade();
}

TEST_F(MidiCommands, VolumeSetsTheMusicGainWithinItsRange) {
    auto& c = withSong();
    // The gain is value / 127, so 64 gives about 0.504. Zero does not give 0 but the lower end of
    // the gain range.
    const std::pair<uint8_t, float> cases[] = {{127, 1.0f}, {64, 64.0f / 127.0f}, {0, float(c.gainRange().min)}};
    for (auto [value, gain] : cases) {
        env.controlChange(7, value);
        settle();
        // Starts outside the gain range, so a block that did not run would show up as a failure.
        float stored = -1;
        auto params = c.mediaGainPlaybackParams();
        cvnPerformBlockAndWait(params, [&] { stored = params->fileGainAsFloat(); });
        EXPECT_FLOAT_EQ(stored, gain) << int(value);
    }
    // The lowest gain is above zero, yet it is shown as muted, so code that looks for silence must
    // compare with the range's minimum and not with 0.
    EXPECT_GT(c.gainRange().min, 0.0);
    EXPECT_EQ(CVNPlaybackParams::stringFromGain(float(c.gainRange().min), false, QString()), QStringLiteral("Muted"));
}

TEST_F(MidiCommands, PitchBendSetsTheSongsPitchAndNeedsASong) {
    env.send({0xE0, 0, 0}); // no song: nothing happens
    auto& c = withSong();
    (void)c;
    // The bytes {127, 127} are the top of the bend, +6 semitones, and {0, 0} the bottom, -6. The
    // stored pitch may differ by a little over a hundredth.
    env.send({0xE0, 127, 127});
    settle();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return std::abs(songPitch() - 6.0f) < 0.011f; })) << songPitch();
    env.send({0xE0, 0, 0});
    settle();
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return std::abs(songPitch() + 6.0f) < 0.011f; })) << songPitch();
}

TEST_F(MidiCommands, StartContinueAndStopPassWhateverTheChannel) {
    auto& c = withSong();
    // Start, continue and stop are real-time messages: their status byte has no channel in it, so
    // the channel mask must not filter them. Any channel would do for the test.
    service->setMidiChannel(9);
    env.send({0xFA});
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying(); }));
    env.send({0xFC});
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return !c.isPlaying(); }));
    env.send({0xFB});
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying(); }));
    c.pauseNoFade();
}

TEST_F(MidiCommands, LearningCompletesOnceAndRunsNoCommand) {
    auto& c = withSong();
    auto skip = commandWithDefault(*service, 9);
    int learned = 0;
    service->learnControllerForMidiCommand(skip, [&](const VelloraMIDICommand::Ptr& command, int status) {
        EXPECT_EQ(command, skip);
        EXPECT_EQ(status, VelloraMidiController::Learned);
        ++learned;
    });
    // Control change 3 is "Play or Pause": learned, not run. Two messages queued together: one learning.
    env.bus->send(kKeyboard, {0xB0, 3, 1});
    // Both messages go straight to the bus, because env.send would run the queue between them. The
    // first ends the learning, so the second is an ordinary command again. Controller 3 now has
    // two holders, and the earlier in the list plays.
    env.bus->send(kKeyboard, {0xB0, 3, 1});
    settle();
    EXPECT_EQ(learned, 1);
    EXPECT_EQ(skip->controller(), 3);
    EXPECT_TRUE(skip->inConflict());
    // The second message found "Play or Pause" first in the list.
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying(); }));
    c.pauseNoFade();
}

TEST_F(MidiCommands, ANewLearningCancelsTheWaitingOneFirst) {
    withSong();
    std::vector<std::pair<uint16_t, int>> calls;
    auto record = [&](const VelloraMIDICommand::Ptr& c, int status) {
        calls.emplace_back(c->defaultController(), status);
    };
    service->learnControllerForMidiCommand(commandWithDefault(*service, 9), record);
    service->learnControllerForMidiCommand(commandWithDefault(*service, 14), record);
    // Checked without settling: the cancellation is reported inside the second call, before the
    // new learning can receive a message.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::pair<uint16_t, int>{9, VelloraMidiController::Cancelled}));
    // Volume cannot be learned, but asking for it still cancels the waiting command first. The
    // order of the two calls is fixed: 14 cancelled, then 7 refused, and nothing is left learning.
    service->learnControllerForMidiCommand(commandWithDefault(*service, 7), record);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], (std::pair<uint16_t, int>{14, VelloraMidiController::Cancelled}));
    EXPECT_EQ(calls[2], (std::pair<uint16_t, int>{7, VelloraMidiController::CannotCustomize}));
    EXPECT_EQ(service->learningCommand(), nullptr);
    EXPECT_EQ(commandWithDefault(*service, 7)->controller(), 7);
}

TEST_F(MidiCommands, GoToTrackZeroDoesNothing) {
    auto& c = withSong();
    const auto before = c.currentItemLocalData();
    // Track numbers start at 1, so 0 names no track and the current item must stay the very same
    // object.
    env.controlChange(54, 0);
    settle();
    EXPECT_EQ(c.currentItemLocalData(), before);
}

// Steps, MIDI values, snapping and the audio quality, through the bound parameter set and the player.

#include "PlaybackFixture.h"

#include <gtest/gtest.h>

using namespace vtest::playback;

// Adds a song with a bound parameter set to PlaybackFixture. A test writes an attribute into
// params, lets the main queue run, and reads back what the controller left in the set, so an
// expected value covers the whole round trip.
struct AudioPlaybackControllerAdjustments : PlaybackFixture {
    std::shared_ptr<CVNPlaybackParams> params;

    // Has to run before setParam or param, because it fills params. The drain keeps work queued by
    // the song switch out of the test's first step.
    AudioPlaybackController& makeWithSong() {
        const auto song = addSong(QStringLiteral("Tone"));
        auto& c = make();
        c.setCurrentItemLocalData(song);
        drainMain();
        params = song->playbackParams();
        return c;
    }
    // The value reaches the player through the binding.
    void setParam(const QString& key, float value) {
        write(params, key, value);
        drainMain();
    }
    // Drains first, so that a clamp still waiting on the main queue is seen. A value that does not
    // convert to a number comes back as 0.
    float param(const QString& key) {
        drainMain();
        float v = 0;
        cvnPerformBlockAndWait(params, [&] { v = params->valueForKey(key).toFloat(); });
        return v;
    }
    // Goes through the config record, as a stored setting does, so the controller has to follow
    // the record; the drain lets the change arrive before the caller goes on.
    void setQuality(const char* key) {
        const auto cfg = config();
        cvnPerformBlockAndWait(cfg, [&] { cfg->setValueForKey(QString::fromLatin1(key), QStringLiteral("audioQuality")); });
        drainMain();
    }
};

// A coarse tempo step is 5 and a fine one 1; for pitch they are 1 and 0.01. The step is added
// first and the sum is then held in the range: 99.5 + 1 gives 100.5 and ends at 100, and -68 - 5
// gives -73 and ends at -70.
TEST_F(AudioPlaybackControllerAdjustments, TempoAndPitchStepsFromThePlayersValue) {
    auto& c = makeWithSong();
    // The limits in the rows, -70 and 100, belong to this quality; under Best the tempo could go
    // further.
    setQuality("Better");
    struct Row {
        const char* name;
        const char* key;
        float from;
        void (AudioPlaybackController::*step)(bool);
        bool fine;
        float to;
    } const rows[] = {
        {"tempo up", "tempo", 10, &AudioPlaybackController::incrementTempo, false, 15},
        {"tempo fine down", "tempo", 10, &AudioPlaybackController::decrementTempo, true, 9},
        {"tempo at the top", "tempo", 100, &AudioPlaybackController::incrementTempo, false, 100},
        {"tempo fine to the top", "tempo", 99.5f, &AudioPlaybackController::incrementTempo, true, 100},
        {"tempo at the bottom", "tempo", -68, &AudioPlaybackController::decrementTempo, false, -70},
        {"pitch fine up", "pitch", 0.12f, &AudioPlaybackController::incrementPitch, true, 0.13f},
        {"pitch up", "pitch", 2, &AudioPlaybackController::incrementPitch, false, 3},
        {"pitch down past the range", "pitch", -11.5f, &AudioPlaybackController::decrementPitch, false, -12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString key = QString::fromLatin1(r.key);
        setParam(key, r.from);
        (c.*r.step)(r.fine);
        // The tolerance is for hundredths such as 0.12f + 0.01, which have no exact float value.
        EXPECT_NEAR(param(key), r.to, 1e-4);
    }
    // A value between hundredths is rounded after the step: 0.126 + 0.01 gives 0.14.
    EXPECT_FLOAT_EQ(c.pitchInRange(0.136f), 0.14f);
    // Negative values round away from zero, and a value outside the range is cut to its limit, so
    // 30 becomes 12.
    EXPECT_FLOAT_EQ(c.pitchInRange(-0.135f), -0.14f);
    EXPECT_FLOAT_EQ(c.pitchInRange(30), 12);
}

// A value close to the next multiple counts as being there already: up from 2.25 gives 3, up from
// 2.5 gives 6. Below zero the turning point lies elsewhere, since -1 goes up to 0 while -0.75 goes
// to 3. 24 is the top, so a step up from it changes nothing.
TEST_F(AudioPlaybackControllerAdjustments, GainStepsSnapToMultiplesOfThreeDecibels) {
    auto& c = makeWithSong();
    struct Row {
        float from;
        bool up;
        float to;
    } const rows[] = {{0, true, 3},      {1, true, 3},      {2.25f, true, 3}, {2.5f, true, 6},   {-1, true, 0},
                      {-0.5f, true, 3},  {-0.75f, true, 3}, {0, false, -3},   {1, false, 0},     {0.5f, false, -3},
                      {22.5f, true, 24}, {24, true, 24},    {-95, false, -96}, {-2.5f, false, -6}};
    for (const Row& r : rows) {
        setParam(QStringLiteral("fileGainDb"), r.from);
        r.up ? c.increaseMusicGain() : c.decreaseMusicGain();
        EXPECT_FLOAT_EQ(param(QStringLiteral("fileGainDb")), r.to) << r.from << (r.up ? " up" : " down");
        // The line input runs through the same rows, so a change to the snapping has to hold for
        // both gains.
        setParam(QStringLiteral("lineGainDb"), r.from);
        r.up ? c.increaseInputGain() : c.decreaseInputGain();
        EXPECT_FLOAT_EQ(param(QStringLiteral("lineGainDb")), r.to) << "line input " << r.from;
    }
}

// Under both qualities a MIDI unit is worth 2.5 of tempo, counted from the value that means zero:
// 28 under Better, 38 under Best. So 0 gives -28 * 2.5 = -70, 68 gives 40 * 2.5 = 100, and 126
// under Best gives 88 * 2.5 = 220. At 127 Best jumps to its top, 300, where the formula would give
// 222.5.
TEST_F(AudioPlaybackControllerAdjustments, MidiValuesMapOntoTheRangesOfEachQuality) {
    auto& c = makeWithSong();
    struct Row {
        const char* quality;
        uint8_t value;
        float tempo;
    } const rows[] = {{"Better", 0, -70}, {"Better", 28, 0}, {"Better", 68, 100}, {"Better", 127, 100},
                      {"Best", 0, -95},   {"Best", 38, 0},   {"Best", 126, 220},  {"Best", 127, 300}};
    for (const Row& r : rows) {
        setQuality(r.quality);
        c.setTempoFromMIDIValue(r.value);
        EXPECT_FLOAT_EQ(param(QStringLiteral("tempo")), r.tempo) << r.quality << " " << int(r.value);
    }
    setQuality("Better");
    // Pitch is centred on 64 with 0.25 a unit: 112 gives 48 * 0.25 = 12. Values further out, such
    // as 1 or 127, stay at the limit.
    const struct {
        uint8_t value;
        float pitch;
    } pitches[] = {{0, -12}, {1, -12}, {16, -12}, {64, 0}, {65, 0.25f}, {112, 12}, {127, 12}};
    for (const auto& p : pitches) {
        c.setPitchFromMIDIValue(p.value);
        EXPECT_FLOAT_EQ(param(QStringLiteral("pitch")), p.pitch) << int(p.value);
    }
}

TEST_F(AudioPlaybackControllerAdjustments, ALowerQualityBringsTheTempoIntoItsRangeAndAnnouncesOnce) {
    auto& c = makeWithSong();
    // Set before the observers are added, so the counts below start from a known quality and hold
    // the two later changes alone.
    setQuality("Better");
    struct Counts : platform::Object {
        QList<QVariantMap> player, settings;
    };
    auto counts = std::make_shared<Counts>();
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto a = center.addObserver(kAudioPlaybackControllerDidChangeAudioQuality, apc,
                                      [&](const platform::Notification& n) { counts->player.append(n.userInfo); });
    const auto b = center.addObserver(CVNAudioPlayerSettingsQualityChangeNotification, apc,
                                      [&](const platform::Notification& n) { counts->settings.append(n.userInfo); });
    setQuality("Best");
    EXPECT_EQ(c.audioPlayerQuality(), 1);
    EXPECT_EQ(c.tempoRange(), player()->tempoRangeHQ());
    // 150 is allowed under Best but lies beyond Better's top of 100, so the change back has to cut
    // it. The pitch of 3.25 must come through untouched.
    setParam(QStringLiteral("tempo"), 150);
    setParam(QStringLiteral("pitch"), 3.25f);
    setQuality("Better");
    EXPECT_EQ(c.audioPlayerQuality(), 0);
    EXPECT_FLOAT_EQ(param(QStringLiteral("tempo")), 100);
    EXPECT_FLOAT_EQ(param(QStringLiteral("pitch")), 3.25f);
    ASSERT_EQ(counts->player.size(), 2);
    EXPECT_EQ(counts->player.at(0).value(QStringLiteral("toAudioQuality")).toInt(), 1);
    // The player's notification carries the codes 0 for Better and 1 for Best, whereas the
    // settings notification carries the name.
    EXPECT_EQ(counts->player.at(1).value(QStringLiteral("fromAudioQuality")).toInt(), 1);
    EXPECT_EQ(counts->player.at(1).value(QStringLiteral("toAudioQuality")).toInt(), 0);
    ASSERT_EQ(counts->settings.size(), 2);
    EXPECT_EQ(counts->settings.at(1).value(QStringLiteral("audioQuality")).toString(), QStringLiteral("Better"));

    // Asking for the quality in force posts nothing.
    c.setAudioQualityDesired(0);
    c.setAudioPlayerQuality(0);
    EXPECT_EQ(counts->player.size(), 2);
    EXPECT_EQ(counts->settings.size(), 2);
    EXPECT_FALSE(c.localizedStringForCurrentAudioQuality().isEmpty());
}

TEST_F(AudioPlaybackControllerAdjustments, OutputMirrorsAnnounceOnlyRealChanges) {
    auto& c = make();
    // The return value tells whether the mirror changed, so repeating a value gives false. No song
    // is needed for this.
    EXPECT_TRUE(c.doSetOutputTempoChange(12));
    EXPECT_FALSE(c.doSetOutputTempoChange(12));
    EXPECT_TRUE(c.doSetOutputFileGainDb(-6));
    EXPECT_FALSE(c.doSetOutputFileGainDb(-6));
    EXPECT_FLOAT_EQ(c.outputTempoChange(), 12);
}

// An ordinary change of tempo, pitch, gain or pan reaches the output mirrors, stopped and while playing.
TEST_F(AudioPlaybackControllerAdjustments, OutputMirrorsFollowOrdinaryChanges) {
    auto& c = makeWithSong();
    struct Row {
        const char* key;
        float value;
        float (AudioPlaybackController::*mirror)() const;
    } const rows[] = {
        {"tempo", 50, &AudioPlaybackController::outputTempoChange},
        {"pitch", 2, &AudioPlaybackController::outputPitchSemiTones},
        {"fileGain", 0.5f, &AudioPlaybackController::outputFileGain},
        {"filePan", -0.5f, &AudioPlaybackController::outputFilePan},
    };
    // The second pass writes half the values, 25 in place of 50, so that its writes are real
    // changes. The same numbers again would find the mirrors already right and prove nothing.
    for (bool playing : {false, true}) {
        if (playing) {
            c.play();
            ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.isPlaying() && player()->isPlaying(); }));
        }
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.key) + (playing ? " playing" : " stopped"));
            const float value = playing ? r.value / 2 : r.value;
            setParam(QString::fromLatin1(r.key), value);
            // Comparing with == works because the values and their halves, such as 0.25, are exact
            // as floats.
            EXPECT_TRUE(vtest::runMainLoopUntil([&] { return (c.*r.mirror)() == value; })) << (c.*r.mirror)();
        }
    }
    // The last gain written is 0.5 / 2 = 0.25, about -12.04 dB. The decibel mirror has to follow
    // although the test wrote the linear gain.
    EXPECT_FLOAT_EQ(c.outputFileGainDb(), float(20 * std::log10(0.25)));
}

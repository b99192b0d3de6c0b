// A practice loop driven through the controller as the loop panel drives it: A and B set at the playhead, the loop
// on with a delay, the trainer from -30 % to 0 % in four stages. The device is pulled by the test, so what it
// would have played is rendered offline and checked: the passes, their tempo, the silent delays and the status
// text that followed them.

#include "PlaybackFixture.h"

#include "audio/GraphFixtures.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "platform/appkit/RunLoopClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace vtest::playback;

namespace {

constexpr double kRate = 44100.0;
constexpr double kBed = 0.05;  // the level of the quiet tone under the bursts
constexpr double kStep = 0.05; // burst lengths per source second: coarse enough to survive time stretching

// Runs of output quieter than the bed for longer than `minimum` seconds, in seconds.
std::vector<double> silences(const std::vector<float>& x, size_t from, double minimum) {
    std::vector<double> out;
    size_t run = 0;
    for (size_t k = from; k <= x.size(); ++k) {
        if (k < x.size() && std::fabs(x[k]) < kBed / 5) {
            ++run;
            continue;
        }
        if (double(run) / kRate >= minimum)
            out.push_back(double(run) / kRate);
        run = 0;
    }
    return out;
}

// The trainer's part of the status text: what follows the empty line after a delay's countdown.
QString trainerPart(const QString& text) {
    const qsizetype split = text.indexOf(QStringLiteral("\n\n"));
    if (text.startsWith(QStringLiteral("Loop Delay ")) || text.startsWith(QStringLiteral("Playback Delay ")))
        return split < 0 ? QString() : text.mid(split + 2);
    return text;
}

} // namespace

struct AudioPlaybackControllerLoopScenario : PlaybackFixture {
    std::optional<vtest::graph::FakeHardware> hardware;
    std::vector<std::vector<float>> out{2};

    void SetUp() override {
        PlaybackFixture::SetUp();
        hardware.emplace(); // the controller's device manager picks the fake speakers
    }
    void TearDown() override {
        if (apc)
            apc->tearDown();
        apc.reset();
        drainMain();
        hardware.reset();
        PlaybackFixture::TearDown();
    }
    SongPtr addBurstSong(double seconds) {
        const QString path = dir.filePath(QStringLiteral("practice.wav"));
        if (!vtest::player::writeCodedBursts(path, seconds, kBed, kStep))
            return nullptr;
        return addSongWithFile(path, QStringLiteral("Practice"), seconds);
    }
    void moveTo(double seconds) {
        apc->setMediaItemCurrentPosition(seconds);
        ASSERT_TRUE(
            vtest::runMainLoopUntil([&] { return std::fabs(apc->mediaItemCurrentPosition() - seconds) < 1e-3; }));
    }
    bool pull(uint32_t frames) {
        return vtest::graph::pullDevice(*hardware->fake, vtest::graph::kSpeakers, *player(), frames, &out);
    }
    // The notifications thread has followed the output to the last frame pulled and waits for the next render.
    bool notificationsHeardAllPulled() {
        const CVNTimeStretchAudioPlayer& p = *player();
        return !p.isPlaying() ||
               (p.audioNotificationThreadState() == 2 &&
                p.audioNotificationMonoFrame() == p.finalOutputMonoFrame() - p.outputDeviceLatencyFrames());
    }
};

TEST_F(AudioPlaybackControllerLoopScenario, TheTrainerStepsTheTempoOverDelayedPassesBetweenAAndB) {
    appkit::VirtualClockScope clock;
    const SongPtr song = addBurstSong(8.0);
    ASSERT_TRUE(song);
    auto& c = make();
    c.setCurrentItemLocalData(song);
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return c.currentItemLocalData() == song && player()->status() == CVNAudioPlayerStatusReady; }));

    // A and B from the playhead, as the set-A and set-B buttons take them while stopped.
    moveTo(2.0);
    c.loopAButtonAction();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopPositionA() == 2.0; }));
    moveTo(4.0);
    c.loopBButtonAction();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopPositionB() == 4.0; }));
    c.setLoopDelaySeconds(1.0);
    c.setLoopDelayType(1);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopDelayType() == 1 && c.loopDelaySeconds() == 1.0; }));

    // The trainer's settings as its settings sheet leaves them in the song; switching it on turns the loop on.
    cvnPerformBlockAndWait(song, [&] {
        song->setLoopTrainerNumLoopsAsInt(4);
        song->setLoopTrainerRepeatStep(1);
        song->setLoopTrainerTempoEnabled(true);
        song->setLoopTrainerPitchEnabled(false);
        song->setLoopTrainerStartTempoAsFloat(-30);
        song->setLoopTrainerEndTempoAsFloat(0);
        song->setValueForKey(0, QStringLiteral("loopTrainerEndAction"));
    });
    ASSERT_FALSE(c.loopEnabled());
    c.setLoopTrainerEnabled(true);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return c.loopEnabled() && c.tempoChange() == -30.0f; }));
    const QString plan =
        QStringLiteral("Loop Trainer Enabled:\nChanging the tempo from 0.70x to 1.00x with 4 steps.  "
                       "Afterwards, continue looping.\nSelect 'Loop Menu -> Ramp-Wise Settings...' to change "
                       "options.");
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.loopStatusLabelText() == plan; }))
        << c.loopStatusLabelText().toStdString();

    moveTo(1.0);
    // The bursts' lengths are those HQ renders: a prepared HQ handle is offered before the first play (until then
    // the Pro handle would stand in).
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->hqSpareReady(); }, std::chrono::seconds(60)));
    c.play();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return player()->isPlaying(); }));
    QStringList texts{c.loopStatusLabelText()};
    std::vector<float> tempos{c.tempoChange()};
    constexpr uint32_t kBlock = 512;
    for (int64_t pulled = 0; pulled < int64_t(19 * kRate); pulled += kBlock) {
        if (!pull(kBlock))
            break;
        clock.advance(kBlock / kRate); // the interface's timers keep the audio's time
        // As a device in real time would have it: what was pulled is heard and announced before the next block,
        // so no step of the label is passed over between two looks, however late the notifications thread runs.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return notificationsHeardAllPulled(); }, std::chrono::seconds(10)));
        vtest::runMainLoopFor(std::chrono::milliseconds(0)); // what it published last
        if (c.loopStatusLabelText() != texts.back())
            texts.append(c.loopStatusLabelText());
        if (c.tempoChange() != tempos.back())
            tempos.push_back(c.tempoChange());
    }
    c.pauseNoFade();

    // Within each pass the bursts one source second apart come 1 / speed apart: the four stages, then the last
    // stage's tempo goes on. The lead-in plays at the first stage's tempo.
    EXPECT_EQ(tempos, (std::vector<float>{-30, -20, -10, 0}));
    const std::vector<int64_t> on = vtest::player::onsets(out[0]);
    const std::vector<double> lengths = vtest::player::burstLengths(out[0]);
    const double speeds[] = {0.7, 0.8, 0.9, 1.0, 1.0};
    ASSERT_GE(on.size(), 1 + 2 * std::size(speeds));
    for (size_t pass = 0; pass < std::size(speeds); ++pass) {
        const size_t first = 1 + 2 * pass;
        EXPECT_NEAR(double(on[first + 1] - on[first]) / kRate, 1.0 / speeds[pass], 0.02) << "pass " << pass + 1;
    }
    // Second 1 leads in; then only the seconds between A and B, pass after pass (a burst is as much longer as the
    // tempo is slower).
    std::vector<int> heard;
    for (size_t k = 0; k < 1 + 2 * std::size(speeds); ++k) {
        const double speed = k == 0 ? 0.7 : speeds[(k - 1) / 2];
        heard.push_back(int(std::lround((lengths[k] * speed - 0.02) / kStep)));
    }
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3}));
    // Before every repeat the output is silent for the delay: the bed stops exactly then.
    const std::vector<double> quiet = silences(out[0], size_t(on[1]), 0.2);
    ASSERT_GE(quiet.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(quiet[k], 1.0, 0.03) << "delay " << k + 1;

    // The label counted the delays down and followed the trainer to its end.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith("Loop Delay "); }));
    QStringList trainer;
    for (const QString& t : texts) {
        const QString part = trainerPart(t);
        if (!part.isEmpty() && (trainer.isEmpty() || trainer.back() != part))
            trainer.append(part);
    }
    EXPECT_EQ(trainer,
              (QStringList{plan, QStringLiteral("Loop Trainer: 3 loops remaining."),
                           QStringLiteral("Loop Trainer: 2 loops remaining."),
                           QStringLiteral("Loop Trainer: Last loop."), QStringLiteral("Loop Trainer Finished")}));
    EXPECT_FALSE(c.loopTrainerEnabled());
    EXPECT_TRUE(c.loopEnabled()) << "the end action continues looping";
}

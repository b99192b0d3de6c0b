// The loop trainer's tempo step is heard at the loop's return and announced there: the controller's tempo and the
// tempo shown come when the new tempo is heard, not when the processing thread reads past the loop end (a ring and
// a stretcher's latency before), nor does the step reach the audio only after the main thread has taken it.

#include "PlaybackFixture.h"

#include "audio/GraphFixtures.h"
#include "platform/appkit/RunLoopClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace vtest::playback;

namespace {

constexpr double kTrainerRate = 44100.0;
constexpr uint32_t kTrainerDeviceFrames = 128;

// Noise: every output frame depends on the factor it was stretched with, so a tempo change shows where it is heard.
bool writeTrainerNoise(const QString& path, double seconds) {
    return vtest::player::writeWav(path, seconds, [](int64_t i) {
        uint32_t x = uint32_t(i) * 2654435761u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return 0.4 * (double(x & 0xffff) / 32768.0 - 1.0);
    });
}

struct TrainerRun {
    std::vector<float> left;
    int64_t tempoAnnounced = -1;  // the output frame heard when the controller's tempo became the step's
    int64_t outputAnnounced = -1; // the same for the tempo shown (the player's output tempo)
};

} // namespace

struct AudioPlaybackControllerTrainerStamp : PlaybackFixture, ::testing::WithParamInterface<int> {
    std::optional<vtest::graph::FakeHardware> hardware;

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

    // From 0.5 s into a loop from 1 s to 2 s at -30 %: with the trainer, two stages from -30 % to 0 %, so the tempo
    // steps at the first return to A; without it the loop plays on at -30 %, the same audio up to that step.
    TrainerRun run(const SongPtr& song, bool trainer) {
        TrainerRun r;
        auto& c = make();
        c.setAudioQualityDesired(GetParam());
        c.setCurrentItemLocalData(song);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] {
            return c.currentItemLocalData() == song && player()->status() == CVNAudioPlayerStatusReady &&
                   player()->audioQuality() == GetParam();
        }));
        cvnPerformBlockAndWait(song, [&] {
            song->setLoopTrainerNumLoopsAsInt(2);
            song->setLoopTrainerRepeatStep(1);
            song->setLoopTrainerTempoEnabled(true);
            song->setLoopTrainerPitchEnabled(false);
            song->setLoopTrainerStartTempoAsFloat(-30);
            song->setLoopTrainerEndTempoAsFloat(0);
            song->setValueForKey(0, QStringLiteral("loopTrainerEndAction"));
        });
        c.setLoopPositionA(1.0);
        c.setLoopPositionB(2.0);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.loopPositionA() == 1.0 && c.loopPositionB() == 2.0; }));
        if (trainer) {
            c.setLoopTrainerEnabled(true);
        } else {
            write(song->playbackParams(), QStringLiteral("tempo"), -30.0f);
            c.setLoopEnabled(true);
        }
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return c.loopEnabled() && c.tempoChange() == -30.0f; }));
        c.setMediaItemCurrentPosition(0.5);
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return std::fabs(c.mediaItemCurrentPosition() - 0.5) < 1e-3; }));
        // HQ plays from its first frame only with a prepared handle offered (until then Pro stands in).
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return player()->hqSpareReady(); }, std::chrono::seconds(60)));
        c.play();
        EXPECT_TRUE(vtest::runMainLoopUntil([&] { return player()->isPlaying(); }));
        std::vector<std::vector<float>> out(2);
        CVNTimeStretchAudioPlayer& p = *player();
        // 0.5 s of lead-in and 1 s of loop at 0.7x, and 0.6 s of the next pass.
        while (out[0].size() < size_t(2.75 * kTrainerRate)) {
            if (!vtest::graph::pullDevice(*hardware->fake, vtest::graph::kSpeakers, p, kTrainerDeviceFrames, &out))
                break;
            // As a device in real time would have it: what was pulled is heard and announced before the next call.
            EXPECT_TRUE(vtest::runMainLoopUntil(
                [&] {
                    return !p.isPlaying() ||
                           (p.audioNotificationThreadState() == 2 &&
                            p.audioNotificationMonoFrame() == p.finalOutputMonoFrame() - p.outputDeviceLatencyFrames());
                },
                std::chrono::seconds(10)));
            vtest::runMainLoopFor(std::chrono::milliseconds(0));
            const int64_t heard = int64_t(out[0].size()) - p.outputDeviceLatencyFrames();
            if (r.tempoAnnounced < 0 && c.tempoChange() == 0.0f)
                r.tempoAnnounced = heard;
            if (r.outputAnnounced < 0 && c.outputTempoChange() == 0.0f)
                r.outputAnnounced = heard;
        }
        c.pauseNoFade();
        r.left = out[0];
        return r;
    }
};

// Where the trainer's run first differs from the loop played on at the first stage's tempo is where its step is
// heard; both the controller's tempo and the tempo shown follow it there, within what the tempo change stamps keep
// to (HQ: where the new factor's output begins; Pro: its splices keep to the old input for up to three sequences).
TEST_P(AudioPlaybackControllerTrainerStamp, TheTempoStepIsAnnouncedWhereItIsHeard) {
    appkit::VirtualClockScope clock;
    const QString path = dir.filePath(QStringLiteral("noise.wav"));
    ASSERT_TRUE(writeTrainerNoise(path, 6.0));
    const SongPtr song = addSongWithFile(path, QStringLiteral("Noise"), 6.0);
    ASSERT_TRUE(song);
    const TrainerRun ref = run(song, false);
    const TrainerRun stepped = run(song, true);
    ASSERT_GE(ref.left.size(), size_t(2.7 * kTrainerRate));
    ASSERT_EQ(ref.left.size(), stepped.left.size());
    int64_t heard = -1;
    for (size_t k = 0; k < ref.left.size() && heard < 0; ++k)
        if (std::fabs(ref.left[k] - stepped.left[k]) > 1e-3f)
            heard = int64_t(k);
    // The first pass ends 0.5 s / 0.7 + 1 s / 0.7 after the start: the step is heard about then.
    ASSERT_GE(heard, int64_t(1.9 * kTrainerRate)) << "the runs differ before the loop's return";
    ASSERT_LE(heard, int64_t(2.3 * kTrainerRate)) << "the step is heard long after the loop's return";
    const double tolerance = GetParam() == CVNAudioPlayerQualityHQ ? 0.025 : 0.110;
    ASSERT_GE(stepped.tempoAnnounced, 0) << "the controller never took the step";
    ASSERT_GE(stepped.outputAnnounced, 0) << "the step was never shown";
    EXPECT_LE(std::fabs(double(stepped.tempoAnnounced - heard)) / kTrainerRate, tolerance)
        << "tempo announced at " << stepped.tempoAnnounced << ", heard at " << heard;
    EXPECT_LE(std::fabs(double(stepped.outputAnnounced - heard)) / kTrainerRate, tolerance)
        << "tempo shown at " << stepped.outputAnnounced << ", heard at " << heard;
}

INSTANTIATE_TEST_SUITE_P(Qualities, AudioPlaybackControllerTrainerStamp,
                         ::testing::Values(CVNAudioPlayerQualityHQ, CVNAudioPlayerQualityPro),
                         [](const auto& info) { return info.param == CVNAudioPlayerQualityHQ ? "HQ" : "Pro"; });

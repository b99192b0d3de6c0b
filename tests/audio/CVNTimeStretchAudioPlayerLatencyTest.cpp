#include "PlayerFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdint>

using namespace vtest::player;

namespace latencytest {

constexpr double kLatencyRate = 44100.0;
constexpr uint32_t kDeviceFrames = 128;
constexpr int64_t kChangeAt = 206 * 128; // output frames pulled before the change (0.6 s, whole calls)
constexpr int64_t kTotal = int64_t(0.9 * kLatencyRate);

// Noise: every output frame depends on the factor it was stretched with.
QString noise(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("noise.wav"));
    if (!vtest::player::writeWav(path, 40.0, [](int64_t i) {
            uint32_t x = uint32_t(i) * 2654435761u;
            x ^= x >> 15;
            x *= 2246822519u;
            x ^= x >> 13;
            return 0.4 * (double(x & 0xffff) / 32768.0 - 1.0);
        }))
        return {};
    return path;
}

struct LatencyCase {
    int quality;
    float from, to;
};

struct LatencyRun {
    std::vector<float> left;
    int64_t stamp = -1;
    uint32_t maxQueued = 0;
};

// The player pulled 128 frames a call, as a device pulls; with `change`, the tempo changes once kChangeAt frames
// are out.
LatencyRun play(const QString& path, const LatencyCase& c, bool change) {
    LatencyRun run;
    Rig rig;
    auto& p = *rig.player;
    p.setAudioQuality(c.quality);
    p.setTempoChange(c.from);
    StampRecorder recorder(p);
    rig.driver.setBlockFrames(kDeviceFrames);
    if (!rig.openAndPlay(path))
        return run;
    while (rig.driver.framesPulled() < kTotal) {
        if (change && rig.driver.framesPulled() == kChangeAt)
            p.setTempoChange(c.to);
        rig.pull(kDeviceFrames);
        if (rig.driver.framesPulled() >= kChangeAt / 2)
            run.maxQueued = std::max(run.maxQueued, p.queuedFrames());
    }
    run.left = rig.out[0];
    for (const auto& s : recorder.stamps())
        if (s.type == CVNAudioSegmentTypeProParam && s.param == CVNPlaybackParamTypeTempo &&
            std::fabs(s.value - c.to) < 1e-3 && run.stamp < 0)
            run.stamp = s.outputPosition;
    p.stop();
    return run;
}

class CVNTimeStretchAudioPlayerLatency : public ::testing::TestWithParam<LatencyCase> {};

// A live tempo change is heard within the stretcher's own latency and a few device calls, however slow the tempo
// (the ring holds a few calls, not a third of a second, and the stretcher is fed what it asks for rather than
// whole blocks, whose output at -95 % lasts a second), and the player stamps the change where it is heard.
TEST_P(CVNTimeStretchAudioPlayerLatency, ALiveTempoChangeIsHeardSoonAndStampedWhereHeard) {
    const LatencyCase c = GetParam();
    QTemporaryDir dir;
    const QString path = noise(dir);
    ASSERT_FALSE(path.isEmpty());
    const LatencyRun ref = play(path, c, false);
    const LatencyRun changed = play(path, c, true);
    ASSERT_EQ(ref.left.size(), changed.left.size());
    ASSERT_GE(ref.left.size(), size_t(kTotal));
    int64_t heard = -1;
    for (size_t k = 0; k < ref.left.size() && heard < 0; ++k)
        if (std::fabs(ref.left[k] - changed.left[k]) > 1e-3f)
            heard = int64_t(k);
    ASSERT_GE(heard, kChangeAt) << "the runs differ before the change";
    // The ring: a few device calls (once the fill made before the device's size was known is played).
    EXPECT_LE(changed.maxQueued, uint32_t(CVNTimeStretchAudioPlayer::kRingFillMinFrames + kDeviceFrames));
    // The engines' own latency is 25 to 50 ms; the player adds the ring and a step of the stretcher.
    EXPECT_LE(double(heard - kChangeAt) / kLatencyRate, 0.110) << "heard " << heard - kChangeAt << " frames after";
    // HQ: where the new factor's output begins. Pro: SoundTouch's splices keep to the old input for up to three
    // of its sequences after the change, so the stamp may lead what is heard by that much.
    ASSERT_GE(changed.stamp, 0);
    const double stampTolerance = c.quality == CVNAudioPlayerQualityHQ ? 0.025 : 0.110;
    EXPECT_LE(std::fabs(double(changed.stamp - heard)) / kLatencyRate, stampTolerance)
        << "stamp " << changed.stamp << ", heard " << heard;
}

INSTANTIATE_TEST_SUITE_P(
    TempoAndQuality, CVNTimeStretchAudioPlayerLatency,
    ::testing::Values(LatencyCase{CVNAudioPlayerQualityHQ, -95, -90}, LatencyCase{CVNAudioPlayerQualityHQ, 0, -95},
                      LatencyCase{CVNAudioPlayerQualityHQ, 300, 290}, LatencyCase{CVNAudioPlayerQualityPro, -70, -65},
                      LatencyCase{CVNAudioPlayerQualityPro, 0, -70}, LatencyCase{CVNAudioPlayerQualityPro, 100, 90}),
    [](const auto& info) {
        const auto name = [](float t) {
            return (t < 0 ? std::string("Minus") : std::string("Plus")) + std::to_string(int(std::fabs(t)));
        };
        return std::string(info.param.quality == CVNAudioPlayerQualityHQ ? "HQ" : "Pro") + name(info.param.from) +
               "To" + name(info.param.to);
    });

} // namespace latencytest

#include "PlayerFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <map>

using namespace vtest::player;

namespace {

constexpr double kRate = 44100.0;
constexpr int64_t kClickEvery = 22050; // source frames between clicks
constexpr int64_t kClickFrames = 1323;

// A 1 kHz click of 30 ms every half second, silence between: each onset heard marks a known source frame.
QString clicks(const QTemporaryDir& dir, double seconds) {
    const QString path = dir.filePath(QStringLiteral("clicks.wav"));
    if (!writeWav(path, seconds, [](int64_t i) { return i % kClickEvery < kClickFrames ? 1.2 * sine(1000, i) : 0.0; }))
        return {};
    return path;
}

struct StampCase {
    int quality;
    float tempo;
};

class CVNTimeStretchAudioPlayerStamps : public ::testing::TestWithParam<StampCase> {};

// Ninety seconds of output after a live change from 0 to the tempo: every file segment is stamped where the
// stretcher's output for its first frame begins, exact to a frame however long the run (no rounding adds up
// from segment to segment), and each click is heard where the stamps put its source frame, before and after
// the change (the change reaches the stamps with the frame it takes effect at, not with the stretcher's
// buffering).
TEST_P(CVNTimeStretchAudioPlayerStamps, StayOnTheSoundThroughATempoChange) {
    const StampCase c = GetParam();
    QTemporaryDir dir;
    // Output frames per source frame (Pro's range ends at -70 %).
    const double factor =
        1.0 / (1.0 + std::max(double(c.tempo), c.quality == CVNAudioPlayerQualityPro ? -70.0 : -95.0) / 100.0);
    const int64_t total = int64_t(90 * kRate);
    const QString path = clicks(dir, 2.0 + 90.0 / factor);
    ASSERT_FALSE(path.isEmpty());
    Rig rig;
    auto& p = *rig.player;
    p.setAudioQuality(c.quality);
    StampRecorder recorder(p);
    ASSERT_TRUE(rig.openAndPlay(path));

    CVNOfflinePullDriver big(p.musicRenderCallback(), 2, 2048, p.musicRenderReadiness());
    const auto pullTo = [&](int64_t frames) {
        while (big.framesPulled() < frames) {
            big.pull(big.blockFrames(), &rig.out);
        }
    };
    pullTo(int64_t(1.3 * kRate));
    p.setTempoChange(c.tempo);
    pullTo(total);
    std::map<int64_t, int64_t> files; // source frame → output frame
    int64_t changeAt = -1, changeSource = -1;
    for (const auto& s : recorder.stamps()) {
        if (s.type == CVNAudioSegmentTypeFile)
            files.emplace(s.filePosition, s.outputPosition);
        else if (s.type == CVNAudioSegmentTypeProParam && s.param == 0 && s.value != 0) {
            changeAt = s.outputPosition;
            changeSource = s.filePosition;
        }
    }
    ASSERT_GE(changeAt, 0);
    ASSERT_GT(changeSource, 0);
    ASSERT_GE(files.size(), 100u);

    // Exact: at a steady tempo each stamp is where the frames before it end at that tempo, to the frame, however
    // long the run. The new factor reaches what the stretcher still held unprocessed (under 8192 source frames
    // before the change's frame), which shifts what follows by a constant, and for a block of the stretcher
    // after the change its output may run ahead of that by up to a splice; nothing adds up.
    const auto ref = files.lower_bound(changeSource + 8192);
    ASSERT_NE(ref, files.end());
    int64_t worstStamp = 0, worstSource = -1;
    for (const auto& [source, output] : files) {
        if (source > changeSource - 8192 && source < ref->first)
            continue;
        const double expected =
            source < ref->first ? double(source) : double(ref->second) + double(source - ref->first) * factor;
        const int64_t off = std::llabs(output - std::llround(expected));
        if (off > worstStamp) {
            worstStamp = off;
            worstSource = source;
        }
    }
    EXPECT_LE(worstStamp, 1) << files.size() << " segments, change at " << changeAt << " (source " << changeSource
                             << "), worst at source " << worstSource;
    EXPECT_LE(std::fabs(double(ref->second) - (double(changeSource) + double(ref->first - changeSource) * factor)),
              8192 * std::max(1.0, factor));

    // Heard: each click's onset against the output frame the stamps give its source frame.
    const auto stampOf = [&](int64_t source) {
        auto after = files.upper_bound(source);
        if (after == files.begin() || after == files.end())
            return -1.0;
        const auto before = std::prev(after);
        return double(before->second) + double(source - before->first) * double(after->second - before->second) /
                                            double(after->first - before->first);
    };
    const std::vector<int64_t> heard = onsets(rig.left(0, total - int64_t(kRate)), 0.1f, 2000);
    ASSERT_GE(heard.size(), size_t(0.9 * 88 / factor * kRate / double(kClickEvery)));
    const auto sourceOf = [&](int64_t output) {
        auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.second > output; });
        if (it == files.begin() || it == files.end())
            return -1.0;
        const auto before = std::prev(it);
        return double(before->first) + double(output - before->second) * double(it->first - before->first) /
                                           double(it->second - before->second);
    };
    double worstHeard = 0, earliest = 1e9, latest = -1e9;
    for (size_t k = 0; k < heard.size(); ++k) {
        const double source = sourceOf(heard[k]);
        ASSERT_GE(source, 0) << "onset " << k;
        const int64_t click = std::llround(source / double(kClickEvery)) * kClickEvery;
        const double at = stampOf(click);
        ASSERT_GE(at, 0) << "click " << k;
        const double off = double(heard[k]) - at;
        worstHeard = std::max(worstHeard, std::fabs(off));
        earliest = std::min(earliest, off);
        latest = std::max(latest, off);
    }
    // Where a click is first heard against its stamp: within 10 ms, however slow. The splicing engine sounds a
    // frame first in whichever of its overlapping windows reaches it, so where in the window grid a click falls
    // moves it by up to half a window step either way (its 40-ms windows step 32 ms: at 3.3x the song's length
    // that is 11 ms); faster than the song a click that falls between two windows is first heard where the next
    // begins, up to the gap between them later.
    const double step = 1412.0;
    const double gridSpread = c.quality != CVNAudioPlayerQualityPro ? 0.0
                              : factor >= 1.0                       ? (1.0 - 1.0 / factor) * step / 2.0
                                                                    : (1.0 - factor) * step;
    EXPECT_LE(worstHeard, std::max(0.010 * kRate, gridSpread + 0.002 * kRate))
        << heard.size() << " clicks, change at " << changeAt << ", heard from " << earliest << " to " << latest
        << " frames off their stamps";
}

INSTANTIATE_TEST_SUITE_P(
    TempoAndQuality, CVNTimeStretchAudioPlayerStamps,
    ::testing::Values(StampCase{CVNAudioPlayerQualityHQ, -10}, StampCase{CVNAudioPlayerQualityHQ, -50},
                      StampCase{CVNAudioPlayerQualityHQ, -80}, StampCase{CVNAudioPlayerQualityHQ, 100},
                      StampCase{CVNAudioPlayerQualityPro, -10}, StampCase{CVNAudioPlayerQualityPro, -50},
                      StampCase{CVNAudioPlayerQualityPro, -80}, StampCase{CVNAudioPlayerQualityPro, 100}),
    [](const auto& info) {
        return std::string(info.param.quality == CVNAudioPlayerQualityHQ ? "HQ" : "Pro") +
               (info.param.tempo < 0 ? "Minus" : "Plus") + std::to_string(int(std::fabs(info.param.tempo)));
    });

} // namespace

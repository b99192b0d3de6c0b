#include "PlayerFixtures.h"
#include "audio/CVNEAFRead.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/TestSupport.h"
#include "utilities/CVNFileManager.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSaveFile>
#include <cmath>
#include <map>
#include <unistd.h>

using namespace vtest::player;
using vtest::audio::peakFrequency;

namespace {

constexpr double kRate = 44100.0;

struct StatusLog {
    platform::NotificationCenter::TokenPtr token;
    std::vector<int> statuses;
    explicit StatusLog(const CVNTimeStretchAudioPlayer::Ptr& player) {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            CVNAudioPlayerStatusChangeNotification, player, [this](const platform::Notification& n) {
                statuses.push_back(n.userInfo.value(QStringLiteral("status")).toInt());
            });
    }
    // Delivers what the player queued on the main queue. Its threads announce a status after it has changed, so
    // this first waits until `count` statuses have come; the 20 ms after let an extra one show.
    const std::vector<int>& drained(size_t count = 0) {
        vtest::runMainLoopUntil([&] { return statuses.size() >= count; }, std::chrono::seconds(5));
        vtest::runMainLoopFor(std::chrono::milliseconds(20));
        return statuses;
    }
};

// The playhead actions the player publishes, in order.
class ActionLog : public platform::Object {
public:
    std::vector<uint64_t> values;
    void observeValueForKeyPath(const QString&, platform::Object* object, const platform::KeyValueChange&,
                                void*) override {
        values.push_back(static_cast<CVNTimeStretchAudioPlayer*>(object)->outputPlayheadAction());
    }
};

double durationRatio(int64_t outputFrames, int64_t sourceFrames) {
    return double(outputFrames) / double(sourceFrames);
}

} // namespace

TEST(CVNTimeStretchAudioPlayer, CreationStateAndRanges) {
    auto player = CVNTimeStretchAudioPlayer::init();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->status(), CVNAudioPlayerStatusNone);
    EXPECT_EQ(player->audioQuality(), CVNAudioPlayerQualityPro);
    EXPECT_EQ(player->tempoChangeRange(), (CVNRange{-70, 100}));
    EXPECT_EQ(player->pitchSemiTonesRange(), (CVNRange{-12, 12}));
    EXPECT_EQ(player->userScrubAction(), 1u);
    EXPECT_EQ(player->currentFrame(), -1);
    EXPECT_EQ(player->processAudioThreadState(), CVNProcessAudioThreadStateNil);

    EXPECT_EQ(CVNTimeStretchAudioPlayer::pitchRangeHQForDeviceClass(3), (CVNRange{-12.9, 12.9}));
    EXPECT_EQ(CVNTimeStretchAudioPlayer::pitchRangeHQForDeviceClass(4), (CVNRange{-24.9, 24.9}));

    player->setTempoChange(150);
    player->setAudioQuality(CVNAudioPlayerQualityHQ);
    EXPECT_EQ(player->tempoChangeRange(), (CVNRange{-95, 300}));
    EXPECT_FLOAT_EQ(player->tempoChange(), 150);
    // Back to Pro clamps the requested tempo into its range.
    player->setAudioQuality(CVNAudioPlayerQualityPro);
    EXPECT_FLOAT_EQ(player->tempoChange(), 100);
    EXPECT_FLOAT_EQ(player->tempoFactor(), 0.5f);
    // While stopped a change reaches every output value at once; the stretchers get their own clamps.
    player->setTempoChange(-80);
    EXPECT_FLOAT_EQ(player->outputTempoChange(), -80);
    EXPECT_FLOAT_EQ(player->tempoFactor(), 1.0f / 0.3f);
    EXPECT_FLOAT_EQ(player->diracFxTimeFactorForPro(), 1.0f / 0.3f);
    EXPECT_FLOAT_EQ(player->diracTimeFactorRequired(), 1.0f / 0.2f);
    player->setPitchSemiTones(30);
    EXPECT_FLOAT_EQ(player->diracFxPitchFactorForPro(), 2.0f);
    EXPECT_NEAR(player->diracPitchFactorRequired(), std::pow(2.0, player->pitchRangeHQ().max / 12.0), 1e-4);
}

TEST(CVNTimeStretchAudioPlayer, ThreadStateNamesAndBlockSizes) {
    EXPECT_EQ(CVNTimeStretchAudioPlayer::stringFromProcessAudioThreadState(9), QStringLiteral("GoSeekPending"));
    EXPECT_EQ(CVNTimeStretchAudioPlayer::stringFromProcessAudioThreadState(11), QStringLiteral("Nil"));
    const std::pair<int64_t, uint32_t> table[] = {{1024, 512}, {768, 384}, {256, 256}, {200, 128}, {0, 128}, {-1, 512}};
    for (const auto& [render, block] : table)
        EXPECT_EQ(CVNTimeStretchAudioPlayer::blockSizeForCallbackBufferSize(render), block) << render;
}

TEST(CVNTimeStretchAudioPlayer, OpenResultCodes) {
    Rig rig;
    auto& p = *rig.player;
    // No URL with nothing open: nothing changes.
    EXPECT_EQ(p.replaceCurrentItemWithURL({}), 0);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusNone);

    EXPECT_EQ(rig.open(QStringLiteral("/nonexistent/song.m4a")), 2);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusOpenFailed);

    const QString garbage = vtest::audio::fileWithBytes(QStringLiteral("garbage.mp3"), QByteArray(4096, '\x5a'));
    EXPECT_EQ(rig.open(garbage), 22);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusOpenFailed);
    // A failed open forgets the URL: the same file is really tried again.
    EXPECT_TRUE(p.playerURL().isEmpty());
    EXPECT_EQ(rig.open(garbage), 22);

    const QString song = tone(440, 1.0);
    StatusLog opening(rig.player);
    EXPECT_EQ(rig.open(song), 0);
    ASSERT_TRUE(rig.waitReady());
    // The processing thread announces "ready" after the status has changed: it must not reach the log below.
    ASSERT_TRUE(vtest::runMainLoopUntil(
        [&] { return !opening.statuses.empty() && opening.statuses.back() == CVNAudioPlayerStatusReady; },
        std::chrono::seconds(5)));
    StatusLog log(rig.player);
    EXPECT_EQ(rig.open(song), 0); // already open: nothing happens, not even a status change
    EXPECT_TRUE(log.drained().empty());

    // No URL while a song is open: emptied.
    EXPECT_EQ(p.replaceCurrentItemWithURL({}), 96);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusNone);
    EXPECT_EQ(p.currentFrame(), -1);

    // A processing thread that never comes up (the first open of a player starts it).
    Rig fresh;
    fresh.player->setProcessingThreadFailsForTesting(true);
    vtest::LogCapture logs;
    EXPECT_EQ(fresh.open(song), 12);
    EXPECT_TRUE(logs.contains(QStringLiteral("Could not start the audio processing thread.")));
}

TEST(CVNTimeStretchAudioPlayer, UnreadableFileIsReportedAsNotReadable) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const QString song = vtest::audio::fixtureDir().filePath(QStringLiteral("locked.wav"));
    QFile::copy(tone(440, 0.5), song);
    QFile::setPermissions(song, QFileDevice::WriteOwner);
    Rig rig;
    EXPECT_EQ(rig.open(song), 2);
}

TEST(CVNTimeStretchAudioPlayer, FrameCountCacheIsWrittenAtOpenAndAfterTheCount) {
    const QString song = tone(440, 0.75);
    const QUrl cache =
        CVNFileManager::sharedCVNFileManager().cachedDataURLFor(QUrl::fromLocalFile(song), QStringLiteral("meta"));
    QFile::remove(cache.toLocalFile());

    Rig rig;
    std::vector<QByteArray> written;
    auto observer = std::make_shared<platform::Object>();
    struct Watch : platform::Object {
        std::vector<QByteArray>* written;
        QString path;
        void observeValueForKeyPath(const QString&, Object*, const platform::KeyValueChange& change, void*) override {
            if (change.isPrior)
                return;
            QFile f(path);
            written->push_back(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>"));
        }
    };
    auto watch = std::make_shared<Watch>();
    watch->written = &written;
    watch->path = cache.toLocalFile();
    rig.player->addObserver(watch, QStringLiteral("fileLengthInFrames"), 0, nullptr);
    ASSERT_EQ(rig.open(song), 0);
    rig.player->removeObserver(watch.get(), QStringLiteral("fileLengthInFrames"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], QByteArray("0"));
    EXPECT_EQ(written[1], QByteArray::number(qlonglong(std::llround(0.75 * kRate))));
    EXPECT_EQ(rig.player->fileLengthInFrames(), std::llround(0.75 * kRate));

    // A valid cache is believed without asking the reader.
    Rig second;
    {
        QSaveFile f(cache.toLocalFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("12345");
        f.commit();
    }
    ASSERT_EQ(second.open(song), 0);
    EXPECT_EQ(second.player->fileLengthInFrames(), 12345);
    EXPECT_DOUBLE_EQ(second.player->duration(), 12345 / kRate);
    QFile::remove(cache.toLocalFile());
}

TEST(CVNTimeStretchAudioPlayer, StatusTransitions) {
    Rig rig;
    auto& p = *rig.player;
    StatusLog log(rig.player);
    ASSERT_EQ(rig.open(tone(440, 2.0)), 0);
    ASSERT_TRUE(rig.waitReady());
    EXPECT_EQ(log.drained(2), (std::vector<int>{1, 3}));
    EXPECT_FALSE(p.isPlaying());
    EXPECT_TRUE(p.isReadyToPlay());

    p.play();
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusPlaying);
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(p.playingMode(), 1);
    rig.pull(8192);
    p.pause();
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusPaused);
    EXPECT_EQ(p.playingMode(), 0);
    p.play();
    rig.pull(4096);

    // A stop: "playing to stop" once buffered; the owner holds when it is heard. The notifications thread holds
    // by itself once it hears the stop, which the last block pulled may already have brought to it.
    p.engineInsertStop();
    EXPECT_GE(rig.pullToStop(int64_t(3 * kRate)), 0);
    if (const int heard = p.status(); heard != CVNAudioPlayerStatusHolding) {
        EXPECT_EQ(heard, CVNAudioPlayerStatusPlayingToStop);
        p.holding();
    }
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusHolding);

    // Playing on to the end: "playing to end", then at end.
    p.play();
    EXPECT_GE(rig.pullToStop(int64_t(4 * kRate)), 0);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusPlayingToEnd);
    p.atEnd();
    p.stop();
    EXPECT_EQ(log.drained(11), (std::vector<int>{1, 3, 4, 5, 4, 6, 7, 4, 8, 9, 10}));
}

TEST(CVNTimeStretchAudioPlayer, SeekLeavesAPendingStopBehind) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 3.0)));
    rig.pull(4096);
    p.engineInsertStop();
    ASSERT_TRUE(rig.pullUntil([&] { return p.status() == CVNAudioPlayerStatusPlayingToStop; }, int64_t(3 * kRate)));
    p.setCurrentTime(1.0);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusPlaying);
    EXPECT_EQ(p.currentFrame(), 44100);
    // Negative targets land on 0, targets beyond the end on the length.
    p.pause();
    p.setCurrentTime(-3);
    EXPECT_EQ(p.currentFrame(), 0);
    p.setCurrentFrame(int64_t(10 * kRate));
    EXPECT_EQ(p.currentFrame(), p.fileLengthInFrames());
}

TEST(CVNTimeStretchAudioPlayer, StopSegmentGatesThePipeline) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 3.0)));
    rig.pull(8192);
    p.engineInsertStop();
    p.engineInsertDelay(1.0, false); // behind a stop: back to the pool
    p.engineInsertOutputAction(7);
    const int64_t end = rig.pullToStop(int64_t(3 * kRate));
    ASSERT_GE(end, 0);
    for (const auto& s : p.outputSegmentsSnapshot()) {
        EXPECT_NE(s.type, CVNAudioSegmentTypePlayDelay);
        EXPECT_NE(s.type, CVNAudioSegmentTypeOutputAction);
    }
    // The stream ends with the stop block; the thread sleeps and only silence follows.
    EXPECT_TRUE(waitFor([&] { return p.processAudioThreadState() == CVNProcessAudioThreadStateSleeping; }));
    const size_t heard = rig.out[0].size();
    rig.pull(8192);
    EXPECT_EQ(vtest::audio::peakAbs(rig.out[0].data() + heard, 8192), 0.0f);
    // Audio ran up to the stop (no silence before it).
    EXPECT_GT(vtest::audio::peakAbs(rig.out[0].data() + end - 600, 500), 0.3f);
}

TEST(CVNTimeStretchAudioPlayer, PlayDelayBecomesSilenceOfItsLength) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 2.0)));
    rig.pull(4096);
    p.engineInsertDelay(0.5, false);
    const int64_t end = rig.pullToStop(int64_t(5 * kRate));
    ASSERT_GE(end, 0);
    // The whole song plus half a second of silence somewhere inside it.
    EXPECT_NEAR(double(end), 2.5 * kRate, 2048);
    size_t silent = 0;
    for (int64_t k = 0; k < end; ++k)
        silent += std::fabs(rig.out[0][size_t(k)]) < 1e-6f;
    EXPECT_NEAR(double(silent), 0.5 * kRate, 2048);
}

struct StretchCase {
    int quality;
    float tempo;
    float semitones;
    double seconds;
};

class CVNTimeStretchAudioPlayerRendering : public ::testing::TestWithParam<StretchCase> {};

TEST_P(CVNTimeStretchAudioPlayerRendering, LengthAndPitchFollowTempoAndTranspose) {
    const StretchCase c = GetParam();
    Rig rig;
    auto& p = *rig.player;
    p.setAudioQuality(c.quality);
    p.setTempoChange(c.tempo);
    p.setPitchSemiTones(c.semitones);
    ASSERT_TRUE(rig.openAndPlay(tone(440, c.seconds)));
    const double factor = 1.0 / (1.0 + c.tempo / 100.0);
    const int64_t source = p.fileLengthInFrames();
    const int64_t end = rig.pullToStop(int64_t(double(source) * factor * 1.5 + kRate));
    ASSERT_GT(end, 0);
    EXPECT_NEAR(durationRatio(end, source), factor, 0.02 * factor + 4096.0 / double(source));
    const size_t window = 8192;
    const auto mid = size_t(end / 2);
    const double expected = 440.0 * std::pow(2.0, c.semitones / 12.0);
    EXPECT_NEAR(peakFrequency(rig.out[0].data() + mid - window / 2, window, kRate, expected * 0.8, expected * 1.25),
                expected, expected * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Qualities, CVNTimeStretchAudioPlayerRendering,
                         ::testing::Values(StretchCase{1, -50, 0, 1.0}, StretchCase{1, 0, 12, 1.0},
                                           StretchCase{1, -95, 0, 0.25}, StretchCase{1, 300, 0, 2.0},
                                           StretchCase{0, -50, 0, 1.0}, StretchCase{0, 0, 12, 1.0},
                                           StretchCase{0, -70, 0, 1.0}, StretchCase{0, 100, 0, 2.0}),
                         [](const auto& info) {
                             const StretchCase& c = info.param;
                             return QStringLiteral("%1_tempo%2_pitch%3")
                                 .arg(c.quality ? QStringLiteral("HQ") : QStringLiteral("Pro"))
                                 .arg(c.tempo < 0 ? QStringLiteral("m%1").arg(-c.tempo) : QString::number(c.tempo))
                                 .arg(c.semitones)
                                 .toStdString();
                         });

struct FormatCase {
    const char* extension;
    int rate;
    int channels;
};

class CVNTimeStretchAudioPlayerFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CVNTimeStretchAudioPlayerFormats, PlayAtTheirLengthAndPitch) {
    const FormatCase c = GetParam();
    const QString song = tone(660, 1.0, c.rate, c.channels, QString::fromLatin1(c.extension));
    ASSERT_TRUE(QFile::exists(song));
    Rig rig;
    auto& p = *rig.player;
    p.setTempoChange(-50);
    ASSERT_EQ(rig.open(song), 0);
    ASSERT_TRUE(rig.waitReady());
    EXPECT_NEAR(double(p.fileLengthInFrames()), kRate, 0.01 * kRate);
    p.play();
    const int64_t end = rig.pullToStop(int64_t(4 * kRate));
    ASSERT_GT(end, 0);
    EXPECT_NEAR(double(end), 2 * kRate, 0.02 * 2 * kRate);
    for (uint32_t ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(peakFrequency(rig.out[ch].data() + end / 2 - 4096, 8192, kRate, 500, 800), 660, 6.6) << ch;
}

INSTANTIATE_TEST_SUITE_P(Files, CVNTimeStretchAudioPlayerFormats,
                         ::testing::Values(FormatCase{"wav", 22050, 1}, FormatCase{"wav", 48000, 2},
                                           FormatCase{"flac", 22050, 2}, FormatCase{"flac", 48000, 1},
                                           FormatCase{"mp3", 22050, 1}, FormatCase{"mp3", 48000, 2},
                                           FormatCase{"m4a", 22050, 2}, FormatCase{"m4a", 48000, 1}),
                         [](const auto& info) {
                             return std::string(info.param.extension) + "_" + std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.channels) + "ch";
                         });

// After a seek the processing thread refills the ring in its own time: keep pulling, giving it room, until the
// tone is heard in the newest output.
static bool hearsTone(Rig& rig, double frequency) {
    const size_t from = rig.out[0].size();
    return waitFor([&] {
        rig.pull(2048);
        const size_t size = rig.out[0].size();
        return size >= from + 8192 &&
               std::abs(peakFrequency(rig.out[0].data() + size - 8192, 8192, kRate, 300, 1000) - frequency) < 5;
    });
}

TEST(CVNTimeStretchAudioPlayer, ScrubbingFlows) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(twoTones(440, 880, 2.0)));
    rig.pull(8192);

    p.setUserScrubAction(2);
    EXPECT_TRUE(p.userIsScrubbing());
    // The first move restarts the pipeline at once; later moves are taken by the processing thread.
    p.setCurrentFrame(int64_t(0.5 * kRate));
    EXPECT_EQ(p.currentFrame(), int64_t(0.5 * kRate));
    p.setCurrentFrame(int64_t(2.5 * kRate));
    EXPECT_EQ(p.userDesiredScrubFrame(), int64_t(2.5 * kRate));
    EXPECT_EQ(p.currentFrame(), int64_t(2.5 * kRate));
    rig.pull(4096);
    // Ending a drag seeks (forced) to the last scrub position.
    p.setUserScrubAction(1);
    EXPECT_FALSE(p.userIsScrubbing());
    EXPECT_EQ(p.userDesiredScrubFrame(), -1);
    EXPECT_TRUE(hearsTone(rig, 880));

    // A scroll scrub ends without a seek when asked so, and the playhead action reports it. The published actions
    // are read, not the latest one: the notifications thread sets 0 of its own when no render call came for half
    // a second, which a loaded machine can leave between two lines here.
    const auto actions = std::make_shared<ActionLog>();
    p.addObserver(actions, QStringLiteral("outputPlayheadAction"), 0, nullptr);
    p.setUserScrubAction(3);
    EXPECT_EQ(p.userScrubAction(), 3u);
    p.setUserScrubAction(1, false);
    platform::DispatchQueue::drainMainQueue();
    p.removeObserver(actions.get(), QStringLiteral("outputPlayheadAction"));
    const auto scrolled = std::find(actions->values.begin(), actions->values.end(), 3u);
    EXPECT_NE(std::find(scrolled, actions->values.end(), 4u), actions->values.end())
        << "scrolling, then playing: " << ::testing::PrintToString(actions->values);
    p.setUserScrubAction(3);
    p.setCurrentTimeAndStopScrubbing(0.25);
    EXPECT_EQ(p.userScrubAction(), 1u);
    EXPECT_TRUE(hearsTone(rig, 440));
}

class CVNTimeStretchAudioPlayerQualitySwitch : public ::testing::TestWithParam<int> {};

TEST_P(CVNTimeStretchAudioPlayerQualitySwitch, KeepsThePositionWithinOneBlock) {
    Rig rig;
    auto& p = *rig.player;
    const int first = GetParam();
    p.setAudioQuality(first);
    const double period = 0.5;
    ASSERT_TRUE(rig.openAndPlay(bursts(period, 8)));
    rig.pull(int64_t(1.2 * kRate));
    p.setAudioQuality(1 - first);
    const int64_t end = rig.pullToStop(int64_t(6 * kRate));
    ASSERT_GT(end, 0);
    const auto marks = onsets(rig.left(0, end));
    ASSERT_GE(marks.size(), 6u);
    // At tempo 0 every burst is heard at its own source frame, before and after the switch.
    for (size_t k = 0; k < marks.size(); ++k) {
        const double expected = double(k) * period * kRate;
        EXPECT_NEAR(double(marks[k]), expected, 512) << "burst " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(FromBoth, CVNTimeStretchAudioPlayerQualitySwitch, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? std::string("HQtoPro") : std::string("ProToHQ"); });

class CVNTimeStretchAudioPlayerTempoChange : public ::testing::TestWithParam<int> {};

TEST_P(CVNTimeStretchAudioPlayerTempoChange, ReachesTheOutputAtItsSegmentFrame) {
    Rig rig;
    auto& p = *rig.player;
    p.setAudioQuality(GetParam());
    const double period = 0.5;
    const double source = period * kRate;
    StampRecorder stamps(p);
    ASSERT_TRUE(rig.openAndPlay(bursts(period, 8)));
    rig.pull(int64_t(0.6 * kRate));
    p.setTempoChange(-50);
    EXPECT_FLOAT_EQ(p.outputTempoChange(), -50); // not async: published at once
    // The change's output frame: where the audio of its processing frame is written. It is stamped well
    // before it is heard (the ring is ahead of the song bus), so pulling on while looking cannot miss it.
    int64_t at = -1, from = -1;
    for (int block = 0; block < 200 && at < 0; ++block) {
        for (const auto& s : stamps.stamps())
            if (s.type == CVNAudioSegmentTypeProParam && s.param == 0 && s.value == -50) {
                at = s.outputPosition;
                from = s.filePosition;
            }
        if (at < 0)
            rig.pull(512);
    }
    ASSERT_GE(at, 0);
    // The stretcher gives the new factor to the source it still held unprocessed at the change: one output frame
    // per source frame up to where that begins, two after it. The stamps tell where.
    const double bend = 2.0 * double(from) - double(at);
    ASSERT_LE(bend, double(from));
    ASSERT_GE(bend, double(from) - 8192);
    const int64_t end = rig.pullToStop(int64_t(12 * kRate));
    ASSERT_GT(end, 0);
    const auto marks = onsets(rig.left(0, end));
    ASSERT_GE(marks.size(), 7u);
    // Stretched bursts are heard up to a window of the fine engine, a splice of the splicing one earlier (both
    // twice as long at half speed).
    const double early = 2 * (GetParam() == CVNAudioPlayerQualityHQ ? 512 : 1024);
    for (size_t k = 0; k < marks.size(); ++k) {
        const double src = double(k) * source;
        const double expected = src <= bend ? src : bend + 2.0 * (src - bend);
        EXPECT_GE(double(marks[k]), expected - (src <= bend ? 512 : early))
            << "burst " << k << ", change at " << at << " from " << from;
        EXPECT_LE(double(marks[k]), expected + 512) << "burst " << k << ", change at " << at << " from " << from;
    }
}

INSTANTIATE_TEST_SUITE_P(BothQualities, CVNTimeStretchAudioPlayerTempoChange, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? std::string("HQ") : std::string("Pro"); });

TEST(CVNTimeStretchAudioPlayer, FadesFollowTheTransport) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_EQ(rig.open(tone(440, 2.0)), 0);
    ASSERT_TRUE(rig.waitReady());
    p.fadeOut(1.0); // not playing: nothing
    EXPECT_EQ(p.fadeStatus(), 0);
    p.fadeIn(0.5); // from paused/ready: plays from volume 0
    EXPECT_EQ(p.fadeStatus(), 2);
    EXPECT_EQ(p.status(), CVNAudioPlayerStatusPlaying);
    EXPECT_EQ(p.fadeVolumeStart(), 0.0f);
    EXPECT_EQ(p.fadeFrames(), 22050);
    p.pause(); // pausing ends the fade
    EXPECT_EQ(p.fadeStatus(), 0);
}

TEST(CVNTimeStretchAudioPlayer, GainChangesWhilePlayingApplyAtOnceUnlessAsync) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 2.0)));
    rig.pull(4096);
    p.setMixerAudioFileInputGain(0.5f);
    EXPECT_FLOAT_EQ(p.playbackCallbackMixerFileInputGain(), 0.5f);
    EXPECT_FLOAT_EQ(p.outputFileGain(), 0.5f);
    p.setMixerAudioFileInputGainAsync(0.25f);
    EXPECT_FLOAT_EQ(p.playbackCallbackMixerFileInputGain(), 0.5f);
    // The song bus applies it when its output frame comes round.
    rig.pull(int64_t(kRate));
    EXPECT_FLOAT_EQ(p.playbackCallbackMixerFileInputGain(), 0.25f);
}

namespace {

// Counts the announcements of each observed key (the change, not the prior one).
struct KeyCounter : platform::Object {
    std::map<QString, int> counts;
    void observeValueForKeyPath(const QString& key, Object*, const platform::KeyValueChange& change, void*) override {
        if (!change.isPrior)
            ++counts[key];
    }
};

} // namespace

// "isPlaying" and "playingMode" are announced when they change, not with every status: 4 to 6 and 6 to 4 leave
// both as they are.
TEST(CVNTimeStretchAudioPlayer, DerivedStateIsAnnouncedOnlyWhenItChanges) {
    Rig rig;
    auto& p = *rig.player;
    StatusLog log(rig.player);
    ASSERT_EQ(rig.open(tone(440, 3.0)), 0);
    ASSERT_TRUE(rig.waitReady());
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return log.statuses.size() == 2; }));
    auto counter = std::make_shared<KeyCounter>();
    for (const char* key : {"isPlaying", "playingMode", "status"})
        p.addObserver(counter, QString::fromLatin1(key), 0, nullptr);

    p.play();
    rig.pull(4096);
    p.engineInsertStop();
    ASSERT_TRUE(rig.pullUntil([&] { return p.status() == CVNAudioPlayerStatusPlayingToStop; }, int64_t(3 * kRate)));
    p.setCurrentTime(0.5); // leaves the stop behind: 6 to 4
    ASSERT_EQ(p.status(), CVNAudioPlayerStatusPlaying);
    p.pause();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return log.statuses.size() == 6; }));
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 3, 4, 6, 4, 5}));
    EXPECT_EQ(counter->counts[QStringLiteral("status")], 4);
    EXPECT_EQ(counter->counts[QStringLiteral("isPlaying")], 2);   // 3 to 4 and 4 to 5
    EXPECT_EQ(counter->counts[QStringLiteral("playingMode")], 2); // 0 to 1 and 1 to 0
    for (const char* key : {"isPlaying", "playingMode", "status"})
        p.removeObserver(counter.get(), QString::fromLatin1(key));
}

// While scrubbing, a scrub frame is heard for one render call, except frame 0, which sounds on every call; a
// render call made while not scrubbing leaves the last scrub frame heard as it was.
TEST(CVNTimeStretchAudioPlayer, ScrubFramesSoundOnceExceptTheFirstFrame) {
    Rig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(rig.openAndPlay(tone(440, 4.0)));
    rig.pull(8192);
    const auto soundingCalls = [&](int calls) {
        int sounding = 0;
        for (int k = 0; k < calls; ++k) {
            const size_t from = rig.out[0].size();
            rig.pull(512);
            sounding += vtest::audio::peakAbs(rig.out[0].data() + from, 512) > 0.1f;
        }
        return sounding;
    };
    p.setUserScrubAction(2);
    p.setCurrentFrame(int64_t(kRate));
    EXPECT_EQ(soundingCalls(6), 1);
    p.setCurrentFrame(0);
    EXPECT_EQ(soundingCalls(6), 6);
    p.setCurrentFrame(int64_t(2 * kRate));
    EXPECT_EQ(soundingCalls(6), 1);
    // Playing on without scrubbing, then back to the frame last heard: still heard already.
    p.setUserScrubAction(1, false);
    EXPECT_EQ(soundingCalls(6), 6);
    p.setUserScrubAction(2);
    p.setCurrentFrame(int64_t(2 * kRate));
    EXPECT_EQ(soundingCalls(6), 0);
}

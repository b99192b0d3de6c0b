#include "GraphFixtures.h"
#include "PlayerFixtures.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vtest::player::Rig;

struct Heard {
    int status;
    int percentage;
};

struct ExportTest : ::testing::Test {
    Rig rig;
    std::vector<Heard> heard;
    platform::NotificationCenter::TokenPtr token;

    void SetUp() override {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            kCVNTimeStretchAudioPlayerExportStatusNotification, rig.player, nullptr,
            [this](const platform::Notification& n) {
                heard.push_back({n.userInfo.value(QStringLiteral("status")).toInt(),
                                 n.userInfo.value(QStringLiteral("percentage")).toInt()});
            });
    }
    void TearDown() override {
        rig.player->exportCleanup();
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    bool openSong(const QString& path) { return rig.open(path) == 0 && rig.waitReady(); }
    // Runs an export to its end; the final status.
    int exportAndWait(uint64_t format, uint64_t bitRate = 0) {
        rig.player->setExportFileFormat(format);
        rig.player->setExportBitRate(bitRate);
        rig.player->exportInit();
        rig.player->exportStart();
        vtest::runMainLoopUntil([&] {
            const int s = rig.player->exportStatus();
            return s == 5 || s == 6 || s == 7;
        }, 120s);
        // Until observers have heard the final status too (announced on the main queue).
        const int final = rig.player->exportStatus();
        vtest::runMainLoopUntil([&] { return !heard.empty() && heard.back().status == final; }, 5s);
        return final;
    }
    std::vector<int> statusesHeard() const {
        std::vector<int> out;
        for (const Heard& h : heard)
            if (out.empty() || out.back() != h.status)
                out.push_back(h.status);
        return out;
    }
    // Opens a tone of `seconds` to render all of it at half speed.
    void prepareHalfSpeedRender(double seconds, uint64_t format = 2) {
        ASSERT_TRUE(openSong(vtest::player::tone(440, seconds)));
        rig.player->setTempoChange(-50);
        rig.player->setExportStartTime(0);
        rig.player->setExportEndTime(seconds);
        rig.player->setExportFileFormat(format);
    }
    // Starts rendering 30 s of a tone at half speed and waits until it is under way; the file being written.
    void startLongRender(uint64_t format, QString& out) {
        ASSERT_NO_FATAL_FAILURE(prepareHalfSpeedRender(30.0, format));
        rig.player->exportInit();
        rig.player->exportStart();
        ASSERT_EQ(rig.player->exportStatus(), 2);
        out = rig.player->exportFileURL().toLocalFile();
        ASSERT_TRUE(vtest::player::waitFor([&] { return rig.player->exportPercentageDone() > 0; }));
    }
    static int64_t framesOf(const QString& path) {
        platform::OSStatus status = 0;
        auto file = platform::ExtAudioFile::openURL(path, &status);
        int64_t frames = -1;
        if (file && status == 0)
            file->fileLengthFrames(&frames);
        return frames;
    }
};

TEST_F(ExportTest, ThePathFollowsWhatTheExportChanges) {
    const QString wav = vtest::player::tone(440, 2.0);
    ASSERT_TRUE(openSong(wav));
    struct Case {
        const char* name;
        uint64_t format;
        float tempo;
        uint64_t claimed;
        bool bypass;
        uint32_t processes;
        int path;
    } cases[] = {
        {"same format, nothing to change: copy", 2, 0, 0, false, 0x0, 4},
        {"other format: convert", 1, 0, 0, false, 0x1, 3},
        {"tempo: render", 2, -20, 0, false, 0x2, 2},
        {"tempo claimed by Morphcue", 2, -20, 1, false, 0x8, 2},
        {"bypassed: only the format counts", 0, -20, 0, true, 0x1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        rig.player->setTempoChange(c.tempo);
        rig.player->setMorphcueChangedParamFlags(c.claimed);
        rig.player->setExportBypassProcessing(c.bypass);
        rig.player->setExportFileFormat(c.format);
        rig.player->setExportStartTime(0);
        rig.player->setExportEndTime(2.0);
        EXPECT_EQ(rig.player->exportProcesses(), c.processes);
        EXPECT_EQ(exportAndWait(c.format), 6);
        const std::vector<int> statuses = statusesHeard();
        EXPECT_EQ(statuses, (std::vector<int>{1, c.path, 6}));
        for (const Heard& h : heard) {
            if (h.status != 6) {
                EXPECT_LE(h.percentage, 99);
            }
        }
        EXPECT_EQ(heard.back().percentage, 100);
        if (c.path == 4) {
            EXPECT_EQ(heard.size(), 3u);
        } // 0 % and then 100 %, nothing between
        const QString out = rig.player->exportFileURL().toLocalFile();
        EXPECT_TRUE(QFile::exists(out));
        // A private folder of this run, not a fixed name in the shared temporary folder.
        EXPECT_NE(QFileInfo(out).absolutePath(), QDir::temp().absolutePath());
        EXPECT_EQ(QFile(QFileInfo(out).absolutePath()).permissions() &
                      (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                  QFileDevice::Permissions());
        rig.player->exportFileSent();
        EXPECT_EQ(rig.player->exportStatus(), 8);
        rig.player->exportCleanup();
        EXPECT_EQ(rig.player->exportStatus(), 0);
        EXPECT_FALSE(QFile::exists(out));
        // The clean-up's status is announced on the main queue: heard here, not in the next run.
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !heard.empty() && heard.back().status == 0; }, 10s));
    }
    rig.player->setTempoChange(0);
    rig.player->setMorphcueChangedParamFlags(0);
    rig.player->setExportBypassProcessing(false);
}

TEST_F(ExportTest, SlowerTempoRendersLongerM4AAtTheBitRateAsked) {
    const QString wav = vtest::player::tone(440, 30.0);
    ASSERT_TRUE(openSong(wav));
    rig.player->setTempoChange(-20);
    rig.player->setExportStartTime(0);
    rig.player->setExportEndTime(30.0);
    ASSERT_EQ(exportAndWait(0, 1), 6);
    const QString out = rig.player->exportFileURL().toLocalFile();
    const int64_t frames = framesOf(out);
    EXPECT_NEAR(double(frames) / (30.0 * 44100), 1.25, 0.0125);
    const double kbps = double(QFileInfo(out).size()) * 8 / (double(frames) / 44100) / 1000;
    EXPECT_NEAR(kbps, 192, 192 * 0.15);
}

TEST_F(ExportTest, AiffAndWavByteLayouts) {
    const QString wav = vtest::player::tone(440, 1.0);
    QFile source(wav);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    const QByteArray samples = original.mid(44, 400); // after the canonical 44-byte header
    ASSERT_TRUE(openSong(wav));
    const auto le16 = [](const QByteArray& d, qsizetype at) {
        return int16_t(uint16_t(uint8_t(d[at])) | uint16_t(uint8_t(d[at + 1]) << 8));
    };
    const auto le32 = [](const QByteArray& d, qsizetype at) {
        return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
               uint32_t(uint8_t(d[at + 3])) << 24;
    };
    struct Case {
        uint64_t format;
        const char* magic;
        const char* kind;
        bool bigEndian;
        bool render; // at half gain through the whole chain, else converted unchanged
    } cases[] = {{1, "FORM", "AIFF", true, false}, {2, "RIFF", "WAVE", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        heard.clear();
        rig.player->setExportBypassProcessing(!c.render);
        rig.player->setMixerAudioFileInputGain(c.render ? 0.5f : 1.0f);
        rig.player->setExportFileFormat(c.format);
        rig.player->setExportStartTime(0);
        rig.player->setExportEndTime(1.0);
        ASSERT_EQ(exportAndWait(c.format), 6);
        // The path taken: rendered through the chain, or converted (the previous case's clean-up may land first).
        std::vector<int> statuses = statusesHeard();
        if (!statuses.empty() && statuses.front() == 0)
            statuses.erase(statuses.begin());
        EXPECT_EQ(statuses, (std::vector<int>{1, c.render ? 2 : 3, 6}));
        QFile out(rig.player->exportFileURL().toLocalFile());
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const QByteArray data = out.readAll();
        EXPECT_EQ(data.left(4), QByteArray(c.magic));
        EXPECT_EQ(data.mid(8, 4), QByteArray(c.kind));
        const qsizetype at = data.indexOf(c.bigEndian ? QByteArray("SSND") : QByteArray("data"));
        ASSERT_GT(at, 0);
        const qsizetype first = at + 8 + (c.bigEndian ? 8 : 0); // SSND has offset and block size first
        // 16-bit stereo at 44100 Hz: one second is 176400 bytes of samples.
        EXPECT_NEAR(double(data.size() - first), 176400, 64);
        if (!c.render) {
            QByteArray expected = samples;
            for (int k = 0; k + 1 < expected.size(); k += 2)
                std::swap(expected[k], expected[k + 1]);
            EXPECT_EQ(data.mid(first, expected.size()).toHex(), expected.toHex());
        } else {
            // What the writer declares: 16-bit PCM, 2 channels, 44100 Hz, 4-byte frames, and the sizes it wrote.
            EXPECT_EQ(le32(data, 4), uint32_t(data.size() - 8));
            EXPECT_EQ(le32(data, at + 4), uint32_t(data.size() - first));
            const qsizetype fmt = data.indexOf(QByteArray("fmt "));
            ASSERT_GT(fmt, 0);
            EXPECT_EQ(le16(data, fmt + 8), 1);
            EXPECT_EQ(le16(data, fmt + 10), 2);
            EXPECT_EQ(le32(data, fmt + 12), 44100u);
            EXPECT_EQ(le32(data, fmt + 16), 176400u);
            EXPECT_EQ(le16(data, fmt + 20), 4);
            EXPECT_EQ(le16(data, fmt + 22), 16);
            // Little-endian samples of the tone at half its level, on both channels.
            const qsizetype frames = (data.size() - first) / 4;
            ASSERT_GT(frames, 20000);
            std::vector<float> left, right;
            for (qsizetype f = 0; f < frames; ++f) {
                left.push_back(float(le16(data, first + 4 * f)) / 32768.0f);
                right.push_back(float(le16(data, first + 4 * f + 2)) / 32768.0f);
            }
            EXPECT_NEAR(vtest::audio::peakAbs(left.data() + 4410, 8192), 0.25f, 0.01f);
            EXPECT_NEAR(vtest::audio::peakAbs(right.data() + 4410, 8192), 0.25f, 0.01f);
            EXPECT_NEAR(vtest::audio::peakFrequency(left.data() + 4410, 8192, 44100, 420, 460), 440.0, 0.5);
        }
        rig.player->exportCleanup();
    }
    rig.player->setExportBypassProcessing(false);
    rig.player->setMixerAudioFileInputGain(1.0f);
}

TEST_F(ExportTest, CancelStaysCancelledAndLeavesNoFile) {
    QString out;
    ASSERT_NO_FATAL_FAILURE(startLongRender(0, out));
    rig.player->exportCancel();
    EXPECT_EQ(rig.player->exportStatus(), 7);
    vtest::runMainLoopFor(300ms);
    EXPECT_EQ(rig.player->exportStatus(), 7);
    EXPECT_FALSE(rig.player->isPlaying());
    ASSERT_TRUE(vtest::player::waitFor([&] { return !QFile::exists(out); }, 5s));
    rig.player->exportCleanup();
    EXPECT_EQ(rig.player->exportStatus(), 0);
    EXPECT_EQ(rig.player->mode(), 0);
    rig.player->setTempoChange(0);
}

TEST_F(ExportTest, ASongThatCannotBeReadToItsEndFails) {
    const QString wav = vtest::player::tone(440, 5.0);
    QTemporaryDir dir;
    const QString cut = dir.filePath(QStringLiteral("cut.wav"));
    QFile::copy(wav, cut);
    ASSERT_TRUE(openSong(cut));
    // Cut under the readers, after the song was opened with its full length.
    QFile(cut).resize(QFileInfo(cut).size() / 2);
    struct Case {
        const char* name;
        uint64_t format;
        float tempo;
    } cases[] = {{"convert", 0, 0}, {"render", 2, -20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.player->setTempoChange(c.tempo);
        rig.player->setExportStartTime(0);
        rig.player->setExportEndTime(5.0);
        EXPECT_EQ(exportAndWait(c.format), 5);
        EXPECT_FALSE(QFile::exists(rig.player->exportFileURL().toLocalFile()));
        rig.player->exportCleanup();
    }
}

TEST_F(ExportTest, CleanupReturnsToTheFrameBeforeTheExport) {
    const QString wav = vtest::player::tone(440, 2.0);
    ASSERT_TRUE(openSong(wav));
    rig.player->setCurrentFrame(12345);
    rig.player->setTempoChange(10);
    rig.player->setExportStartTime(0.5);
    rig.player->setExportEndTime(2.0);
    ASSERT_EQ(exportAndWait(2), 6);
    EXPECT_EQ(rig.player->mode(), 3);
    rig.player->exportStart(); // not prepared: nothing
    rig.player->exportInit();  // not idle: nothing
    EXPECT_EQ(rig.player->exportStatus(), 6);
    rig.player->exportCleanup();
    EXPECT_EQ(rig.player->mode(), 0);
    EXPECT_EQ(rig.player->currentFrame(), 12345);
    rig.player->setTempoChange(0);
}

// Leaving export mode by another mode change runs the clean-up: the render stops, its file goes, and the player
// is in the mode asked for.
TEST_F(ExportTest, LeavingExportModeCleansUp) {
    QString out;
    ASSERT_NO_FATAL_FAILURE(startLongRender(2, out));
    rig.player->setMode(2);
    EXPECT_EQ(rig.player->exportStatus(), 0);
    EXPECT_EQ(rig.player->mode(), 2);
    EXPECT_FALSE(QFile::exists(out));
    rig.player->setMode(0);
    rig.player->setTempoChange(0);
}

// Holds the processing thread at chosen reads of the song until the test lets it go on: each stop is reached with
// the render under way, however fast it runs, and the render cannot pass it before the test has acted there.
class RenderGate {
public:
    RenderGate(CVNTimeStretchAudioPlayer& player, std::vector<uint64_t> stops)
        : m_player(player), m_stops(std::move(stops)) {
        m_player.setSourceAccessHook(&RenderGate::source, this);
    }
    ~RenderGate() {
        {
            std::lock_guard guard(m_mutex);
            m_next = m_stops.size();
            m_held = false;
        }
        m_changed.notify_all();
        m_player.setSourceAccessHook(nullptr, nullptr);
    }
    bool isHeld() {
        std::lock_guard guard(m_mutex);
        return m_held;
    }
    // Lets the held read go on, up to the next stop.
    void release() {
        {
            std::lock_guard guard(m_mutex);
            m_held = false;
            ++m_next;
        }
        m_changed.notify_all();
    }

private:
    static void source(void* context, bool entering) {
        auto& self = *static_cast<RenderGate*>(context);
        if (!entering)
            return;
        std::unique_lock lock(self.m_mutex);
        ++self.m_accesses;
        if (self.m_next >= self.m_stops.size() || self.m_accesses < self.m_stops[self.m_next])
            return;
        self.m_held = true;
        self.m_changed.wait(lock, [&] { return !self.m_held; });
    }
    CVNTimeStretchAudioPlayer& m_player;
    const std::vector<uint64_t> m_stops;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;
    uint64_t m_accesses = 0;
    bool m_held = false;
};

// The export renders on its own graph, without a device: a device chosen, lost or changed meanwhile must not take
// that graph down under the render (it takes effect when the export ends).
// Fake speakers and a headset to change to.
struct TwoOutputs {
    vtest::graph::FakeHardware hw;
    const CVNAudioDevice::Ptr speakers =
        CVNAudioDevice::audioDeviceWithID(vtest::graph::kSpeakers, CVNAudioDeviceScopeOutput);
    const CVNAudioDevice::Ptr headset =
        CVNAudioDevice::audioDeviceWithID(vtest::graph::kHeadset, CVNAudioDeviceScopeOutput);
};

TEST_F(ExportTest, DeviceChangesWhileRenderingLeaveTheExportWhole) {
    const TwoOutputs devices;
    const CVNAudioDevice::Ptr &speakers = devices.speakers, &headset = devices.headset;
    ASSERT_TRUE(speakers && headset);
    rig.player->setOutputDevice(speakers);
    ASSERT_NO_FATAL_FAILURE(prepareHalfSpeedRender(6.0));
    // The processing thread reads the 6 s of the song in hundreds of reads (what the stretcher asks for, a few
    // hundred frames), and the output ring holds a few render calls: each stop below comes with the render under
    // way and more of it still to come.
    const CVNAudioDevice::Ptr changes[] = {headset, nullptr, speakers};
    RenderGate gate{*rig.player, {80, 160, 240}};
    rig.player->exportInit();
    rig.player->exportStart();
    ASSERT_EQ(rig.player->exportStatus(), 2);
    // A change at each stop, made while the render is held there, the render going on between.
    int64_t rendered = -1;
    for (size_t k = 0; k < std::size(changes); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return gate.isHeld() || rig.player->exportStatus() != 2; }, 60s));
        ASSERT_EQ(rig.player->exportStatus(), 2);
        EXPECT_GT(rig.player->finalOutputMonoFrame(), rendered);
        rendered = rig.player->finalOutputMonoFrame();
        rig.player->setOutputDevice(changes[k]);
        gate.release();
    }
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rig.player->exportStatus() != 2; }, 60s));
    EXPECT_EQ(rig.player->exportStatus(), 6);
    const int64_t frames = framesOf(rig.player->exportFileURL().toLocalFile());
    EXPECT_NEAR(double(frames) / (12.0 * 44100), 1.0, 0.01);
    rig.player->exportCleanup();
    EXPECT_EQ(rig.player->mode(), 0);
    rig.player->setOutputDevice(nullptr);
    rig.player->setTempoChange(0);
}

// A device change right after the start, before the worker has rendered anything, leaves the export's graph as
// it is: rebuilt there, it would not be started again, and the worker would pull units being replaced.
TEST_F(ExportTest, ADeviceChangeRightAfterTheStartLeavesTheGraphRunning) {
    const TwoOutputs devices;
    ASSERT_TRUE(devices.speakers && devices.headset);
    rig.player->setOutputDevice(devices.speakers);
    ASSERT_NO_FATAL_FAILURE(prepareHalfSpeedRender(2.0));
    rig.player->exportInit();
    const uint64_t opened = rig.player->graphOpenCount();
    rig.player->exportStart();
    ASSERT_EQ(rig.player->exportStatus(), 2);
    rig.player->setOutputDevice(devices.headset);
    EXPECT_TRUE(rig.player->isAuGraphRunning());
    EXPECT_EQ(rig.player->graphOpenCount(), opened) << "the export's graph was rebuilt";
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return rig.player->exportStatus() != 2; }, 60s));
    EXPECT_EQ(rig.player->exportStatus(), 6);
    EXPECT_EQ(framesOf(rig.player->exportFileURL().toLocalFile()), 4 * 44100);
    rig.player->exportCleanup();
    rig.player->setOutputDevice(nullptr);
    rig.player->setTempoChange(0);
}

// Before its first block the render waits for the player to play, but not for ever: a player without a song, one
// whose song did not open, or one that has not started within the bound fails the export (it stayed at 0 % until
// the user cancelled).
TEST(ExportRenderStart, GoesOnWhenPlayingWaitsBoundedAndFailsWithoutASong) {
    using Step = CVNTimeStretchAudioPlayer::ExportRenderStart;
    constexpr int64_t bound = CVNTimeStretchAudioPlayer::kExportStartWaitMs;
    struct Case {
        int status;
        bool songOpen;
        int64_t waitedMs;
        Step expected;
    } cases[] = {
        {CVNAudioPlayerStatusPlaying, true, 0, Step::Go},
        {CVNAudioPlayerStatusPlayingToStop, true, bound * 2, Step::Go},
        {CVNAudioPlayerStatusHolding, true, 0, Step::Go},
        {CVNAudioPlayerStatusPlayingToEnd, true, 0, Step::Go},
        {CVNAudioPlayerStatusAtEnd, true, 0, Step::Go},
        {CVNAudioPlayerStatusLoading, true, 0, Step::Wait},
        {CVNAudioPlayerStatusReady, true, bound - 1, Step::Wait},
        {CVNAudioPlayerStatusPaused, true, bound, Step::Fail},
        {CVNAudioPlayerStatusStopped, true, bound + 1, Step::Fail},
        {CVNAudioPlayerStatusStopped, false, 0, Step::Fail},
        {CVNAudioPlayerStatusPlaying, false, 0, Step::Fail},
        {CVNAudioPlayerStatusNone, true, 0, Step::Fail},
        {CVNAudioPlayerStatusOpenFailed, true, 0, Step::Fail},
        {-1, true, 0, Step::Fail},
        {42, true, 0, Step::Fail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVNTimeStretchAudioPlayer::exportRenderStartStep(c.status, c.songOpen, c.waitedMs), c.expected)
            << c.status << " " << c.songOpen << " " << c.waitedMs;
}

// A player with no song fails an export on each path at once, with its reason in the log and no file left.
TEST_F(ExportTest, WithoutASongEveryPathFailsAtOnce) {
    std::vector<QString> lines;
    std::mutex linesLock;
    const int sink = platform::log::addSink([&](const QString& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });
    struct Case {
        const char* path;
        bool skipParts, bypass;
    } cases[] = {{"render", true, false}, {"convert", false, true}, {"plain", false, false}};
    for (const Case& c : cases) {
        heard.clear();
        rig.player->setExportFileSkipParts(c.skipParts);
        rig.player->setExportBypassProcessing(c.bypass);
        EXPECT_EQ(exportAndWait(2), 5) << c.path;
        const QString file = rig.player->exportFileURL().toLocalFile();
        EXPECT_TRUE(file.isEmpty() || !QFile::exists(file)) << c.path;
        rig.player->exportCleanup();
        EXPECT_EQ(rig.player->exportStatus(), 0) << c.path;
    }
    platform::log::removeSink(sink);
    std::lock_guard guard(linesLock);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString& l) { return l.contains(QStringLiteral("no song is open")); }),
              3);
    rig.player->setExportFileSkipParts(false);
    rig.player->setExportBypassProcessing(false);
}

TEST(ExportPercentage, DerivedFromTheStatus) {
    struct Case {
        int status, value, expected;
    } cases[] = {{0, 50, 0}, {1, 50, 0}, {2, 150, 99}, {3, -4, 0}, {4, 42, 42}, {5, 50, 0},
                 {6, 3, 100}, {7, 50, 0}, {8, 0, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(CVNTimeStretchAudioPlayer::exportPercentageDoneForStatusAndValue(c.status, c.value), c.expected)
            << c.status << " " << c.value;
    EXPECT_EQ(CVNTimeStretchAudioPlayer::exportBitsPerSecond(2), 256000u);
    EXPECT_EQ(CVNTimeStretchAudioPlayer::exportBitsPerSecond(9), 128000u);
}

} // namespace

namespace {

// Inserts one playback delay when reading reaches a frame, as a mark with a delay would.
class DelayOnceEngine : public CVNNullAudioPlayerEngine {
public:
    DelayOnceEngine(std::weak_ptr<CVNTimeStretchAudioPlayer> player, int64_t at)
        : CVNNullAudioPlayerEngine(player), m_player(std::move(player)), m_at(at) {}
    int64_t inputActionFrame() override { return m_inserted ? kNoAction : m_at; }
    int64_t inputExecuteActionsAtFrame(int64_t frame, int mode, bool user) override {
        if (!m_inserted && frame >= m_at) {
            if (auto player = m_player.lock())
                player->engineInsertDelay(0.5, false);
            m_inserted = true;
            return kNoAction;
        }
        return m_inserted ? CVNNullAudioPlayerEngine::inputExecuteActionsAtFrame(frame, mode, user) : m_at;
    }
    int64_t inputSeekedToFrame(int64_t) override { return kAskAgain; }
    std::atomic<bool> m_inserted{false};

private:
    std::weak_ptr<CVNTimeStretchAudioPlayer> m_player;
    int64_t m_at;
};

struct DelayWatch : platform::Object {
    std::atomic<int> changes{0};
    void observeValueForKeyPath(const QString&, Object*, const platform::KeyValueChange& change, void*) override {
        if (!change.isPrior)
            ++changes;
    }
};

} // namespace

// An export renders its delays as silence but counts none of them down: the countdown is for someone listening.
TEST_F(ExportTest, DelaysAreRenderedButNotCountedDown) {
    auto engine = std::make_shared<DelayOnceEngine>(rig.player, 22050);
    rig.player->setEngine(engine);
    auto watch = std::make_shared<DelayWatch>();
    for (const char* key : {"playbackDelayTime", "playbackDelayTimeRemaining"})
        rig.player->addObserver(watch, QString::fromLatin1(key), 0, nullptr);
    ASSERT_TRUE(openSong(vtest::player::tone(440, 2.0)));
    rig.player->setTempoChange(-50); // rendered, not copied
    rig.player->setExportStartTime(0);
    rig.player->setExportEndTime(2.0);
    ASSERT_EQ(exportAndWait(2), 6);
    EXPECT_TRUE(engine->m_inserted.load());
    EXPECT_NEAR(double(framesOf(rig.player->exportFileURL().toLocalFile())), 4.5 * 44100, 2048);
    EXPECT_EQ(watch->changes.load(), 0);
    for (const char* key : {"playbackDelayTime", "playbackDelayTimeRemaining"})
        rig.player->removeObserver(watch.get(), QString::fromLatin1(key));
    rig.player->setEngine(rig.engine);
}

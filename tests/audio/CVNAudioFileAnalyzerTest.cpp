/*
 * Runs the analyzer on small WAV files and converted songs, then checks what it leaves behind: a
 * file of 16-bit peaks, the song's status, progress, duration and tempo. Each fixture test builds
 * a TestItem, hands it to the analyzer and turns the main loop until analysesDone() rises, because
 * the analyzer needs the main queue to record results. The item logs the statuses and progress
 * values it is given, so a test can compare their order afterwards. Two tests hold the item's gate
 * to act while an analysis is under way. The last test calls the peak builder directly, with no
 * file or queue.
 */
#include "AudioFixtures.h"
#include "audio/CVNAudioFileAnalyzer.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/ModelFixture.h"
#include "support/TestSupport.h"
#include "utilities/CVNFileManager.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// 16-bit PCM WAV of exactly `frames` frames, written here (no outside tool needed for exact lengths).
QString writeWav(const QString& path, uint32_t frames, uint32_t rate, uint16_t channels,
                 const std::function<double(uint32_t frame, uint16_t channel)>& sample) {
    // Returns an empty path if the file can't be opened. The header is the plain 44-byte PCM one,
    // so the sizes in it must match what the loops write: 1000 stereo frames give 4000 data bytes.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const quint32 bytes = frames * channels * 2;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 4 bytes for "WAVE", 24 for the fmt
    // chunk and 8 for the data chunk's header make the 36 added to the data.
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    // QDataStream writes each value at the width of its type, so the casts and the parameter types
    // fix the layout; a plain int here would shift every field after it.
    out << quint32(16) << quint16(1) << channels << rate << quint32(rate * channels * 2) << quint16(channels * 2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << bytes;
    // Samples are interleaved frame by frame. Scaling by 32767 and rounding away from zero turns
    // 0.5 into 16384 and -0.25 into -8192, the peaks the tests look for; the clamp keeps louder
    // input from wrapping around.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c)
            out << qint16(std::clamp<long>(std::lround(32767 * sample(i, c)), -32768, 32767));
    return path;
}

// A click every half second (120 BPM): a 5 ms burst of a decaying 2 kHz tone.
double click120(uint32_t frame, uint16_t) {
    // 22050 frames are half a second only at 44100 Hz, so the file must be written at that rate.
    // The first 220 frames of each period carry the burst, and both channels get the same signal.
    const uint32_t at = frame % 22050;
    if (at >= 220)
        return 0.0;
    return 0.8 * std::exp(-double(at) / 60.0) * std::sin(2 * M_PI * 2000.0 * at / 44100.0);
}

// The queue item as the store fills it, held in memory; a gate can hold the analysis when it starts.
class TestItem : public CVNAudioAnalysisItem {
public:
    // The key matters only without a song: two items with the same key then have the same object
    // ID, though they are different objects. The queue test uses this to ask for a song twice.
    TestItem(QString audio, QString data, int status, std::shared_ptr<CVNMediaItemLocalData> mild = {},
             qint64 key = 0)
        : m_audio(std::move(audio)), m_data(std::move(data)), m_status(status), m_mild(std::move(mild)),
          m_key(key) {}

    std::shared_ptr<CVNMediaItemLocalData> mild() const override { return m_mild; }
    platform::ManagedObjectID songObjectID() const override {
        return m_mild ? m_mild->objectID() : platform::ManagedObjectID(QStringLiteral("Song"), m_key, QStringLiteral("t"));
    }
    int importStatus() const override { return m_status.load(); }
    // The status is logged and stored before the gate is tried, so once waitUntilStarted()
    // returns, a status set from outside can't be overwritten by this 6. The logging lock is
    // closed first because the gate takes the same non-recursive mutex again.
    void setImportStatus(int status) override {
        {
            std::lock_guard lock(m_lock);
            m_statuses.push_back(status);
        }
        m_status = status;
        if (status == 6 && m_holdAtStart) {
            std::unique_lock lock(m_lock);
            m_started = true;
            m_cond.notify_all();
            // Blocks the calling thread until release(). The wait gives up m_lock meanwhile, so
            // the test can still read the logs and open the gate.
            m_cond.wait(lock, [&] { return !m_holdAtStart; });
        }
    }
    void setImportProgress(float percent) override {
        std::lock_guard lock(m_lock);
        m_progress.push_back(percent);
    }
    QUrl outputURL() const override { return QUrl::fromLocalFile(m_audio); }
    QUrl analysisURL() const override { return QUrl::fromLocalFile(m_data); }
    bool overwriteBpmValue() const override { return m_overwrite; }
    void setOverwriteBpmValue(bool on) override { m_overwrite = on; }

    // Call this before handing the item to the analyzer: the gate is looked at only when status 6
    // arrives.
    void holdAtStart() { m_holdAtStart = true; }
    // Blocks without turning the main loop, so status 6 has to come from another thread. It
    // returns at once if the item has already started.
    void waitUntilStarted() {
        std::unique_lock lock(m_lock);
        m_cond.wait(lock, [&] { return m_started; });
    }
    // The flag changes under the lock that the waiting thread uses for its check, so the wake-up
    // can't fall between that check and the wait.
    void release() {
        std::lock_guard lock(m_lock);
        m_holdAtStart = false;
        m_cond.notify_all();
    }
    std::vector<int> statuses() {
        std::lock_guard lock(m_lock);
        return m_statuses;
    }
    std::vector<float> progress() {
        std::lock_guard lock(m_lock);
        return m_progress;
    }
    // Stands for a change made by someone other than the analyzer: it skips the log and the gate,
    // so statuses() shows only what came through setImportStatus().
    void setStatusFromOutside(int s) { m_status = s; }

private:
    QString m_audio, m_data;
    std::atomic<int> m_status;
    std::shared_ptr<CVNMediaItemLocalData> m_mild;
    qint64 m_key;
    std::atomic<bool> m_overwrite{false};
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_holdAtStart = false, m_started = false;
    std::vector<int> m_statuses;
    std::vector<float> m_progress;
};

// A file that can't be opened gives an empty array, the same as an empty file, so callers check
// the size before they index into it.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Joins two little-endian bytes into peak number k, without a bounds check. The result is unsigned
// because a full-scale negative sample has the magnitude 32768, one more than int16_t holds.
uint16_t peakAt(const QByteArray& data, int k) {
    return uint16_t(uint8_t(data[2 * k]) | (uint8_t(data[2 * k + 1]) << 8));
}

struct AnalyzerTest : ModelFixture {
    QTemporaryDir work;
    std::unique_ptr<CVNAudioFileAnalyzer> analyzer = CVNAudioFileAnalyzer::create();

    // An analysis under way may be waiting for the main queue to record its progress.
    void TearDown() override {
        vtest::runWhileMainLoopTurns([&] { analyzer.reset(); });
        // The base fixture goes last, after the analyzer that works on its songs has been
        // destroyed.
        ModelFixture::TearDown();
    }

    QString at(const QString& name) const { return work.filePath(name); }
    std::shared_ptr<TestItem> item(const QString& audio, int status = 5, std::shared_ptr<CVNMediaItemLocalData> mild = {},
                                   qint64 key = 1) {
        // The waveform is named after the audio file's base name, inside the temporary directory.
        // Items made from the same audio therefore share one output path, even when their keys
        // differ.
        const QString data = at(QFileInfo(audio).completeBaseName() + QStringLiteral(".waveformdata"));
        return std::make_shared<TestItem>(audio, data, status, std::move(mild), key);
    }
    // Runs the item to its end; the main loop turns meanwhile, since record blocks run on the main queue.
    void analyzeAndWait(const std::shared_ptr<TestItem>& i) {
        // The count is read before the item is queued, so a very quick analysis can't be missed,
        // and comparing with it lets one test run several analyses. A timeout fails the test but
        // returns only from this helper.
        const uint64_t before = analyzer->analysesDone();
        analyzer->setEnabled(true);
        analyzer->analyzeWithTracker(i);
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return analyzer->analysesDone() > before; }, 60s));
    }
};

TEST_F(AnalyzerTest, ThousandFramesGiveThreePeaksInSixBytes) {
    // At 396 frames a peak, 1000 frames split into 396, 396 and a remainder of 208. The level
    // drops exactly at frame 792, where the third block starts, so a block boundary off by a few
    // frames would let 0.5 leak into the last peak.
    const QString wav = writeWav(at(QStringLiteral("short.wav")), 1000, 44100, 2,
                                 [](uint32_t f, uint16_t c) { return f >= 792 ? (c ? -0.25 : 0.1) : 0.5; });
    auto i = item(wav);
    vtest::LogCapture log;
    analyzeAndWait(i);
    const QByteArray data = readAll(i->analysisURL().toLocalFile());
    ASSERT_EQ(data.size(), 6) << testing::PrintToString(i->statuses());
    // The last required length leaves the partial last block out, so the line is logged (below the terminal's
    // level: the block was planned).
    EXPECT_TRUE(log.contains(QStringLiteral("Expected data length: 6, required: 4, allocated: 6")))
        << log.lines().join('\n').toStdString();
    EXPECT_NEAR(peakAt(data, 0), 16384, 2);
    EXPECT_NEAR(peakAt(data, 2), 8192, 2); // frames 792-999 plus zeros, the larger channel
    EXPECT_FALSE(QFile::exists(at(QStringLiteral("short.waveformwriting"))));
    EXPECT_EQ(i->statuses(), (std::vector<int>{6, 7}));
    EXPECT_NEAR(analyzer->playbackDuration(), 1000.0 / 44100, 1e-9);
}

TEST_F(AnalyzerTest, OtherRatesAndChannelCountsAreDecodedAt44100Stereo) {
    struct Case {
        int rate, channels;
    } cases[] = {{22050, 2}, {44100, 1}, {48000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch");
        const QString wav = writeWav(at(QStringLiteral("tone_%1_%2.wav").arg(c.rate).arg(c.channels)), uint32_t(c.rate),
                                     uint32_t(c.rate), uint16_t(c.channels),
                                     [&](uint32_t f, uint16_t) { return 0.5 * std::sin(2 * M_PI * 440.0 * f / c.rate); });
        auto i = item(wav);
        analyzeAndWait(i);
        const QByteArray data = readAll(i->analysisURL().toLocalFile());
        // One second of audio, whatever the file's rate: ceil(44100 / 396) peaks.
        EXPECT_NEAR(data.size() / 2, 112, 1);
        EXPECT_NEAR(analyzer->playbackDuration(), 1.0, 0.002);
        int loud = 0;
        // The first and last peaks are skipped, since the edges may be affected by resampling or a
        // partial block. A 396-frame block holds almost four cycles of 440 Hz, so each inner one
        // should come close to 16384; of about 110, one may miss. The mono case also shows that
        // spreading one channel over two doesn't lower the level.
        for (int k = 1; k + 1 < data.size() / 2; ++k)
            loud += std::abs(int(peakAt(data, k)) - 16384) < 600;
        EXPECT_GE(loud, data.size() / 2 - 3);
        EXPECT_EQ(i->statuses().back(), 7);
    }
}

// The formats a Linux musician's songs come in, converted from a song whose Vorbis blocks change size: the
// duration to the frame and the peaks of FFmpeg's own decode (at 44.1 kHz, as the analyzer reads).
TEST_F(AnalyzerTest, OggVorbisFlacAndOpusGiveTheirDurationAndTheDecodedPeaks) {
    struct Case {
        const char* extension;
        const char* codec;
        int tolerance; // in 1/32768; Opus is decoded at 48 kHz and resampled on both sides
    } cases[] = {{"ogg", "", 1}, {"oga", "libvorbis", 1}, {"flac", "flac", 1}, {"opus", "libopus", 400},
                 {"ogg", "libopus", 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extension << " " << c.codec);
        const QString song =
            vtest::audio::variableBlockFile(QString::fromLatin1(c.extension), QString::fromLatin1(c.codec), 5);
        // FFmpeg's decode at the analyzer's rate, as 16-bit stereo.
        const QString raw = at(QStringLiteral("reference.s16"));
        ASSERT_TRUE(vtest::audio::runTool(QStringLiteral("ffmpeg"),
                                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                           QStringLiteral("-i"), song, QStringLiteral("-ar"), QStringLiteral("44100"),
                                           QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-f"),
                                           QStringLiteral("s16le"), raw}));
        const QByteArray pcm = readAll(raw);
        // Points into pcm, which must stay alive and unchanged while the samples are read. A frame
        // is two interleaved 16-bit values, hence the division by 4 below.
        const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
        const size_t frames = std::min<size_t>(size_t(pcm.size()) / 4, 5 * 44100);
        auto i = item(song);
        analyzeAndWait(i);
        EXPECT_EQ(i->statuses().back(), 7);
        EXPECT_NEAR(analyzer->playbackDuration(), 5.0, 0.5 / 44100);
        const QByteArray data = readAll(i->analysisURL().toLocalFile());
        // Rounds up, so a partial block still gets a peak: 220500 frames at 396 each give 557.
        ASSERT_EQ(size_t(data.size()) / 2, (5 * 44100 + CVNAudioFileAnalyzer::kFramesPerPeak - 1) /
                                                CVNAudioFileAnalyzer::kFramesPerPeak);
        int worst = 0;
        // Rebuilds each peak from the reference as the largest magnitude in either channel and
        // keeps the worst difference. The final partial block is left out. Widening to int before
        // abs() keeps -32768 from overflowing.
        for (size_t k = 0; k + 1 < size_t(data.size()) / 2; ++k) {
            int peak = 0;
            for (size_t f = k * CVNAudioFileAnalyzer::kFramesPerPeak;
                 f < std::min(frames, (k + 1) * CVNAudioFileAnalyzer::kFramesPerPeak); ++f)
                peak = std::max({peak, std::abs(int(samples[2 * f])), std::abs(int(samples[2 * f + 1]))});
            worst = std::max(worst, std::abs(peak - int(peakAt(data, int(k)))));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(AnalyzerTest, StatusesFollowTheSongsState) {
    struct Case {
        const char* name;
        int start;
        std::vector<int> statuses;
        bool waveform;
    } cases[] = {
        {"needs analysis", 5, {6, 7}, true},
        {"redo analysis", 8, {6, 7}, true},
        {"already analyzing", 6, {7}, true},
        {"ready to play", 7, {}, false},
        {"failed", 4, {}, false},
    };
    const QString wav = vtest::audio::toneFile(QStringLiteral("wav"), 440, 0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto i = item(wav, c.start);
        // All cases use the same WAV and so the same waveform path; a file left by an earlier case
        // would make the cases that expect none fail.
        QFile::remove(i->analysisURL().toLocalFile());
        // This returns for the ready and failed songs too: they count as done although no status
        // is set and no waveform is written. A song already at 6 gets only the closing 7.
        analyzeAndWait(i);
        EXPECT_EQ(i->statuses(), c.statuses);
        EXPECT_EQ(QFile::exists(i->analysisURL().toLocalFile()), c.waveform);
    }
    {
        SCOPED_TRACE("missing file");
        auto i = item(at(QStringLiteral("gone.wav")));
        analyzeAndWait(i);
        EXPECT_EQ(i->statuses(), (std::vector<int>{6, 4}));
    }
    {
        SCOPED_TRACE("not audio");
        QFile junk(at(QStringLiteral("junk.wav")));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        auto i = item(junk.fileName());
        analyzeAndWait(i);
        // Stops here if there are not two entries, since the next line indexes the second. Either
        // 3 or 4 is accepted as the outcome for junk.
        ASSERT_EQ(i->statuses().size(), 2u);
        EXPECT_TRUE(i->statuses()[1] == 3 || i->statuses()[1] == 4) << i->statuses()[1];
    }
}

TEST_F(AnalyzerTest, ProgressStepsAndTheFileNeverHalfWritten) {
    const QString wav = vtest::audio::toneFile(QStringLiteral("wav"), 440, 5.0);
    auto i = item(wav);
    analyzeAndWait(i);
    const std::vector<float> progress = i->progress();
    // With steps of at least 5, fifteen values span at least 70 points, so progress has to be
    // reported through most of the run rather than just at its ends.
    ASSERT_GE(progress.size(), 15u);
    for (size_t k = 1; k < progress.size(); ++k)
        EXPECT_GE(progress[k], progress[k - 1] + 5.0f);
    EXPECT_LE(progress.back(), 100.0f);
    // No temporary files left beside the waveform.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(AnalyzerTest, ASongLeavingAnalysisKeepsItsStatusAndLosesItsWaveform) {
    const QString wav = vtest::audio::toneFile(QStringLiteral("wav"), 440, 5.0);
    auto i = item(wav);
    // The gate keeps the analysis at its first status while the song is moved to 2. When released,
    // the analyzer has to notice the change by itself: it must neither write 7 over the 2 nor
    // leave a waveform.
    i->holdAtStart();
    analyzer->setEnabled(true);
    analyzer->analyzeWithTracker(i);
    i->waitUntilStarted();
    i->setStatusFromOutside(2);
    i->release();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return analyzer->analysesDone() > 0; }, 30s));
    EXPECT_EQ(i->importStatus(), 2);
    EXPECT_FALSE(QFile::exists(i->analysisURL().toLocalFile()));
    // The marker stays, so the song never counts as analyzed.
    EXPECT_TRUE(QFile::exists(CVNFileManager::changeFileExtension(i->analysisURL().toLocalFile(),
                                                                  QStringLiteral("waveformwriting"))));
}

TEST_F(AnalyzerTest, QueueKeepsTheRunningOneAndTheFiveNewest) {
    const QString wav = vtest::audio::toneFile(QStringLiteral("wav"), 440, 0.5);
    // Key 100 keeps the running item apart from the requests, whose keys are 0 to 6. While it is
    // held, nothing behind it can start, so the queue's contents are stable enough to compare.
    auto running = item(wav, 5, {}, 100);
    running->holdAtStart();
    analyzer->setEnabled(true);
    analyzer->analyzeWithTracker(running);
    running->waitUntilStarted();
    std::vector<std::shared_ptr<TestItem>> requests;
    for (qint64 k = 0; k < 7; ++k) {
        // Status 7 means these need no analysis, so they pass through quickly once the queue moves
        // again.
        requests.push_back(item(wav, 7, {}, k));
        analyzer->analyzeWithTracker(requests.back());
    }
    auto queue = analyzer->analysisLifoQueue();
    ASSERT_EQ(queue.size(), 6u);
    EXPECT_EQ(queue[0], running);
    // Newest first: position 1 holds request 6 and position 5 holds request 2, while requests 0
    // and 1 have dropped out.
    for (size_t k = 1; k < 6; ++k)
        EXPECT_EQ(queue[k], requests[7 - k]) << k;

    // A queued song asked for again moves up behind the running one, once.
    analyzer->analyzeWithTracker(item(wav, 7, {}, 3));
    queue = analyzer->analysisLifoQueue();
    ASSERT_EQ(queue.size(), 6u);
    EXPECT_EQ(queue[1], requests[3]);
    EXPECT_TRUE(analyzer->isItemQueuedForAnalysis(*requests[2]));
    EXPECT_FALSE(analyzer->isItemQueuedForAnalysis(*requests[0]));

    // Disabled, the running one finishes and the rest waits.
    analyzer->setEnabled(false);
    running->release();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return analyzer->analysesDone() == 1; }, 30s));
    // Gives a wrongly started second analysis time to show up before the queue is counted; the
    // five waiting requests must still be there.
    vtest::runMainLoopFor(100ms);
    EXPECT_EQ(analyzer->analysisLifoQueue().size(), 5u);
    analyzer->setEnabled(true);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return analyzer->analysisLifoQueue().empty(); }, 30s));
}

TEST_F(AnalyzerTest, ClickTrackTempoAndTheStoredTempo) {
    // Thirty seconds hold 60 clicks, one every 0.5 s, which makes 60 / 0.5 = 120 BPM.
    const QString clicks = writeWav(at(QStringLiteral("clicks.wav")), 44100 * 30, 44100, 2, click120);
    struct Case {
        const char* name;
        double stored;
        bool overwrite;
        bool detects;
    } cases[] = {
        {"no tempo yet", 0, false, true},
        {"stored tempo kept", 97, false, false},
        {"stored tempo replaced", 97, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto song = CVNMediaItemLocalData::createInContext(context);
        ASSERT_NE(song, nullptr);
        song->setValueForKey(c.stored, QStringLiteral("bpm"));
        auto i = item(clicks, 5, song);
        i->setOverwriteBpmValue(c.overwrite);
        analyzeAndWait(i);
        EXPECT_EQ(analyzer->bpmDetectorWasUsed(), c.detects);
        const double bpm = song->valueForKey(QStringLiteral("bpm")).toDouble();
        if (c.detects)
            EXPECT_NEAR(bpm, 120.0, 1.0);
        else
            EXPECT_EQ(bpm, c.stored);
        EXPECT_NEAR(song->playbackDurationAsInterval(), 30.0, 1e-6);
    }
}

TEST(AnalyzerWaveForm, PeaksOfAChunk) {
    // The 800 frames make blocks of 396, 396 and 8. Each block has one non-zero sample, in
    // differing channels and signs, so a peak that ignored a channel or kept the sign would show.
    std::vector<int16_t> samples(2 * 800, 0);
    samples[3] = -32768;        // frame 1, right channel: full-scale negative
    samples[2 * 400] = 1200;    // second block
    samples[2 * 799 + 1] = -77; // third, partial block
    QByteArray peaks(6, '\0');
    EXPECT_EQ(CVNAudioFileAnalyzer::buildWaveForm(samples.data(), 800, 2, peaks, 0), 3u);
    EXPECT_EQ(peakAt(peaks, 0), 32768);
    EXPECT_EQ(peakAt(peaks, 1), 1200);
    EXPECT_EQ(peakAt(peaks, 2), 77);
    // A full buffer takes no more.
    QByteArray small(2, '\0');
    // Two bytes have room for one peak, so of the three blocks only the first is stored; the
    // return value counts the peaks written, and the buffer must not be enlarged.
    EXPECT_EQ(CVNAudioFileAnalyzer::buildWaveForm(samples.data(), 800, 2, small, 0), 1u);
    EXPECT_EQ(small.size(), 2);
}

} // namespace

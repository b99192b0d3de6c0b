/*
 * Opens generated audio files through CVNEAFRead and compares what comes back with lengths,
 * samples and status codes known beforehand. A reader is opened with a client rate and channel
 * count; its length, seeks and tell() then count frames at that client rate, whatever the file's
 * own. The last argument of the open chooses float or 16-bit samples, and a read call of the wrong
 * form answers -1. Without an open file the reads answer -1 and length, position and rates are 0,
 * yet the same object can be opened again.
 */
#include "audio/CVNEAFRead.h"

#include "audio/AudioFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using vtest::audio::toneFile;

namespace {

// Three seconds of a 440 Hz tone: 132300 frames at 44100 Hz or 144000 at 48000 Hz, the lengths the
// tests count on.
QUrl tone(const char* extension, int rate = 44100) {
    return QUrl::fromLocalFile(toneFile(QString::fromLatin1(extension), 440, 3.0, rate));
}

// Reads from the current position to the end; left channel.
std::vector<float> readRest(CVNEAFRead& r) {
    std::vector<float> l(4096), rr(4096), out;
    float* ch[2] = {l.data(), rr.data()};
    // A result of 0 ends the loop, and so does -1, so a failed read looks like the end of the
    // file. Callers tell the two apart by checking the size.
    for (int64_t n; (n = r.read(4096, ch)) > 0;)
        out.insert(out.end(), l.begin(), l.begin() + n);
    return out;
}

} // namespace

TEST(CVNEAFRead, OpensAtTheClientRateAndReportsLength) {
    CVNEAFRead r;
    ASSERT_EQ(r.openFileForRead(tone("wav", 48000), 44100, 2, true), 0);
    EXPECT_DOUBLE_EQ(r.rateRatio(), 0.91875);
    EXPECT_EQ(r.fileNumFrames(), 132300); // 144000 × 0.91875
    EXPECT_EQ(r.sampleRate(), 44100);
    EXPECT_EQ(r.fileSampleRate(), 48000);
    EXPECT_EQ(r.outputABSD()->mFormatFlags, 41u);
    EXPECT_EQ(r.outputABSD()->mBytesPerFrame, 4u);
    EXPECT_EQ(int64_t(readRest(r).size()), 132300);
    EXPECT_EQ(r.tell(), 132300);

    // The same reader is opened again without a close in between. A rate of -1 keeps the file's
    // own 48000 Hz, so the ratio is 1 and the length is the full 3 × 48000 frames.
    ASSERT_EQ(r.openFileForRead(tone("wav", 48000), -1, 2), 0);
    EXPECT_DOUBLE_EQ(r.rateRatio(), 1.0);
    EXPECT_EQ(r.fileNumFrames(), 144000);
    EXPECT_EQ(r.outputABSD()->mFormatFlags, 12u);
    EXPECT_EQ(r.outputABSD()->mBytesPerFrame, 4u);
}

TEST(CVNEAFRead, SeekingToAFrameGivesTheSamplesOfReadingUpToIt) {
    struct Case {
        const char* extension;
        int rate;
        int channels;
        // Largest difference accepted for a sample: 0 for lossless files already at 44100 Hz,
        // which must match exactly, and 1e-5 where a lossy decoder or the resampler is at work.
        float tolerance;
        bool hiss = false;
    } cases[] = {
        {"wav", 44100, 2, 0.f},
        {"flac", 44100, 2, 0.f},
        {"mp3", 44100, 2, 1e-5f},
        {"m4a", 44100, 2, 1e-5f},
        // A noise floor makes the AAC encoder substitute noise, which its decoder draws from a running generator.
        {"m4a", 44100, 2, 1e-5f, true},
        {"mp3", 44100, 1, 1e-5f, true},
        {"m4a", 48000, 2, 1e-5f},
        {"mp3", 22050, 1, 1e-5f},
        // Every file rate, resampled to the client's 44100 Hz, from mono and from stereo.
        {"wav", 8000, 1, 1e-5f},
        {"wav", 8000, 2, 1e-5f},
        {"wav", 11025, 1, 1e-5f},
        {"wav", 11025, 2, 1e-5f},
        {"wav", 22050, 1, 1e-5f},
        {"wav", 22050, 2, 1e-5f},
        {"wav", 32000, 1, 1e-5f},
        {"wav", 32000, 2, 1e-5f},
        {"wav", 44100, 1, 0.f},
        {"wav", 48000, 1, 1e-5f},
        {"wav", 48000, 2, 1e-5f},
        {"wav", 88200, 1, 1e-5f},
        {"wav", 88200, 2, 1e-5f},
        {"wav", 96000, 1, 1e-5f},
        {"wav", 96000, 2, 1e-5f},
    };
    for (const Case& c : cases) {
        const QString ext = QString::fromLatin1(c.extension);
        const QString path = c.hiss ? vtest::audio::hissingToneFile(ext, c.rate, c.channels)
                                    : toneFile(ext, 440, 3.0, c.rate, c.channels);
        const std::string name = std::string(c.extension) + "@" + std::to_string(c.rate) + "/" +
                                 std::to_string(c.channels) + (c.hiss ? " hiss" : "");
        CVNEAFRead r;
        ASSERT_EQ(r.openFileForRead(QUrl::fromLocalFile(path), 44100, 2, true), 0) << name;
        const std::vector<float> all = readRest(r);
        // The same length is required of the lossy formats, so padding added by an encoder must
        // not show up as extra frames.
        ASSERT_EQ(all.size(), 132300u) << name;
        for (int64_t frame :
             {int64_t(0), int64_t(777), int64_t(2112), int64_t(2113), int64_t(65537), int64_t(130000)}) {
            r.seekToFrame(frame);
            EXPECT_EQ(r.tell(), frame) << name;
            const std::vector<float> rest = readRest(r);
            ASSERT_EQ(int64_t(rest.size()), 132300 - frame) << name << " frame " << frame;
            float worst = 0;
            // A decoder or resampler restarted in the wrong state would differ right after the
            // seek, so the start is compared. Even frame 130000 leaves 2300 frames, enough for the
            // full 2048.
            for (size_t k = 0; k < std::min<size_t>(2048, rest.size()); ++k)
                worst = std::max(worst, std::fabs(rest[k] - all[size_t(frame) + k]));
            EXPECT_LE(worst, c.tolerance) << name << " frame " << frame;
        }
        r.seekToPercent(50);
        EXPECT_EQ(r.tell(), 66150) << name;
    }
}

TEST(CVNEAFRead, ArrayReadsHonourTheOffsetAndConsecutiveReadsZeroFill) {
    CVNEAFRead r;
    ASSERT_EQ(r.openFileForRead(tone("wav"), 44100, 2, true), 0);
    std::vector<float> l(300, 9.f), rr(300, 9.f);
    float* ch[2] = {l.data(), rr.data()};
    // The last argument is an offset into the destination, not the file: 200 frames land in
    // elements 100 to 299. The 9s filled in beforehand show that element 99 was left alone, and
    // the result does not include the offset.
    EXPECT_EQ(r.read(200, ch, 100), 200);
    EXPECT_EQ(l[99], 9.f);
    EXPECT_NEAR(l[100], 0.f, 0.01f); // the tone starts at zero
    EXPECT_NE(l[299], 9.f);
    EXPECT_EQ(r.readFloatsConsecutive(10, ch), -1); // float form only for the 16-bit reader

    CVNEAFRead s;
    ASSERT_EQ(s.openFileForRead(tone("wav"), 44100, 2), 0);
    // Leaves 50 frames for a request of 100. The call returns the 50 it really read and sets
    // elements 50 to 99 to zero, where the prefilled 7 would otherwise remain.
    s.seekToFrame(132300 - 50);
    std::vector<int16_t> a(100, 7), b(100, 7);
    int16_t* ich[2] = {a.data(), b.data()};
    EXPECT_EQ(s.readSInt16Consecutive(100, ich), 50);
    EXPECT_NE(a[10], 7);
    EXPECT_EQ(a[50], 0);
    EXPECT_EQ(b[99], 0);
    s.seekToFrame(1000);
    std::vector<float> f(64, 9.f), g(64, 9.f);
    float* fch[2] = {f.data(), g.data()};
    EXPECT_EQ(s.readFloatsConsecutive(64, fch), 64);
    // The bound shows that 16-bit samples are scaled to the -1 to 1 range and not passed on as raw
    // integers; both channels carry the same tone.
    EXPECT_LT(std::fabs(f[0]), 0.51f);
    EXPECT_NEAR(f[0], g[0], 0.002f);
}

TEST(CVNEAFRead, ClosedOrBrokenFilesGiveTheirStatusNotACrash) {
    vtest::LogCapture log;
    CVNEAFRead r;
    float* none[2] = {nullptr, nullptr};
    // The channel pointers are null, so a closed reader has to answer before it writes through
    // them.
    EXPECT_EQ(r.read(10, none), -1);
    EXPECT_EQ(r.readFloatsConsecutive(10, none), -1);
    EXPECT_EQ(r.readSInt16Consecutive(10, nullptr), -1);
    EXPECT_EQ(r.fileNumFrames(), 0);
    EXPECT_EQ(r.tell(), 0);
    EXPECT_EQ(r.sampleRate(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("No file reference!")));
    r.seekToFrame(10);

    QByteArray junk(4096, '\x5a');
    const QString bad = vtest::audio::fileWithBytes(QStringLiteral("junk.m4a"), junk);
    const OSStatus st = r.openFileForRead(QUrl::fromLocalFile(bad), 44100, 2, true);
    EXPECT_NE(st, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("ExtAudioFileOpenURL")));
    EXPECT_EQ(r.closeFile(), 0);

    EXPECT_NE(r.openFileForRead(tone("wav"), 0, 2, true), 0); // no client rate
    EXPECT_TRUE(log.contains(QStringLiteral("Set client data format.")));
    EXPECT_NE(r.openFileForRead(tone("wav"), 44100, 0, true), 0);

    const QString cut = vtest::audio::truncatedCopy(toneFile(QStringLiteral("mp3")), 0.3);
    // A cut MP3 still opens, and reading it simply ends early: there are fewer frames than the
    // 132300 of three full seconds, but well over 20000.
    ASSERT_EQ(r.openFileForRead(QUrl::fromLocalFile(cut), 44100, 2, true), 0);
    const std::vector<float> rest = readRest(r);
    EXPECT_GT(rest.size(), 20000u);
    EXPECT_LT(rest.size(), 132300u);
    r.closeFile();
    EXPECT_EQ(r.read(10, none), -1);
    EXPECT_EQ(r.fileABSD()->mSampleRate, 0);
}

TEST(CVNEAFRead, AFailedOpenLeavesAReaderOnWhichEveryCallAnswersAnError) {
    vtest::LogCapture log;
    // More channels than the reader hands out: the open fails at the client-format step.
    const QString many = toneFile(QStringLiteral("wav"), 440, 0.5, 44100, 24);
    const QString junk = vtest::audio::fileWithBytes(QStringLiteral("junk.wav"), QByteArray(4096, '\x5a'));
    struct Case {
        QString path;
        int channels;
        const char* step;
    } cases[] = {
        {many, 24, "Set client data format."},
        {toneFile(QStringLiteral("wav")), 17, "Set client data format."},
        {junk, 2, "ExtAudioFileOpenURL"},
    };
    for (const Case& c : cases) {
        for (bool afterAGoodOpen : {false, true}) {
            CVNEAFRead r;
            if (afterAGoodOpen) {
                // A good 48000 Hz file goes first in this round, so a rate or format kept from it
                // would show up where 0 is expected after the failed open.
                ASSERT_EQ(r.openFileForRead(tone("wav", 48000), 44100, 2, true), 0);
                ASSERT_EQ(r.fileABSD()->mSampleRate, 48000);
            }
            EXPECT_NE(r.openFileForRead(QUrl::fromLocalFile(c.path), 44100, c.channels, true), 0) << c.step;
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.step)));
            // Nothing of the previous file is left to be mistaken for this one's.
            EXPECT_EQ(r.fileABSD()->mSampleRate, 0) << c.step;
            EXPECT_EQ(r.outputABSD()->mChannelsPerFrame, 0u) << c.step;
            std::vector<float> l(64), rr(64);
            float* ch[2] = {l.data(), rr.data()};
            r.seekToFrame(1000);
            r.seekToPercent(50);
            EXPECT_EQ(r.read(64, ch), -1) << c.step;
            EXPECT_EQ(r.read(64, ch, 10), -1) << c.step;
            EXPECT_EQ(r.readFloatsConsecutive(64, ch), -1) << c.step;
            EXPECT_EQ(r.readSInt16Consecutive(64, nullptr), -1) << c.step;
            EXPECT_EQ(r.fileNumFrames(), 0) << c.step;
            EXPECT_EQ(r.tell(), 0) << c.step;
            EXPECT_EQ(r.sampleRate(), 0) << c.step;
            EXPECT_EQ(r.fileSampleRate(), 0) << c.step;
            EXPECT_EQ(r.closeFile(), 0);
            // The reader is still good for the next file.
            ASSERT_EQ(r.openFileForRead(tone("wav"), 44100, 2, true), 0);
            EXPECT_EQ(r.read(64, ch), 64);
        }
    }
}

TEST(CVNEAFRead, AStreamThatChangesLayoutAndRatePlaysToItsEnd) {
    // Two files joined into one: a stereo 44100 Hz MP3 of 440 Hz, then a mono 22050 Hz one of 660 Hz.
    const QString dir = vtest::audio::fixtureDir().path();
    const QString stereo = dir + QStringLiteral("/joined_a.mp3"), mono = dir + QStringLiteral("/joined_b.mp3");
    vtest::audio::encodeWav(toneFile(QStringLiteral("wav"), 440, 1.0, 44100, 2), stereo, QStringLiteral("mp3"));
    vtest::audio::encodeWav(toneFile(QStringLiteral("wav"), 660, 1.0, 22050, 1), mono, QStringLiteral("mp3"));
    QFile a(stereo), b(mono);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QString joined = vtest::audio::fileWithBytes(QStringLiteral("joined.mp3"), a.readAll() + b.readAll());

    CVNEAFRead r;
    ASSERT_EQ(r.openFileForRead(QUrl::fromLocalFile(joined), 44100, 2, true), 0);
    std::vector<float> left, right;
    std::vector<float> l(4096), rr(4096);
    float* ch[2] = {l.data(), rr.data()};
    for (int64_t n; (n = r.read(4096, ch)) > 0;) {
        left.insert(left.end(), l.begin(), l.begin() + n);
        right.insert(right.end(), rr.begin(), rr.begin() + n);
    }
    // Both parts, each about a second long.
    ASSERT_GT(left.size(), 80000u);
    // The first part gives about 44100 frames and the second, 22050 frames at half the rate, about
    // as many again. The margin around 88200 leaves room for MP3 padding.
    ASSERT_LT(left.size(), 96000u);
    EXPECT_EQ(r.tell(), int64_t(left.size()));
    EXPECT_NEAR(vtest::audio::peakFrequency(left.data() + 10000, 8192, 44100, 400, 700), 440.0, 1.0);
    // The window stops 10000 frames short of the end. For 88200 frames it starts at 70008, well
    // inside the second part, which begins near 44100. The lower bound checked above also keeps
    // this unsigned subtraction from wrapping.
    const size_t late = left.size() - 8192 - 10000;
    EXPECT_NEAR(vtest::audio::peakFrequency(left.data() + late, 8192, 44100, 400, 700), 660.0, 1.0);
    EXPECT_NEAR(vtest::audio::peakAbs(right.data() + late, 8192), 0.5f, 0.05f); // the mono part on both sides
    for (size_t k = 0; k < left.size(); ++k)
        ASSERT_TRUE(std::isfinite(left[k]) && std::isfinite(right[k])) << k;

    // Seeking back into the first part and reading on crosses the change again.
    r.seekToFrame(20000);
    EXPECT_EQ(int64_t(readRest(r).size()), int64_t(left.size()) - 20000);

    // The minimal inputs that once made the reader use freed memory: read to the end, at two client forms.
    for (const char* name : {"joined_stereo_then_mono_min.mp3", "joined_stereo_then_mono.mp3"}) {
        const QUrl url = QUrl::fromLocalFile(vtest::fixturesPath() + QStringLiteral("/audio/") + QLatin1String(name));
        CVNEAFRead f;
        ASSERT_EQ(f.openFileForRead(url, 44100, 2, true), 0) << name;
        const std::vector<float> all = readRest(f);
        EXPECT_GT(all.size(), 0u) << name;
        EXPECT_EQ(f.tell(), int64_t(all.size())) << name;
        f.seekToFrame(int64_t(all.size()) / 2);
        // The samples are not looked at; the point is to decode across the change once more after
        // a seek.
        readRest(f);
        CVNEAFRead g;
        ASSERT_EQ(g.openFileForRead(url, 22050, 1), 0) << name;
        std::vector<int16_t> samples(1024);
        // A single pointer is enough because this reader was opened for one channel, and 1024
        // matches the buffer's size.
        int16_t* one[1] = {samples.data()};
        int64_t total = 0;
        for (int64_t n; (n = g.readSInt16Consecutive(1024, one)) > 0;)
            total += n;
        EXPECT_GT(total, 0) << name;
    }
}

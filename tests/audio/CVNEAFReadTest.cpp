#include "audio/CVNEAFRead.h"

#include "audio/AudioFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using vtest::audio::toneFile;

namespace {

QUrl tone(const char* extension, int rate = 44100) {
    return QUrl::fromLocalFile(toneFile(QString::fromLatin1(extension), 440, 3.0, rate));
}

// Reads from the current position to the end; left channel.
std::vector<float> readRest(CVNEAFRead& r) {
    std::vector<float> l(4096), rr(4096), out;
    float* ch[2] = {l.data(), rr.data()};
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
        float tolerance;
    } cases[] = {{"wav", 44100, 0.f}, {"flac", 44100, 0.f}, {"mp3", 44100, 1e-5f},
                 {"m4a", 44100, 1e-5f}, {"wav", 48000, 1e-4f}};
    for (const Case& c : cases) {
        CVNEAFRead r;
        ASSERT_EQ(r.openFileForRead(tone(c.extension, c.rate), 44100, 2, true), 0) << c.extension;
        const std::vector<float> all = readRest(r);
        ASSERT_EQ(all.size(), 132300u) << c.extension;
        for (int64_t frame : {int64_t(0), int64_t(777), int64_t(2112), int64_t(2113), int64_t(65537), int64_t(130000)}) {
            r.seekToFrame(frame);
            EXPECT_EQ(r.tell(), frame);
            const std::vector<float> rest = readRest(r);
            ASSERT_EQ(int64_t(rest.size()), 132300 - frame) << c.extension << " " << frame;
            float worst = 0;
            for (size_t k = 0; k < std::min<size_t>(2048, rest.size()); ++k)
                worst = std::max(worst, std::fabs(rest[k] - all[size_t(frame) + k]));
            EXPECT_LE(worst, c.tolerance) << c.extension << "@" << c.rate << " frame " << frame;
        }
        r.seekToPercent(50);
        EXPECT_EQ(r.tell(), 66150);
    }
}

TEST(CVNEAFRead, ArrayReadsHonourTheOffsetAndConsecutiveReadsZeroFill) {
    CVNEAFRead r;
    ASSERT_EQ(r.openFileForRead(tone("wav"), 44100, 2, true), 0);
    std::vector<float> l(300, 9.f), rr(300, 9.f);
    float* ch[2] = {l.data(), rr.data()};
    EXPECT_EQ(r.read(200, ch, 100), 200);
    EXPECT_EQ(l[99], 9.f);
    EXPECT_NEAR(l[100], 0.f, 0.01f); // the tone starts at zero
    EXPECT_NE(l[299], 9.f);
    EXPECT_EQ(r.readFloatsConsecutive(10, ch), -1); // float form only for the 16-bit reader

    CVNEAFRead s;
    ASSERT_EQ(s.openFileForRead(tone("wav"), 44100, 2), 0);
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
    EXPECT_LT(std::fabs(f[0]), 0.51f);
    EXPECT_NEAR(f[0], g[0], 0.002f);
}

TEST(CVNEAFRead, ClosedOrBrokenFilesGiveTheirStatusNotACrash) {
    vtest::LogCapture log;
    CVNEAFRead r;
    float* none[2] = {nullptr, nullptr};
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
    ASSERT_EQ(r.openFileForRead(QUrl::fromLocalFile(cut), 44100, 2, true), 0);
    const std::vector<float> rest = readRest(r);
    EXPECT_GT(rest.size(), 20000u);
    EXPECT_LT(rest.size(), 132300u);
    r.closeFile();
    EXPECT_EQ(r.read(10, none), -1);
    EXPECT_EQ(r.fileABSD()->mSampleRate, 0);
}

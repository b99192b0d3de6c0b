#include "audio/CVNReadAheadReader.h"

#include "audio/AudioFixtures.h"
#include "audio/CVNEAFRead.h"
#include "audio/PlayerFixtures.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>

using vtest::audio::toneFile;

namespace {

constexpr int64_t kBlock = 3000; // not a divisor of the decoder's chunk or the ring

std::unique_ptr<CVNEAFRead> openReader(const QString& path) {
    auto r = std::make_unique<CVNEAFRead>();
    if (r->openFileForRead(QUrl::fromLocalFile(path), 44100, 2, true) != 0)
        return nullptr;
    return r;
}

// Reads from the current position to the end, both channels interleaved as L R L R.
template <class Reader> std::vector<float> readRest(Reader& r, int64_t block = kBlock) {
    std::vector<float> l(static_cast<size_t>(block)), rr(static_cast<size_t>(block)), out;
    float* ch[2] = {l.data(), rr.data()};
    for (int64_t n; (n = r.read(block, ch, 0)) > 0;)
        for (int64_t i = 0; i < n; ++i) {
            out.push_back(l[size_t(i)]);
            out.push_back(rr[size_t(i)]);
        }
    return out;
}

} // namespace

// What comes through the ring is what the reader itself delivers: the whole file, after seeks, at other rates,
// through a ring small enough to wrap many times.
TEST(CVNReadAheadReader, DeliversExactlyWhatTheReaderDelivers) {
    struct Case {
        const char* extension;
        int rate;
        int channels;
        int64_t capacity;
    };
    for (const Case c :
         {Case{"wav", 44100, 2, 1 << 13}, Case{"flac", 48000, 1, 1 << 17}, Case{"mp3", 22050, 2, 1 << 15}}) {
        SCOPED_TRACE(c.extension);
        const QString path = toneFile(QString::fromLatin1(c.extension), 440, 2.0, c.rate, c.channels);
        auto direct = openReader(path);
        ASSERT_TRUE(direct);
        CVNReadAheadReader ahead(openReader(path), c.capacity);
        EXPECT_EQ(ahead.fileNumFrames(), direct->fileNumFrames());
        EXPECT_EQ(ahead.channels(), 2);

        const std::vector<float> whole = readRest(*direct);
        EXPECT_EQ(readRest(ahead), whole);
        EXPECT_EQ(ahead.tell(), int64_t(whole.size() / 2));
        float l = 1, r = 1;
        float* ch[2] = {&l, &r};
        EXPECT_EQ(ahead.read(1, ch, 0), 0); // at the end

        for (const int64_t frame : {int64_t(0), int64_t(1), int64_t(44100), int64_t(70001), ahead.fileNumFrames()}) {
            SCOPED_TRACE(frame);
            direct->seekToFrame(frame);
            ahead.seekToFrame(frame);
            EXPECT_EQ(ahead.tell(), frame);
            EXPECT_EQ(readRest(ahead, 1000), readRest(*direct, 1000));
        }
    }
}

// Seeks that come faster than the decoder can answer them: only the newest counts.
TEST(CVNReadAheadReader, OnlyTheNewestOfManySeeksCounts) {
    const QString path = toneFile(QStringLiteral("wav"), 440, 2.0);
    auto direct = openReader(path);
    CVNReadAheadReader ahead(openReader(path));
    for (int i = 0; i < 50; ++i)
        ahead.seekToFrame(int64_t(i) * 1000);
    direct->seekToFrame(49000);
    EXPECT_EQ(readRest(ahead), readRest(*direct));
}

TEST(CVNReadAheadReader, ClosedOrWithoutAFileAnswersMinusOne) {
    float l = 0, r = 0;
    float* ch[2] = {&l, &r};
    CVNReadAheadReader none(nullptr);
    EXPECT_EQ(none.read(1, ch, 0), -1);
    EXPECT_EQ(none.fileNumFrames(), 0);

    CVNReadAheadReader ahead(openReader(toneFile(QStringLiteral("wav"))));
    EXPECT_EQ(ahead.read(1, ch, 0), 1);
    ahead.closeFile();
    ahead.closeFile();
    EXPECT_EQ(ahead.read(1, ch, 0), -1);
    ahead.seekToFrame(10); // nothing happens
    float* missing[2] = {&l, nullptr};
    CVNReadAheadReader other(openReader(toneFile(QStringLiteral("wav"))));
    EXPECT_EQ(other.read(1, missing, 0), -1);
}

// The consumer's side, as the processing thread uses it, neither allocates nor locks, seeks included.
TEST(CVNReadAheadReader, ReadsAndSeeksAllocateNothingAndTakeNoLock) {
    CVNReadAheadReader ahead(openReader(toneFile(QStringLiteral("mp3"), 440, 3.0)));
    std::vector<float> l(2048), r(2048);
    float* ch[2] = {l.data(), r.data()};
    ASSERT_EQ(ahead.read(2048, ch, 0), 2048);
    int64_t total = 0;
    vtest::RealTimeCounts counts;
    {
        vtest::RealTimeScope scope;
        for (int i = 0; i < 40; ++i) {
            if (i % 10 == 9)
                ahead.seekToFrame(int64_t(i) * 2000);
            total += ahead.read(2048, ch, 0);
        }
        counts = scope.counts();
    }
    EXPECT_EQ(total, 40 * 2048);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
}

// A consumer that keeps up with the decoder, as the processing thread does with a song: every chunk the decoder
// published has been read without waiting, long before a seek comes. The read after the seek must still wait
// for the seek's own frames, in every codec, however long the song has played.
TEST(CVNReadAheadReader, ASeekLongIntoPlayWaitsForItsFrames) {
    for (const char* extension : {"wav", "mp3", "m4a"}) {
        SCOPED_TRACE(extension);
        const QString path = toneFile(QString::fromLatin1(extension), 440, 45.0);
        auto direct = openReader(path);
        ASSERT_TRUE(direct);
        CVNReadAheadReader ahead(openReader(path));
        std::vector<float> l(4096), r(4096);
        float* ch[2] = {l.data(), r.data()};
        const auto readWhenReady = [&](int64_t frames) {
            vtest::player::waitFor([&] { return ahead.framesReady() >= frames; });
            return ahead.read(frames, ch, 0);
        };
        // 35 s of play, 385 chunks published.
        for (int64_t at = 0; at < int64_t(35 * 44100); at += 4096)
            ASSERT_EQ(readWhenReady(4096), 4096) << at;
        for (const int64_t target : {int64_t(5 * 44100), int64_t(30 * 44100) + 17, int64_t(1000)}) {
            SCOPED_TRACE(target);
            ahead.seekToFrame(target);
            ASSERT_EQ(ahead.read(2000, ch, 0), 2000);
            std::vector<float> dl(2000), dr(2000);
            float* dch[2] = {dl.data(), dr.data()};
            direct->seekToFrame(target);
            ASSERT_EQ(direct->read(2000, dch, 0), 2000);
            EXPECT_EQ(std::vector<float>(l.begin(), l.begin() + 2000), dl);
            // Play on a while before the next seek, so the posts pile up again.
            for (int k = 0; k < 100; ++k)
                ASSERT_EQ(readWhenReady(4096), 4096);
        }
    }
}

// A song played through the reader in the small reads the processing thread makes: the decoder refills the ring in
// a few large calls once half of it has been read, and sleeps in between, rather than waking at every read.
TEST(CVNReadAheadReader, TheDecoderWakesOncePerHalfARingNotAtEveryRead) {
    const QString path = toneFile(QStringLiteral("wav"), 440, 12.0);
    CVNReadAheadReader ahead(openReader(path));
    constexpr int64_t kRead = 256;
    std::vector<float> l(kRead), r(kRead);
    float* ch[2] = {l.data(), r.data()};
    // As in play, the decoder keeps ahead of the reads: each read comes once it has done what it would do and
    // sleeps again.
    const auto readWhenReady = [&] {
        vtest::player::waitFor([&] { return ahead.framesReady() >= kRead && ahead.decoderSleeping(); });
        return ahead.read(kRead, ch, 0);
    };
    ASSERT_EQ(readWhenReady(), kRead);
    const int64_t before = vtest::player::wakeUpsOfThreadsNamed("Audio File Read");
    constexpr int64_t kFrames = 10 * 44100;
    for (int64_t done = 0; done < kFrames; done += kRead)
        ASSERT_EQ(readWhenReady(), kRead) << done;
    const int64_t wakeUps = vtest::player::wakeUpsOfThreadsNamed("Audio File Read") - before;
    const int64_t refills = kFrames / (CVNReadAheadReader::kDefaultCapacity / 2) + 1;
    EXPECT_LE(wakeUps, refills + 3) << "for " << kFrames / kRead << " reads";
}

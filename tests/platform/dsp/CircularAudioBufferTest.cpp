/*
 * Drives the audio ring with blocks whose sample values equal their frame numbers, so a lost,
 * repeated or misplaced frame shows up as a wrong value or time stamp. A producer prepares a list
 * inside the ring, fills it and then publishes it; consumers peek, take whole lists, take part of
 * one, or dequeue across several. The same checks run on one thread and then with a producer and a
 * consumer racing. The last test checks the vector operations on short arrays with results worked
 * out by hand.
 */
#include "platform/dsp/CircularAudioBuffer.h"
#include "platform/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace platform;

namespace {

AudioStreamBasicDescription floatFormat() { return floatNonInterleavedFormat(44100, 2); }

// Produces one block whose samples count up from `first` (left) and down (right).
bool produceBlock(CircularAudioBuffer& ring, uint32_t frames, int64_t first, uint32_t flags = 0) {
    AudioTimeStamp ts;
    ts.mSampleTime = double(first);
    ts.mSMPTETime.mFlags = flags;
    // The size is per channel: 4 bytes for each float, so 512 frames ask for two buffers of 2048
    // bytes. Null means there is no room now; nothing has been published, and the caller can retry
    // with the same `first`.
    AudioBufferList* list = ring.prepareEmptyAudioBufferList(2, frames * 4, &ts);
    if (!list)
        return false;
    auto* l = static_cast<float*>(list->mBuffers[0].mData);
    auto* r = static_cast<float*>(list->mBuffers[1].mData);
    for (uint32_t k = 0; k < frames; ++k) {
        l[k] = float(first + k);
        r[k] = -float(first + k);
    }
    // Only now can a consumer see the block, so the samples must be written before this call. The
    // time stamp it will see is the one given to prepareEmptyAudioBufferList.
    ring.produceAudioBufferList(nullptr);
    return true;
}

} // namespace

TEST(CircularAudioBuffer, PeekAfterPartialConsumeReportsWhatIsLeftAndWhatWasProduced) {
    CircularAudioBuffer ring;
    ASSERT_TRUE(ring.init(131072));
    const auto fmt = floatFormat();
    AudioTimeStamp ts;
    uint32_t produced = 77;
    EXPECT_EQ(ring.peekOne(&ts, &produced, fmt), 0u);
    EXPECT_EQ(produced, 77u); // untouched when empty

    ASSERT_TRUE(produceBlock(ring, 512, 1000, 2));
    ASSERT_TRUE(produceBlock(ring, 512, 1512));
    // Taking 200 of the first 512 frames leaves 312 and moves the time stamp from 1000 to 1200.
    // The SMPTE flags and the produced count of 512 still describe the block as it was written.
    EXPECT_EQ(ring.consumeNextBufferListPartial(200, fmt), 200u);
    EXPECT_EQ(ring.peekOne(&ts, &produced, fmt), 312u);
    EXPECT_EQ(produced, 512u);
    EXPECT_EQ(ts.mSampleTime, 1200.0);
    EXPECT_EQ(ts.mSMPTETime.mFlags, 2u);
    AudioTimeStamp first;
    // The 312 frames left of the first list plus the 512 of the second.
    EXPECT_EQ(ring.queuedFrames(fmt, UINT32_MAX, &first), 824u);
    EXPECT_EQ(ring.queuedFrames(fmt, 100), 312u); // stops at the first list boundary past 100
    EXPECT_EQ(first.mSampleTime, 1200.0);
    ring.clear();
    EXPECT_EQ(ring.queuedFrames(fmt), 0u);
}

TEST(CircularAudioBuffer, DequeueCrossesListsAndReportsTheFirstTimeStamp) {
    CircularAudioBuffer ring;
    ASSERT_TRUE(ring.init(16384));
    const auto fmt = floatFormat();
    ASSERT_TRUE(produceBlock(ring, 300, 0));
    ASSERT_TRUE(produceBlock(ring, 300, 300));
    std::vector<float> l(1000, 9.f), r(1000, 9.f);
    // AudioBufferList declares room for a single buffer, so a struct of the same layout with two
    // is filled in and cast. Each buffer holds 4000 bytes, which is 1000 floats.
    struct {
        uint32_t n;
        AudioBuffer b[2];
    } out{2, {{1, 4000, l.data()}, {1, 4000, r.data()}}};
    uint32_t frames = 100;
    AudioTimeStamp ts;
    ring.dequeueBufferListFrames(&frames, nullptr, &ts, fmt); // consume only
    EXPECT_EQ(frames, 100u);
    // The count is a request going in and the frames delivered coming out: 1000 are asked for, but
    // only 200 of the first list and 300 of the second remain. The 9s beyond frame 500 must
    // survive.
    frames = 1000;
    ring.dequeueBufferListFrames(&frames, reinterpret_cast<AudioBufferList*>(&out), &ts, fmt);
    EXPECT_EQ(frames, 500u);
    EXPECT_EQ(ts.mSampleTime, 100.0);
    for (int k = 0; k < 500; ++k) {
        ASSERT_EQ(l[size_t(k)], float(100 + k));
        ASSERT_EQ(r[size_t(k)], -float(100 + k));
    }
    EXPECT_EQ(l[500], 9.f);
    EXPECT_EQ(ring.nextBufferList(), nullptr);
}

TEST(CircularAudioBuffer, RefusesWhenFullAndWrapsAroundTheEnd) {
    CircularAudioBuffer ring;
    ASSERT_TRUE(ring.init(8192));
    const auto fmt = floatFormat();
    EXPECT_EQ(ring.prepareEmptyAudioBufferList(2, 8192), nullptr); // larger than the ring
    int64_t next = 0, expected = 0;
    // Blocks of odd sizes force the ring to wrap many times.
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 100 to 322 frames, that is 800 to 2576 bytes of samples over both
        // channels, so several lists fit in the ring at once.
        const uint32_t frames = 100 + uint32_t(round % 7) * 37;
        // On refusal the oldest list is checked and consumed, then the same block is tried again.
        // A refusal while the ring is empty fails the test, as nothing could be freed.
        while (!produceBlock(ring, frames, next)) {
            AudioTimeStamp ts;
            AudioBufferList* list = ring.nextBufferList(&ts);
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(int64_t(ts.mSampleTime), expected);
            ASSERT_EQ(static_cast<float*>(list->mBuffers[0].mData)[0], float(expected));
            // The size is read before the list is consumed, after which its space may be reused by
            // the producer.
            expected += list->mBuffers[0].mDataByteSize / 4;
            ring.consumeNextBufferList();
        }
        next += frames;
    }
    // Drains whatever the last rounds left queued; with the frames already consumed it must add up
    // to exactly what was produced.
    uint32_t frames = UINT32_MAX;
    ring.dequeueBufferListFrames(&frames, nullptr, nullptr, fmt);
    EXPECT_EQ(expected + frames, next);
}

TEST(CircularAudioBufferConcurrency, ProducerAndConsumerLoseAndRepeatNothing) {
    CircularAudioBuffer ring;
    ASSERT_TRUE(ring.init(131072));
    const auto fmt = floatFormat();
    // Below 2^24, so a float holds each frame number exactly and the samples can be compared with
    // ==.
    constexpr int64_t kTotal = 2'000'000;
    std::thread producer([&] {
        int64_t next = 0;
        std::mt19937 rng(1);
        while (next < kTotal) {
            // Blocks of 128 to 827 frames, the last one cut short so that the total comes to
            // exactly kTotal. After a refusal `next` stays put and a new size is drawn.
            const uint32_t frames = uint32_t(std::min<int64_t>(128 + rng() % 700, kTotal - next));
            if (produceBlock(ring, frames, next))
                next += frames;
            else
                std::this_thread::yield();
        }
    });
    int64_t expected = 0;
    bool ok = true;
    std::vector<float> l(1024), r(1024);
    std::mt19937 rng(2);
    while (expected < kTotal && ok) {
        struct {
            uint32_t n;
            AudioBuffer b[2];
        } out{2, {{1, 4096, l.data()}, {1, 4096, r.data()}}};
        // At most 1024 frames, which is what the 4096-byte buffers hold.
        uint32_t frames = 1 + rng() % 1024;
        AudioTimeStamp ts;
        if (rng() % 3 == 0) {
            // Partial consume and peek, as the render callback does.
            uint32_t produced = 0;
            const uint32_t left = ring.peekOne(&ts, &produced, fmt);
            if (left == 0) {
                std::this_thread::yield();
                continue;
            }
            ok = int64_t(ts.mSampleTime) == expected && left <= produced;
            // Limited to what the peek found, so the partial consume stays within the list at the
            // front.
            expected += ring.consumeNextBufferListPartial(std::min(frames, left), fmt);
            continue;
        }
        ring.dequeueBufferListFrames(&frames, reinterpret_cast<AudioBufferList*>(&out), &ts, fmt);
        // Nothing was queued, so the time stamp is not looked at.
        if (frames == 0) {
            std::this_thread::yield();
            continue;
        }
        ok = int64_t(ts.mSampleTime) == expected;
        for (uint32_t k = 0; k < frames && ok; ++k)
            ok = l[k] == float(expected + k) && r[k] == -float(expected + k);
        expected += frames;
    }
    producer.join();
    EXPECT_TRUE(ok) << "at frame " << expected;
    EXPECT_EQ(expected, kTotal);
}

TEST(VectorOps, EachOperationOverABuffer) {
    const float a[5] = {-3.f, -0.5f, 0.f, 0.5f, 1.2f};
    const float b[5] = {1.f, 2.f, 3.f, 4.f, 5.f};
    float out[5];
    dsp::clip(a, -0.999f, 0.999f, out, 5);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{-0.999f, -0.5f, 0.f, 0.5f, 0.999f}));
    dsp::ramp(1.f, 0.5f, out, 5);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{1.f, 1.5f, 2.f, 2.5f, 3.f}));
    dsp::multiply(a, b, out, 5);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{-3.f, -1.f, 0.f, 2.f, 6.f}));
    // Computes b * 2 + a: the first element is 1 * 2 - 3 = -1.
    dsp::multiplyAdd(b, 2.f, a, out, 5);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{-1.f, 3.5f, 6.f, 8.5f, 11.2f}));
    dsp::add(a, b, out, 5);
    EXPECT_FLOAT_EQ(out[4], 6.2f);
    dsp::scale(b, -1.f, out, 5);
    EXPECT_EQ(out[2], -3.f);
    // Zero and plus and minus a quarter turn in radians, where the sine peaks at 1 and -1.
    const float angles[3] = {0.f, 1.5707964f, -1.5707964f};
    dsp::sine(angles, out, 3);
    EXPECT_FLOAT_EQ(out[1], 1.f);
    EXPECT_FLOAT_EQ(out[2], -1.f);
    dsp::fill(0.25f, out, 5);
    EXPECT_EQ(out[4], 0.25f);
}

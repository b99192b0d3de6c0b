/*
 * Checks the status, format and buffer helpers on their own, then the clip, fade and pan routines
 * on sample data. The effect tests share a fixture that holds one effect state and a two-channel
 * list of 20480 frames; a test fills the list, runs a routine and compares samples in the list
 * afterwards. The routines return the frame count on success and a negative code when the state,
 * the lists or the frame count do not fit. No audio device or player takes part.
 */
#include "audio/CVNAudioEffectState.h"
#include "audio/CVNAudioUtilities.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using platform::OwnedAudioBufferList;

TEST(CVNAudioUtilities, StatusFailuresAreLoggedWithTheirFourCharacters) {
    vtest::LogCapture log;
    EXPECT_TRUE(cvnCheckStatus(0, "never logged"));
    const OSStatus abcd = OSStatus(platform::fourCharCode("abcd"));
    EXPECT_FALSE(cvnCheckStatus(abcd, "step %d", 3));
    // The status is split into its four bytes: 0x61626364 is 1633837924 and reads "abcd". The
    // message's format arguments are expanded after it.
    EXPECT_TRUE(log.contains(QStringLiteral("failed 1633837924 (abcd): step 3")));
    EXPECT_FALSE(cvnCheckStatus(1, "small"));
    // Zero bytes are shown as '!', so status 1 (bytes 0, 0, 0, 1) gives three of them and then the
    // raw byte 1.
    EXPECT_TRUE(log.contains(QStringLiteral("failed 1 (!!!\x01): small")));

    // The quiet variant must leave the log as it is and only raise the counter, by one for the
    // failure and by nothing for the success. The counter is compared with its earlier value,
    // since it need not start at zero here.
    const int lines = log.lines().size();
    const uint64_t before = cvnQuietStatusFailureCount();
    EXPECT_FALSE(cvnCheckStatusQuietly(abcd, "render"));
    EXPECT_TRUE(cvnCheckStatusQuietly(0, "render"));
    EXPECT_EQ(cvnQuietStatusFailureCount(), before + 1);
    EXPECT_EQ(log.lines().size(), lines);
}

TEST(CVNAudioUtilities, FillsStreamDescriptionsAndAllocatesLists) {
    AudioStreamBasicDescription d;
    // Set beforehand to show that the fill leaves this field alone, as the sample rate is left
    // alone by the SInt16 fill further down.
    d.mReserved = 7;
    cvnFillLinearPCMFormat(&d, 2, 2, 14, 44100);
    EXPECT_EQ(d.mFormatID, platform::kAudioFormatLinearPCM);
    EXPECT_EQ(d.mFormatFlags, 14u);
    EXPECT_EQ(d.mBitsPerChannel, 16u);
    // Two channels of 2 bytes each make 4 bytes per frame, and one frame per packet makes the
    // packet the same size.
    EXPECT_EQ(d.mBytesPerFrame, 4u);
    EXPECT_EQ(d.mBytesPerPacket, 4u);
    EXPECT_EQ(d.mFramesPerPacket, 1u);
    EXPECT_EQ(d.mReserved, 7u);
    AudioStreamBasicDescription s;
    s.mSampleRate = 123;
    cvnFillSInt16InterleavedFormat(&s, 2);
    EXPECT_EQ(s.mFormatFlags, 12u);
    EXPECT_EQ(s.mBytesPerFrame, 4u);
    EXPECT_EQ(s.mSampleRate, 123);

    // Zero frames yield no list, whereas zeros in the first two arguments still yield two buffers,
    // each of 100 frames * 4 bytes = 400 bytes.
    EXPECT_EQ(cvnAllocateAudioBufferList(2, 4, 0), nullptr);
    AudioBufferList* list = cvnAllocateAudioBufferList(0, 0, 100);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->mNumberBuffers, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list->mBuffers[i].mDataByteSize, 400u);
        EXPECT_EQ(list->mBuffers[i].mNumberChannels, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(list->mBuffers[i].mData) % 16, 0u);
    }
    cvnFreeAudioBufferList(list);
    cvnFreeAudioBufferList(nullptr);
    float** ch = cvnAllocateFloatChannels(2, 20480);
    ASSERT_NE(ch, nullptr);
    // The last sample of the last channel is read to show that the memory is zeroed to its end.
    EXPECT_EQ(ch[1][20479], 0.f);
    cvnFreeFloatChannels(ch, 2);
    cvnFreeFloatChannels(nullptr, 2);
}

namespace {
// GoogleTest builds a new fixture for each test, so no state carries over from one to the next.
// The state is a raw pointer and has to be freed here; the list releases itself.
struct EffectFixture : ::testing::Test {
    CVNAudioEffectStateStruct* state = cvnAudioEffectStateCreate(20480, 2, 44100);
    OwnedAudioBufferList list{2, 20480};
    ~EffectFixture() override { cvnAudioEffectStateFree(state); }
    // Fills the whole capacity, not just the frames a test processes, so samples past the
    // processed range have a known value too.
    void set(float l, float r) {
        list.resetSizes();
        for (uint32_t k = 0; k < 20480; ++k) {
            list.channel(0)[k] = l;
            list.channel(1)[k] = r;
        }
    }
};
} // namespace

TEST_F(EffectFixture, ChecksRefuseWhatDoesNotFit) {
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->sampleRate, 44100.f);
    OwnedAudioBufferList three(3, 512);
    OwnedAudioBufferList small(2, 256);
    // The limit is the smallest of the state's capacity and the lists' sizes: 20480 frames pass
    // and 20481 fail, and a 256-frame list fails at 257 whether it is input or output.
    struct Case {
        const AudioBufferList* in;
        const AudioBufferList* out;
        uint32_t frames;
        int expected;
    } cases[] = {
        {list.get(), nullptr, 20480, 0}, {list.get(), nullptr, 20481, -12},   {three.get(), nullptr, 512, -55},
        {nullptr, nullptr, 10, -22},     {list.get(), small.get(), 512, -12}, {small.get(), nullptr, 257, -12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cvnAudioEffectStateCheck(state, c.in, c.out, c.frames), c.expected) << c.frames;
    EXPECT_EQ(cvnAudioEffectStateCheck(nullptr, list.get(), nullptr, 1), -22);
    EXPECT_EQ(cvnAudioEffectPan(state, three.get(), 10, 0, 0.f), -55);
    EXPECT_EQ(cvnAudioEffectClip(state, list.get(), nullptr, 20481), -12);
    auto* tiny = cvnAudioEffectStateCreate(100, 2, 8000);
    // The state reports 44100 although 8000 was asked for.
    EXPECT_EQ(tiny->sampleRate, 44100.f);
    cvnAudioEffectStateFree(tiny);
}

TEST_F(EffectFixture, ClipHoldsTheOutputInsideTheLevel) {
    const float in[] = {0.5f, -0.5f, 1.2f, -3.f, 0.999f};
    const float out[] = {0.5f, -0.5f, 0.999f, -0.999f, 0.999f};
    list.resetSizes();
    for (int k = 0; k < 5; ++k)
        list.channel(0)[k] = list.channel(1)[k] = in[k];
    EXPECT_EQ(cvnAudioEffectClip(state, list.get(), nullptr, 5), 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(list.channel(0)[k], out[k]);
        EXPECT_EQ(list.channel(1)[k], out[k]);
    }
    // With a separate output list the input is only read: 2.0 stays in place and 0.999 lands in
    // the output.
    OwnedAudioBufferList other(2, 8);
    list.channel(0)[0] = 2.f;
    EXPECT_EQ(cvnAudioEffectClip(state, list.get(), other.get(), 1), 1);
    EXPECT_EQ(other.channel(0)[0], 0.999f);
    EXPECT_EQ(list.channel(0)[0], 2.f);
}

TEST_F(EffectFixture, FadeIsARaisedCosineFromStartGainTowardsTarget) {
    set(1.f, 1.f);
    // Starts at a value no fade here produces, so a result that was never written would show.
    float final = -1;
    const uint32_t n = 1000;
    EXPECT_EQ(cvnAudioEffectFade(state, list.get(), nullptr, n, &final, 0.2f, 1.f, 0.f, 1.f), int(n));
    EXPECT_FLOAT_EQ(list.channel(0)[0], 0.2f);
    // Progress is k / n for frame k, so the last of 1000 frames stands at 0.999 and stays just
    // short of the target. The samples are 1, so each output sample equals its gain.
    const float lastX = float(n - 1) / float(n);
    const float expectedLast = 0.2f + 0.8f * (0.5f - 0.5f * std::cos(3.14159274f * lastX));
    EXPECT_NEAR(list.channel(0)[n - 1], expectedLast, 1e-6);
    EXPECT_LT(list.channel(0)[n - 1], 1.f);
    EXPECT_NEAR(list.channel(1)[n / 2], 0.6f, 1e-5); // halfway of a raised cosine
    EXPECT_FLOAT_EQ(final, list.channel(0)[n - 1]);

    set(0.5f, -0.5f);
    // Progress from 1 to 1 is a finished fade: the whole buffer gets the target gain, here
    // silence, and the start gain of 0.3 plays no part.
    EXPECT_EQ(cvnAudioEffectFade(state, list.get(), nullptr, 64, &final, 0.3f, 0.f, 1.f, 1.f), 64);
    EXPECT_FLOAT_EQ(final, 0.f);
    EXPECT_EQ(list.channel(0)[10], 0.f);
}

TEST_F(EffectFixture, FadeWithNonFiniteValuesKeepsTheSignalFinite) {
    // A gain that is not a number acts as unity; a progress that is not a number as the finished fade.
    struct Case {
        // Infinities are treated like NaN: in the third case both gains become 1, so the fade
        // stays at unity throughout.
        float startGain, targetGain, from, to;
        float expectedFirst, expectedFinal;
    } cases[] = {
        {NAN, 0.f, 1.f, 1.f, 0.f, 0.f},
        {0.f, NAN, 1.f, 1.f, 1.f, 1.f},
        {INFINITY, -INFINITY, 0.f, 1.f, 1.f, 1.f},
        {0.25f, 0.75f, NAN, NAN, 0.75f, 0.75f},
        {0.25f, 0.75f, INFINITY, 1.f, 0.75f, 0.75f},
    };
    for (const Case& c : cases) {
        set(0.5f, -0.5f);
        float final = -1;
        EXPECT_EQ(cvnAudioEffectFade(state, list.get(), nullptr, 64, &final, c.startGain, c.targetGain, c.from, c.to),
                  64);
        EXPECT_FLOAT_EQ(final, c.expectedFinal) << c.startGain << " " << c.targetGain << " " << c.from;
        EXPECT_FLOAT_EQ(list.channel(0)[0], 0.5f * c.expectedFirst) << c.startGain << " " << c.targetGain;
        for (uint32_t k = 0; k < 64; ++k)
            ASSERT_TRUE(std::isfinite(list.channel(0)[k]) && std::isfinite(list.channel(1)[k])) << k;
    }
}

TEST_F(EffectFixture, PanModesTable) {
    // Mode 0 lowers the side panned away from: 0.25 leaves 0.75 * 0.8 on the left. Mode 1 first
    // averages both sides to 0.5, then does the same. Mode 2 blends the side panned away from into
    // the other's signal: at 0.5 the left becomes 0.4 + 0.1 = 0.5. A pan of 3 acts as 1, and mode
    // 7 changes nothing.
    struct Case {
        int mode;
        float pan;
        float left, right;
    } cases[] = {
        {0, 0.25f, 0.75f * 0.8f, 0.2f},
        {0, -0.25f, 0.8f, 0.75f * 0.2f},
        {0, 3.f, 0.f, 0.2f},
        {0, 0.f, 0.8f, 0.2f},
        {1, 0.f, 0.5f, 0.5f},
        {1, 0.5f, 0.25f, 0.5f},
        {2, 0.f, 0.8f, 0.2f},
        {2, 0.5f, 0.5f * 0.8f + 0.5f * 0.2f, 0.2f},
        {2, 3.f, 0.2f, 0.2f},
        {2, -1.f, 0.8f, 0.8f},
        {7, 0.5f, 0.8f, 0.2f},
        // A pan that is not a number acts as the centre.
        {0, NAN, 0.8f, 0.2f},
        {1, NAN, 0.5f, 0.5f},
        {2, NAN, 0.8f, 0.2f},
        {0, INFINITY, 0.8f, 0.2f},
        {2, -INFINITY, 0.8f, 0.2f},
    };
    for (const Case& c : cases) {
        set(0.8f, 0.2f);
        EXPECT_EQ(cvnAudioEffectPan(state, list.get(), 256, c.mode, c.pan), 256);
        EXPECT_NEAR(list.channel(0)[100], c.left, 1e-6) << c.mode << " " << c.pan;
        EXPECT_NEAR(list.channel(1)[100], c.right, 1e-6) << c.mode << " " << c.pan;
        EXPECT_EQ(list.channel(0)[300], 0.8f); // beyond the frames asked for
    }
    // A single channel is accepted, unlike the three-channel list refused above.
    OwnedAudioBufferList mono(1, 16);
    EXPECT_EQ(cvnAudioEffectPan(state, mono.get(), 16, 2, 1.f), 16);
}

TEST_F(EffectFixture, ProcessorAllocatesNothing) {
    set(0.3f, 0.6f);
    // Created after the buffers are filled, so that only the three effect calls are counted.
    vtest::AllocationCounter counter;
    float final = 0;
    cvnAudioEffectClip(state, list.get(), nullptr, 512);
    cvnAudioEffectFade(state, list.get(), nullptr, 512, &final, 1.f, 0.f, 0.1f, 0.2f);
    cvnAudioEffectPan(state, list.get(), 512, 1, 0.3f);
    EXPECT_EQ(counter.count(), 0u);
}

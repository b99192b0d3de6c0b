#pragma once

// Plain audio data types shared by the audio layers: buffer lists, stream descriptions and time stamps.
// Header-only so that the lower DSP layer (the circular buffer) can carry them without linking this one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace platform {

using OSStatus = int32_t;

constexpr uint32_t fourCharCode(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// Format identifiers and linear-PCM flags.
constexpr uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr uint32_t kAudioFormatMPEG4AAC = fourCharCode("aac ");
constexpr uint32_t kAudioFormatOther = fourCharCode("othr");

constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

// The 40-byte stream description of a linear-PCM or compressed stream.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    uint32_t mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// The engine's own sample format: 32-bit float, one buffer per channel.
inline AudioStreamBasicDescription floatNonInterleavedFormat(double sampleRate, uint32_t channels) {
    AudioStreamBasicDescription d;
    d.mSampleRate = sampleRate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    d.mBytesPerFrame = d.mBytesPerPacket = 4;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = 32;
    return d;
}

inline bool isNonInterleaved(const AudioStreamBasicDescription& d) {
    return (d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
}

struct SMPTETime {
    int16_t mSubframes = 0;
    int16_t mSubframeDivisor = 0;
    uint32_t mCounter = 0;
    uint32_t mType = 0;
    uint32_t mFlags = 0;
    int16_t mHours = 0;
    int16_t mMinutes = 0;
    int16_t mSeconds = 0;
    int16_t mFrames = 0;
};

constexpr uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr uint32_t kAudioTimeStampSMPTETimeValid = 1u << 3;

struct AudioTimeStamp {
    double mSampleTime = 0;
    uint64_t mHostTime = 0;
    double mRateScalar = 0;
    uint64_t mWordClockTime = 0;
    SMPTETime mSMPTETime;
    uint32_t mFlags = 0;
    uint32_t mReserved = 0;
};

struct AudioBuffer {
    uint32_t mNumberChannels = 0;
    uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// A count followed by that many buffers; allocate with audioBufferListByteSize(n) bytes for n buffers.
struct AudioBufferList {
    uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

constexpr size_t audioBufferListByteSize(uint32_t buffers) {
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (buffers == 0 ? 1 : buffers);
}

// A buffer list with its own sample memory: one 16-byte-aligned float channel per buffer (non-interleaved).
class OwnedAudioBufferList {
public:
    OwnedAudioBufferList() = default;
    OwnedAudioBufferList(uint32_t channels, uint32_t frames) { allocate(channels, frames); }
    ~OwnedAudioBufferList() { release(); }
    OwnedAudioBufferList(const OwnedAudioBufferList&) = delete;
    OwnedAudioBufferList& operator=(const OwnedAudioBufferList&) = delete;
    OwnedAudioBufferList(OwnedAudioBufferList&& o) noexcept { swap(o); }
    OwnedAudioBufferList& operator=(OwnedAudioBufferList&& o) noexcept {
        swap(o);
        return *this;
    }

    // False when memory is short; the list is then empty.
    bool allocate(uint32_t channels, uint32_t frames) {
        release();
        void* raw = std::calloc(1, audioBufferListByteSize(channels));
        if (!raw)
            return false;
        m_list = static_cast<AudioBufferList*>(raw);
        m_list->mNumberBuffers = channels;
        const size_t bytes = (size_t(frames) * sizeof(float) + 15) & ~size_t(15);
        for (uint32_t i = 0; i < channels; ++i) {
            void* data = bytes ? std::aligned_alloc(16, bytes) : nullptr;
            if (bytes && !data) {
                release();
                return false;
            }
            if (data)
                std::memset(data, 0, bytes);
            m_list->mBuffers[i] = {1, uint32_t(frames * sizeof(float)), data};
        }
        m_frames = frames;
        return true;
    }

    // Points every buffer back at its full capacity.
    void resetSizes() {
        if (m_list)
            for (uint32_t i = 0; i < m_list->mNumberBuffers; ++i)
                m_list->mBuffers[i].mDataByteSize = uint32_t(m_frames * sizeof(float));
    }

    AudioBufferList* get() const { return m_list; }
    AudioBufferList* operator->() const { return m_list; }
    explicit operator bool() const { return m_list != nullptr; }
    uint32_t capacityFrames() const { return m_frames; }
    uint32_t channels() const { return m_list ? m_list->mNumberBuffers : 0; }
    float* channel(uint32_t i) const { return static_cast<float*>(m_list->mBuffers[i].mData); }

private:
    void release() {
        if (!m_list)
            return;
        for (uint32_t i = 0; i < m_list->mNumberBuffers; ++i)
            std::free(m_list->mBuffers[i].mData);
        std::free(m_list);
        m_list = nullptr;
        m_frames = 0;
    }
    void swap(OwnedAudioBufferList& o) noexcept {
        std::swap(m_list, o.m_list);
        std::swap(m_frames, o.m_frames);
    }

    AudioBufferList* m_list = nullptr;
    uint32_t m_frames = 0;
};

} // namespace platform

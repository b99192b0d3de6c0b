/*
 * Helpers for status codes, audio stream formats and sample buffers. The two status checks return
 * true for status 0 and differ on failure: one logs the code with the caller's message, the other
 * only counts. The allocators return zeroed memory or null, never a partly built result, and each
 * has its own matching free function, which accepts null.
 */
#include "audio/CVNAudioUtilities.h"

#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<uint64_t> g_quietFailures{0};
}

// Shows the status as a number and as its four bytes, highest first, with '!' for a zero byte:
// 0x00414243 prints as "!ABC" after the decimal value.
QString cvnStatusFailureText(OSStatus status) {
    const uint32_t u = uint32_t(status);
    char c[4];
    for (int i = 0; i < 4; ++i) {
        const char byte = char((u >> (24 - 8 * i)) & 0xFF);
        c[i] = byte == 0 ? '!' : byte;
    }
    if (u < (1u << 24))
        c[0] = '!';
    return QString::asprintf("failed %ld (%c%c%c%c): ", long(status), c[0], c[1], c[2], c[3]);
}

bool cvnCheckStatus(OSStatus status, const char* format, ...) {
    if (status == 0)
        return true;
    va_list args;
    va_start(args, format);
    const QString message = QString::vasprintf(format, args);
    va_end(args);
    platform::log::system("cvnCheckStatus", cvnStatusFailureText(status) + message);
    return false;
}

bool cvnCheckStatusQuietly(OSStatus status, const char*, ...) {
    if (status == 0)
        return true;
    // Relaxed order is enough, because the count guards no other data.
    g_quietFailures.fetch_add(1, std::memory_order_relaxed);
    return false;
}

uint64_t cvnQuietStatusFailureCount() { return g_quietFailures.load(std::memory_order_relaxed); }

void cvnFillLinearPCMFormat(AudioStreamBasicDescription* d, uint32_t bytesPerSample, uint32_t channels,
                            uint32_t formatFlags, double sampleRate) {
    d->mFormatID = platform::kAudioFormatLinearPCM;
    d->mFormatFlags = formatFlags;
    d->mBitsPerChannel = 8 * bytesPerSample;
    d->mChannelsPerFrame = channels;
    d->mFramesPerPacket = 1;
    // A frame holds one sample of every channel, so 2 bytes a sample and 2 channels give 16 bits a
    // channel and 4 bytes a frame.
    d->mBytesPerFrame = d->mBytesPerPacket = bytesPerSample * channels;
    d->mSampleRate = sampleRate;
}

// Leaves the sample rate as it was, so the caller has to set it.
void cvnFillSInt16InterleavedFormat(AudioStreamBasicDescription* d, uint32_t channels) {
    d->mFormatID = platform::kAudioFormatLinearPCM;
    d->mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    d->mBitsPerChannel = 16;
    d->mChannelsPerFrame = channels;
    d->mFramesPerPacket = 1;
    d->mBytesPerFrame = d->mBytesPerPacket = 2 * channels;
}

AudioBufferList* cvnAllocateAudioBufferList(uint32_t buffers, uint32_t bytesPerSample, uint32_t frames) {
    if (frames == 0)
        return nullptr;
    if (buffers == 0)
        buffers = 2;
    if (bytesPerSample == 0)
        bytesPerSample = 4;
    // Multiplied in 64 bits so that a product too large for the buffer's 32-bit byte size is
    // refused instead of wrapping.
    const uint64_t bytes64 = uint64_t(frames) * bytesPerSample;
    if (bytes64 > UINT32_MAX)
        return nullptr;
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, platform::audioBufferListByteSize(buffers)));
    if (!list)
        return nullptr;
    // Set before the sample memory is allocated: if a later buffer fails, the free function walks
    // the whole list, and the entries not yet filled are null from calloc.
    list->mNumberBuffers = buffers;
    // aligned_alloc wants a size that is a multiple of the alignment: 500 bytes become 512, while
    // the buffer still reports 500.
    const size_t rounded = (size_t(bytes64) + 15) & ~size_t(15);
    for (uint32_t i = 0; i < buffers; ++i) {
        void* data = std::aligned_alloc(16, rounded);
        if (!data) {
            cvnFreeAudioBufferList(list);
            return nullptr;
        }
        std::memset(data, 0, rounded);
        list->mBuffers[i] = {0, uint32_t(bytes64), data};
    }
    return list;
}

// Frees as many buffers as the list now states, so the count and data pointers must still be those
// of the allocation.
void cvnFreeAudioBufferList(AudioBufferList* list) {
    if (!list)
        return;
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
        std::free(list->mBuffers[i].mData);
    std::free(list);
}

float** cvnAllocateFloatChannels(uint32_t channels, uint32_t frames) {
    if (channels == 0)
        return nullptr;
    auto** array = static_cast<float**>(std::calloc(channels, sizeof(float*)));
    if (!array)
        return nullptr;
    for (uint32_t c = 0; c < channels; ++c) {
        // Asks for at least one float, so that with 0 frames a null result still means failure.
        array[c] = static_cast<float*>(std::calloc(frames ? frames : 1, sizeof(float)));
        if (!array[c]) {
            cvnFreeFloatChannels(array, channels);
            return nullptr;
        }
    }
    return array;
}

// The count must be the one given at allocation, since the array does not store its length.
void cvnFreeFloatChannels(float** channels, uint32_t count) {
    if (!channels)
        return;
    for (uint32_t c = 0; c < count; ++c) {
        std::free(channels[c]);
        channels[c] = nullptr;
    }
    std::free(channels);
}

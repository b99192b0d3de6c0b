/*
 * Translates between the platform's PCM descriptions and FFmpeg's sample formats, builds
 * resamplers that end in such a format, and queues frames until a client's buffer list takes them.
 * PcmFormat links the parts: its planar flag and frame size decide how many buffers PcmFifo keeps
 * and how far it steps in each. Writing to the fifo takes two steps, reserve() and then commit(),
 * while take() reads from the front.
 */
#include "platform/audio/FFmpegSupport.h"

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::ffmpeg {

bool pcmFormatFor(const AudioStreamBasicDescription& d, PcmFormat* out) {
    // The rate test is a negated range so that NaN, which fails both comparisons, is refused too.
    if (d.mFormatID != kAudioFormatLinearPCM || d.mChannelsPerFrame < 1 || d.mChannelsPerFrame > 16 ||
        !(d.mSampleRate >= 1.0 && d.mSampleRate <= 768000.0) || (d.mFormatFlags & kAudioFormatFlagIsBigEndian))
        return false;
    PcmFormat f;
    f.channels = int(d.mChannelsPerFrame);
    f.sampleRate = int(d.mSampleRate + 0.5);
    f.planar = isNonInterleaved(d);
    if ((d.mFormatFlags & kAudioFormatFlagIsFloat) && d.mBitsPerChannel == 32) {
        f.sampleFormat = f.planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        f.bytesPerSample = 4;
    } else if ((d.mFormatFlags & kAudioFormatFlagIsSignedInteger) && d.mBitsPerChannel == 16) {
        f.sampleFormat = f.planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        f.bytesPerSample = 2;
    } else {
        return false;
    }
    // A frame size of 0 counts as not given. Any other must match the layout: float stereo needs 8
    // bytes interleaved but 4 planar, where a buffer holds one channel. *out stays untouched on
    // every refusal.
    if (d.mBytesPerFrame != 0 && int(d.mBytesPerFrame) != f.bytesPerFrameInBuffer())
        return false;
    *out = f;
    return true;
}

AudioStreamBasicDescription descriptionFor(const PcmFormat& f) {
    AudioStreamBasicDescription d;
    d.mSampleRate = f.sampleRate;
    d.mFormatID = kAudioFormatLinearPCM;
    // The sample type is told from its size alone, which holds for what pcmFormatFor() yields: 4
    // bytes is float, 2 is signed integer.
    d.mFormatFlags = (f.bytesPerSample == 4 ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                     kAudioFormatFlagIsPacked | (f.planar ? kAudioFormatFlagIsNonInterleaved : 0);
    d.mBytesPerFrame = d.mBytesPerPacket = uint32_t(f.bytesPerFrameInBuffer());
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = uint32_t(f.channels);
    d.mBitsPerChannel = uint32_t(8 * f.bytesPerSample);
    return d;
}

// The caller owns the returned context and releases it with swr_free(); null means that a step of
// the setup failed.
SwrContext* makeResampler(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate, const PcmFormat& out) {
    AVChannelLayout outLayout{}, in{};
    av_channel_layout_default(&outLayout, out.channels);
    if (av_channel_layout_copy(&in, &inLayout) < 0)
        return nullptr;
    SwrContext* swr = nullptr;
    const int err = swr_alloc_set_opts2(&swr, &outLayout, out.sampleFormat, out.sampleRate, &in, inFormat, inRate, 0,
                                        nullptr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&in);
    if (err < 0)
        return nullptr;
    // A mono song plays on both sides at full level; a stereo one folds to mono as the average.
    const int inChannels = inLayout.nb_channels;
    // The matrix must be set before swr_init(). It has one weight per input for each output: with
    // 0.5 and 0.5, a left sample of 0.8 and a right one of 0.4 give 0.6.
    if (inChannels == 1 && out.channels == 2) {
        const double matrix[2] = {1.0, 1.0};
        swr_set_matrix(swr, matrix, 1);
    } else if (inChannels == 2 && out.channels == 1) {
        const double matrix[2] = {0.5, 0.5};
        swr_set_matrix(swr, matrix, 2);
    }
    if (swr_init(swr) < 0) {
        swr_free(&swr);
        return nullptr;
    }
    return swr;
}

// Drops the frames still waiting, since their layout may not fit the new format.
void PcmFifo::configure(const PcmFormat& f) {
    m_format = f;
    m_planes.assign(size_t(f.bufferCount()), {});
    m_pointers.assign(size_t(f.bufferCount()), nullptr);
    clear();
}

uint8_t** PcmFifo::reserve(int64_t n) {
    const int64_t bpf = m_format.bytesPerFrameInBuffer();
    const size_t needed = size_t((m_end + n) * bpf);
    // Taken frames are reclaimed only when the buffer would otherwise grow. With 4-byte frames, a
    // 640-byte plane, start 100 and end 150, reserving 20 needs 680 bytes; moving the 50 waiting
    // frames to the front brings that down to 280.
    if (m_start > 0 && !m_planes.empty() && needed > m_planes[0].size()) {
        for (auto& p : m_planes)
            std::memmove(p.data(), p.data() + m_start * bpf, size_t((m_end - m_start) * bpf));
        m_end -= m_start;
        m_start = 0;
    }
    for (size_t i = 0; i < m_planes.size(); ++i) {
        auto& p = m_planes[i];
        const size_t want = size_t((m_end + n) * bpf);
        if (want > p.size())
            p.resize(want * 3 / 2 + 64);
        // These pointers hold until the next reserve(), which may move or reallocate the planes.
        m_pointers[i] = p.data() + m_end * bpf;
    }
    return m_pointers.data();
}

void PcmFifo::appendSilence(int64_t n) {
    if (n <= 0)
        return;
    uint8_t** dst = reserve(n);
    // Zero bytes are silence in both accepted sample types, float and signed 16.
    for (size_t i = 0; i < m_planes.size(); ++i)
        std::memset(dst[i], 0, size_t(n * m_format.bytesPerFrameInBuffer()));
    commit(n);
}

// The list needs room for offset + n frames; its sizes are neither checked nor updated here. A
// buffer with null data is skipped, yet its frames count as taken.
int64_t PcmFifo::take(AudioBufferList* list, int64_t offset, int64_t n) {
    n = std::min(n, frames());
    const int64_t bpf = m_format.bytesPerFrameInBuffer();
    for (size_t i = 0; i < m_planes.size() && i < list->mNumberBuffers; ++i) {
        auto* dst = static_cast<uint8_t*>(list->mBuffers[i].mData);
        if (dst)
            std::memcpy(dst + offset * bpf, m_planes[i].data() + m_start * bpf, size_t(n * bpf));
    }
    m_start += n;
    // Going back to the front when empty spares reserve() a later move.
    if (m_start == m_end)
        m_start = m_end = 0;
    return n;
}

// For failures only: a code without a case of its own, 0 included, becomes the unspecified error.
OSStatus statusForAVError(int err) {
    if (err == AVERROR(ENOENT))
        return kAudioFileFileNotFoundError;
    if (err == AVERROR(EACCES) || err == AVERROR(EPERM))
        return kAudioFilePermissionsError;
    if (err == AVERROR_INVALIDDATA || err == AVERROR_EOF)
        return kAudioFileInvalidFileError;
    if (err == AVERROR_DECODER_NOT_FOUND || err == AVERROR_DEMUXER_NOT_FOUND)
        return kAudioFileUnsupportedFileTypeError;
    if (err == AVERROR_PATCHWELCOME)
        return kAudioFileUnsupportedDataFormatError;
    return kAudioFileUnspecifiedError;
}

} // namespace platform::ffmpeg

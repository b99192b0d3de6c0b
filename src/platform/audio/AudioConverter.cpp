/*
 * Pulls PCM frames from a caller's callback, runs them through a libswresample context and writes
 * the result into the caller's buffers. create() turns both stream descriptions into buffer
 * layouts and fails if either has none; fillComplexBuffer() then alternates between resampler and
 * callback until the output is full, the callback has nothing to give or a conversion fails. The
 * resampler, the input list and the plane arrays are members reused from call to call, so calls on
 * one converter must not overlap.
 */
#include "platform/audio/AudioConverter.h"

#include "platform/audio/FFmpegSupport.h"

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>

namespace platform {

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioStreamBasicDescription& from,
                                                       const AudioStreamBasicDescription& to, OSStatus* status) {
    if (!ffmpeg::load()) {
        if (status)
            *status = kAudioFileCodecLibraryError;
        return nullptr;
    }
    ffmpeg::PcmFormat in, out;
    if (!ffmpeg::pcmFormatFor(from, &in) || !ffmpeg::pcmFormatFor(to, &out)) {
        if (status)
            *status = kAudioConverterErr_FormatNotSupported;
        return nullptr;
    }
    // From here on an early return is enough to clean up: the destructor frees whichever of the
    // resampler and the input list was made.
    std::unique_ptr<AudioConverter> c(new AudioConverter);
    c->m_from = from;
    c->m_to = to;
    AVChannelLayout layout;
    ffmpeg::av_channel_layout_default(&layout, in.channels);
    c->m_swr = ffmpeg::makeResampler(layout, in.sampleFormat, in.sampleRate, out);
    c->m_inputList = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListByteSize(uint32_t(in.bufferCount()))));
    if (!c->m_swr || !c->m_inputList) {
        if (status)
            *status = kAudioConverterErr_FormatNotSupported;
        return nullptr;
    }
    c->m_inBytesPerFrame = in.bytesPerFrameInBuffer();
    c->m_outBytesPerFrame = out.bytesPerFrameInBuffer();
    c->m_inBuffers = in.bufferCount();
    c->m_outBuffers = out.bufferCount();
    if (status)
        *status = 0;
    return c;
}

AudioConverter::~AudioConverter() {
    ffmpeg::swr_free(&m_swr);
    std::free(m_inputList);
}

// Closing drops the resampler's state; it must be initialised again before the next conversion.
void AudioConverter::reset() {
    ffmpeg::swr_close(m_swr);
    ffmpeg::swr_init(m_swr);
}

OSStatus AudioConverter::fillComplexBuffer(InputProc proc, void* userData, uint32_t* ioFrames, AudioBufferList* out) {
    if (!out || int(out->mNumberBuffers) != m_outBuffers || !ioFrames) {
        if (ioFrames)
            *ioFrames = 0;
        return kAudioFileBadParameterError;
    }
    uint32_t want = *ioFrames;
    // On entry mDataByteSize is each buffer's capacity, and the smallest one limits the request:
    // 4096 bytes at 4 bytes per frame allow 1024 frames.
    for (uint32_t i = 0; i < out->mNumberBuffers; ++i)
        want = std::min(want, out->mBuffers[i].mDataByteSize / uint32_t(m_outBytesPerFrame));
    uint32_t got = 0;
    OSStatus status = 0;
    const double ratio = m_to.mSampleRate / m_from.mSampleRate;
    while (got < want) {
        for (int i = 0; i < m_outBuffers; ++i)
            m_outPlanes[i] = static_cast<uint8_t*>(out->mBuffers[i].mData) + size_t(got) * size_t(m_outBytesPerFrame);
        // What the resampler already holds first.
        int n = ffmpeg::swr_convert(m_swr, m_outPlanes, int(want - got), nullptr, 0);
        if (n > 0) {
            got += uint32_t(n);
            continue;
        }
        // Converts the missing output frames to input frames. From 44100 to 48000 Hz, 512 missing
        // frames give 470.4, cut to 470, plus 1 is 471. The extra frame keeps the request from
        // ever being zero.
        uint32_t packets = uint32_t(double(want - got) / ratio) + 1;
        m_inputList->mNumberBuffers = uint32_t(m_inBuffers);
        // Cleared each round, because the callback has put its own pointers and sizes here.
        for (int i = 0; i < m_inBuffers; ++i)
            m_inputList->mBuffers[i] = {0, 0, nullptr};
        status = proc(this, &packets, m_inputList, userData);
        // Frames already written still count: the caller gets them in *ioFrames along with the
        // callback's status, which is 0 if it merely lent no frames.
        if (status != 0 || packets == 0)
            break;
        for (int i = 0; i < m_inBuffers; ++i) {
            // Never read past the shortest lent buffer, whatever frame count the callback claims.
            packets = std::min(packets, m_inputList->mBuffers[i].mDataByteSize / uint32_t(m_inBytesPerFrame));
            m_inPlanes[i] = static_cast<const uint8_t*>(m_inputList->mBuffers[i].mData);
        }
        n = ffmpeg::swr_convert(m_swr, m_outPlanes, int(want - got), m_inPlanes, int(packets));
        if (n < 0) {
            status = kAudioFileUnspecifiedError;
            break;
        }
        got += uint32_t(n);
    }
    // The sizes now mean bytes written, so a caller reusing the list must restore the capacities
    // before the next call or it will ask for less.
    for (uint32_t i = 0; i < out->mNumberBuffers; ++i)
        out->mBuffers[i].mDataByteSize = got * uint32_t(m_outBytesPerFrame);
    *ioFrames = got;
    return status;
}

} // namespace platform

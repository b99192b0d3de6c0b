#pragma once

// Shared between the FFmpeg-based file and converter layers; not for use outside platform/audio.

#include "platform/audio/AudioFileErrors.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
struct SwrContext;
}

#include <cstdint>
#include <vector>

namespace platform::ffmpeg {

// A client PCM format as FFmpeg sees it.
struct PcmFormat {
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int channels = 0;
    int sampleRate = 0;
    bool planar = false;
    int bytesPerSample = 0;
    // Bytes of one frame in one buffer: a sample when planar, a whole frame when interleaved.
    int bytesPerFrameInBuffer() const { return planar ? bytesPerSample : bytesPerSample * channels; }
    int bufferCount() const { return planar ? channels : 1; }
};

// Float 32 or signed 16, packed, native endian; anything else is refused.
bool pcmFormatFor(const AudioStreamBasicDescription& d, PcmFormat* out);
AudioStreamBasicDescription descriptionFor(const PcmFormat& f);

// A resampler from one layout/format/rate to a client format; mono to stereo copies the channel.
SwrContext* makeResampler(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate, const PcmFormat& out);

// Frames of client audio waiting to be handed out, kept per buffer of the client list.
class PcmFifo {
public:
    void configure(const PcmFormat& f);
    void clear() { m_start = m_end = 0; }
    int64_t frames() const { return m_end - m_start; }
    // Room for n more frames; returns per-buffer write pointers.
    uint8_t** reserve(int64_t n);
    void commit(int64_t n) { m_end += n; }
    void appendSilence(int64_t n);
    // Copies up to n frames into list buffers at frame offset `offset`; returns frames copied.
    int64_t take(AudioBufferList* list, int64_t offset, int64_t n);

private:
    PcmFormat m_format;
    std::vector<std::vector<uint8_t>> m_planes;
    std::vector<uint8_t*> m_pointers;
    int64_t m_start = 0;
    int64_t m_end = 0;
};

OSStatus statusForAVError(int err);

} // namespace platform::ffmpeg

#pragma once

#include "platform/audio/AudioFileErrors.h"

#include <memory>

struct SwrContext;

namespace platform {

// Converts linear PCM between two client formats (rate, channel count, sample form), pulling its input
// through a callback as the output asks for it. Memory is sized at creation and on the first calls; in
// steady use a conversion allocates nothing.
class AudioConverter {
public:
    // The callback sets *ioPackets to the frames it lends through ioData's buffers (pointers and sizes),
    // or returns a non-zero status (no input now); the converter reads the lent frames before returning.
    using InputProc = OSStatus (*)(AudioConverter* converter, uint32_t* ioPackets, AudioBufferList* ioData,
                                   void* userData);

    static std::unique_ptr<AudioConverter> create(const AudioStreamBasicDescription& from,
                                                  const AudioStreamBasicDescription& to, OSStatus* status);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // Fills up to *ioFrames output frames into out; *ioFrames becomes the frames written. Returns the
    // input callback's status when it ran dry before the output was full, else 0.
    OSStatus fillComplexBuffer(InputProc proc, void* userData, uint32_t* ioFrames, AudioBufferList* out);
    // Forgets buffered input and the filter history.
    void reset();

    const AudioStreamBasicDescription& inputFormat() const { return m_from; }
    const AudioStreamBasicDescription& outputFormat() const { return m_to; }

private:
    AudioConverter() = default;

    AudioStreamBasicDescription m_from;
    AudioStreamBasicDescription m_to;
    SwrContext* m_swr = nullptr;
    AudioBufferList* m_inputList = nullptr;
    int m_inBytesPerFrame = 0;
    int m_outBytesPerFrame = 0;
    int m_inBuffers = 0;
    int m_outBuffers = 0;
    const uint8_t* m_inPlanes[16] = {};
    uint8_t* m_outPlanes[16] = {};
};

} // namespace platform

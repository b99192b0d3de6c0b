#pragma once

#include "platform/dsp/CircularAudioBuffer.h"

// Without consuming: the frames left in the first buffer of the next queued list, its time stamp and the
// frames that buffer held when produced. An empty buffer gives 0 and leaves both outputs untouched.
inline uint32_t TPCircularBufferPeekOne(const platform::CircularAudioBuffer* buffer, platform::AudioTimeStamp* timestamp,
                                        uint32_t* producedFrames, const platform::AudioStreamBasicDescription* format) {
    if (!buffer || !format)
        return 0;
    return buffer->peekOne(timestamp, producedFrames, *format);
}

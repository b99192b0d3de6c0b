#pragma once

#include "platform/audio/AudioBufferList.h"

#include <QString>
#include <cstdint>

using platform::AudioBufferList;
using platform::AudioStreamBasicDescription;
using platform::OSStatus;

// Status checks of platform audio calls. The logging form is for ordinary threads; render threads use the
// quiet form, which only counts failures.
bool cvnCheckStatus(OSStatus status, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool cvnCheckStatusQuietly(OSStatus status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Failures seen by cvnCheckStatusQuietly since the process started.
uint64_t cvnQuietStatusFailureCount();
// The "failed %ld (%c%c%c%c): " prefix of a logged failure.
QString cvnStatusFailureText(OSStatus status);

// Linear-PCM stream descriptions; fields not named keep their values.
void cvnFillLinearPCMFormat(AudioStreamBasicDescription* d, uint32_t bytesPerSample, uint32_t channels,
                            uint32_t formatFlags, double sampleRate);
void cvnFillSInt16InterleavedFormat(AudioStreamBasicDescription* d, uint32_t channels);

// A list of `buffers` buffers (0 means 2) of frames × bytesPerSample bytes (0 means 4) each, 16-byte aligned
// and zeroed; none when frames is 0 or memory is short.
AudioBufferList* cvnAllocateAudioBufferList(uint32_t buffers, uint32_t bytesPerSample, uint32_t frames);
void cvnFreeAudioBufferList(AudioBufferList* list);
// `channels` zeroed float buffers of `frames` samples, or none.
float** cvnAllocateFloatChannels(uint32_t channels, uint32_t frames);
void cvnFreeFloatChannels(float** channels, uint32_t count);

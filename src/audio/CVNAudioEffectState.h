#pragma once

#include "audio/CVNAudioUtilities.h"

// Scratch state of the sample-buffer processor, one per signal path. The operations allocate nothing and
// take no locks (render threads use them); each returns the frames processed or a negative status:
// -22 a state or list is missing, -12 more frames than the state or a list holds, -55 more buffers than
// the state has channels (or than the operation handles).
struct CVNAudioEffectStateStruct {
    AudioBufferList* scratchA = nullptr; // results of in-place operations
    AudioBufferList* scratchB = nullptr; // first buffer: the gain curve of a fade
    AudioBufferList* scratchC = nullptr;
    uint32_t maxFrames = 0;
    uint32_t channels = 0;
    uint32_t bytesPerSample = 4;
    float sampleRate = 44100.0f;
};

constexpr int kCVNAudioEffectMissing = -22;
constexpr int kCVNAudioEffectTooManyFrames = -12;
constexpr int kCVNAudioEffectTooManyBuffers = -55;
// The clip level of the output.
constexpr float kCVNAudioEffectClipLevel = 0.999f;

CVNAudioEffectStateStruct* cvnAudioEffectStateCreate(uint32_t maxFrames, uint32_t channels, float sampleRate);
void cvnAudioEffectStateFree(CVNAudioEffectStateStruct* state);
int cvnAudioEffectStateCheck(const CVNAudioEffectStateStruct* state, const AudioBufferList* list,
                             const AudioBufferList* output, uint32_t frames);
int cvnAudioEffectClip(CVNAudioEffectStateStruct* state, AudioBufferList* list, AudioBufferList* output,
                       uint32_t frames);
int cvnAudioEffectFade(CVNAudioEffectStateStruct* state, AudioBufferList* list, AudioBufferList* output,
                       uint32_t frames, float* finalGain, float startGain, float targetGain, float progressFrom,
                       float progressTo);
// Pan modes: 0 "Balance", 1 "Balance (Mono)", 2 "Pan".
int cvnAudioEffectPan(CVNAudioEffectStateStruct* state, AudioBufferList* list, uint32_t frames, int panMode,
                      float pan);

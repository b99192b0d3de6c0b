/*
 * Clips, fades and pans lists of float sample buffers, one buffer per channel. A state is created
 * once with a fixed frame and channel capacity, and each operation first passes its arguments
 * through cvnAudioEffectStateCheck, so a refused call changes no samples. Clip and fade write to a
 * separate output list if one is given and otherwise work in place, while pan always works in
 * place. A fade keeps its gain curve in the state's scratch memory, so one state must not serve
 * two threads at once.
 */
#include "audio/CVNAudioEffectState.h"

#include "platform/dsp/VectorOps.h"

#include <cmath>
#include <cstdlib>

namespace dsp = platform::dsp;

namespace {

constexpr float kPi = 3.14159274f;

float* samples(const AudioBufferList* list, uint32_t i) {
    return static_cast<float*>(list->mBuffers[i].mData);
}

// Every buffer must hold the frames asked for; a list that does not is refused untouched.
int checkBuffers(const AudioBufferList* list, uint32_t bytes) {
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        if (list->mBuffers[i].mDataByteSize < bytes)
            return kCVNAudioEffectTooManyFrames;
        if (!list->mBuffers[i].mData && bytes > 0)
            return kCVNAudioEffectMissing;
    }
    return 0;
}

// A value that is not a number never reaches a buffer: it acts as its neutral value.
float finiteOr(float v, float neutral) {
    return std::isfinite(v) ? v : neutral;
}

// Applies a per-buffer result that was made in scratch A back to the caller's list, or to the output.
AudioBufferList* destination(AudioBufferList* list, AudioBufferList* output) {
    // A null output, or one that is the input list itself, means working in place.
    return output && output != list ? output : list;
}

} // namespace

CVNAudioEffectStateStruct* cvnAudioEffectStateCreate(uint32_t maxFrames, uint32_t channels, float sampleRate) {
    // calloc runs no member initializers, so the defaults in the struct do not apply and the
    // fields that matter are set by hand below. The memory must go back through std::free.
    auto* state = static_cast<CVNAudioEffectStateStruct*>(std::calloc(1, sizeof(CVNAudioEffectStateStruct)));
    if (!state)
        return nullptr;
    state->maxFrames = maxFrames;
    state->channels = channels;
    state->bytesPerSample = 4;
    // Rates up to 11000 and NaN, for which the comparison is false, become 44100.
    state->sampleRate = sampleRate > 11000.0f ? sampleRate : 44100.0f;
    state->scratchA = cvnAllocateAudioBufferList(channels, 4, maxFrames);
    state->scratchB = cvnAllocateAudioBufferList(channels, 4, maxFrames);
    state->scratchC = cvnAllocateAudioBufferList(channels, 4, maxFrames);
    if (!state->scratchA || !state->scratchB || !state->scratchC) {
        cvnAudioEffectStateFree(state);
        return nullptr;
    }
    return state;
}

void cvnAudioEffectStateFree(CVNAudioEffectStateStruct* state) {
    if (!state)
        return;
    cvnFreeAudioBufferList(state->scratchA);
    cvnFreeAudioBufferList(state->scratchB);
    cvnFreeAudioBufferList(state->scratchC);
    std::free(state);
}

// Returns 0 if the operation may go ahead. The limit of maxFrames also protects the scratch
// buffers, which were allocated for that many frames.
int cvnAudioEffectStateCheck(const CVNAudioEffectStateStruct* state, const AudioBufferList* list,
                             const AudioBufferList* output, uint32_t frames) {
    if (!list || !state || !state->scratchA)
        return kCVNAudioEffectMissing;
    // Multiplied in 64 bits, because 1073741824 frames of 4 bytes make 4294967296, which would
    // wrap to 0 in 32 bits and pass the size checks.
    const uint64_t bytes64 = uint64_t(frames) * state->bytesPerSample;
    if (frames > state->maxFrames || bytes64 > UINT32_MAX)
        return kCVNAudioEffectTooManyFrames;
    const uint32_t bytes = uint32_t(bytes64);
    if (int st = checkBuffers(list, bytes); st != 0)
        return st;
    if (output && output != list) {
        // An output list must offer a buffer for every input buffer.
        if (output->mNumberBuffers < list->mNumberBuffers)
            return kCVNAudioEffectTooManyBuffers;
        if (int st = checkBuffers(output, bytes); st != 0)
            return st;
    }
    if (list->mNumberBuffers > state->channels)
        return kCVNAudioEffectTooManyBuffers;
    return 0;
}

int cvnAudioEffectClip(CVNAudioEffectStateStruct* state, AudioBufferList* list, AudioBufferList* output,
                       uint32_t frames) {
    if (const int st = cvnAudioEffectStateCheck(state, list, output, frames); st != 0)
        return st;
    AudioBufferList* out = destination(list, output);
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
        dsp::clip(samples(list, i), -kCVNAudioEffectClipLevel, kCVNAudioEffectClipLevel, samples(out, i), frames);
    return int(frames);
}

// Moves the gain from startGain to targetGain along a raised cosine. The progress values locate
// this block within the whole fade, 0 being its start and 1 its end, so a long fade can be spread
// over many calls.
int cvnAudioEffectFade(CVNAudioEffectStateStruct* state, AudioBufferList* list, AudioBufferList* output,
                       uint32_t frames, float* finalGain, float startGain, float targetGain, float progressFrom,
                       float progressTo) {
    if (const int st = cvnAudioEffectStateCheck(state, list, output, frames); st != 0)
        return st;
    // Without this, the step below would divide by zero and the last gain would be read before the
    // start of the curve. finalGain is left unwritten.
    if (frames == 0)
        return 0;
    startGain = finiteOr(startGain, 1.0f);
    targetGain = finiteOr(targetGain, 1.0f);
    // A fade whose progress is unknown counts as finished.
    progressFrom = finiteOr(progressFrom, 1.0f);
    progressTo = finiteOr(progressTo, 1.0f);
    // Raised cosine from the progress before to one step short of the progress after.
    float* gain = samples(state->scratchB, 0);
    // Shifting by half puts the sine at its minimum for progress 0 and its maximum for 1. Four
    // frames from 0 to 1 give -0.5, -0.25, 0 and 0.25, hence weights of about 0, 0.15, 0.5 and
    // 0.85; the next block would begin at 1.
    dsp::ramp(progressFrom - 0.5f, (progressTo - progressFrom) / float(frames), gain, frames);
    dsp::scale(gain, kPi, gain, frames);
    dsp::sine(gain, gain, frames);
    for (uint32_t k = 0; k < frames; ++k)
        gain[k] = startGain + (targetGain - startGain) * (0.5f + 0.5f * gain[k]);
    AudioBufferList* out = destination(list, output);
    // One curve serves all buffers, which keeps the channels in balance.
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
        dsp::multiply(samples(list, i), gain, samples(out, i), frames);
    if (finalGain)
        *finalGain = gain[frames - 1];
    return int(frames);
}

int cvnAudioEffectPan(CVNAudioEffectStateStruct* state, AudioBufferList* list, uint32_t frames, int panMode,
                      float pan) {
    // Tested before the general check, so more than two buffers are refused even if the state has
    // the channels for them. A null list falls through to that check.
    if (list && list->mNumberBuffers > 2)
        return kCVNAudioEffectTooManyBuffers;
    if (const int st = cvnAudioEffectStateCheck(state, list, nullptr, frames); st != 0)
        return st;
    // A single channel has nothing to balance and is left as it is.
    if (list->mNumberBuffers < 2)
        return int(frames);
    pan = finiteOr(pan, 0.0f);
    const float v = pan < -1.0f ? -1.0f : (pan > 1.0f ? 1.0f : pan);
    float* left = samples(list, 0);
    float* right = samples(list, 1);
    float* attenuated = v > 0 ? left : right;
    float* other = v > 0 ? right : left;
    // The gain of the attenuated side: 0.25 scales the left by 0.75, and -0.25 scales the right by
    // 0.75.
    const float g = v > 0 ? 1.0f - v : 1.0f + v;
    const float x = v > 0 ? v : -v;
    switch (panMode) {
    case 1:
        // The mix is built in the left buffer while the right is still intact, then copied over.
        // It falls through so that the balance applies to the mono signal.
        dsp::scale(left, 0.5f, left, frames);
        dsp::multiplyAdd(right, 0.5f, left, left, frames);
        dsp::copy(left, right, frames);
        [[fallthrough]];
    case 0:
        if (v != 0.0f)
            dsp::scale(attenuated, g, attenuated, frames);
        break;
    case 2:
        if (v != 0.0f) {
            dsp::scale(attenuated, g, attenuated, frames);
            dsp::multiplyAdd(other, x, attenuated, attenuated, frames);
        }
        break;
    // An unknown mode leaves the samples alone and still reports the frames as processed.
    default:
        break;
    }
    return int(frames);
}

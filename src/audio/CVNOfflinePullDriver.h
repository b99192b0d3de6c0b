#pragma once

#include "platform/audio/AudioBufferList.h"

#include <cstdint>
#include <vector>

// A render callback as the output device calls it: fill `frames` frames of `io` for `bus`.
struct CVNRenderCallback {
    using Proc = platform::OSStatus (*)(void* refCon, uint32_t* actionFlags, const platform::AudioTimeStamp* timestamp,
                                        uint32_t bus, uint32_t frames, platform::AudioBufferList* io);
    Proc proc = nullptr;
    void* refCon = nullptr;
};

// Whether a source can deliver `frames` frames now (or never will): offline pulls wait for it instead of
// rendering an underrun, since no device clock forces the pace.
struct CVNRenderReadiness {
    using Proc = bool (*)(void* refCon, uint32_t frames);
    Proc proc = nullptr;
    void* refCon = nullptr;
};

// Drives a render callback without a device: block by block, as fast as the caller asks, with the sample
// time advancing by the block each call. The export and the tests pull audio through it.
class CVNOfflinePullDriver {
public:
    explicit CVNOfflinePullDriver(CVNRenderCallback callback, uint32_t channels = 2, uint32_t blockFrames = 512,
                                  CVNRenderReadiness readiness = {});
    // How long one pull waits for its source before rendering what there is (the source is stuck).
    void setReadinessTimeoutMs(int ms) { m_readinessTimeoutMs = ms; }

    uint32_t blockFrames() const { return m_blockFrames; }
    // Later pulls use the new size (the callback sees its buffer size change, as on a device).
    void setBlockFrames(uint32_t frames);
    int64_t framesPulled() const { return int64_t(m_timestamp.mSampleTime); }

    // One block into the driver's own buffers; the callback's status (0 on success).
    platform::OSStatus pullBlock();
    const platform::AudioBufferList* block() const { return m_block.get(); }
    const float* blockChannel(uint32_t channel) const { return m_block.channel(channel); }

    // `frames` frames in whole blocks (the last one cut), appended to `out` (one vector per channel) when
    // given. Stops at the first failing block and returns its status.
    platform::OSStatus pull(int64_t frames, std::vector<std::vector<float>>* out = nullptr);

private:
    CVNRenderCallback m_callback;
    CVNRenderReadiness m_readiness;
    int m_readinessTimeoutMs = 5000;
    uint32_t m_channels;
    uint32_t m_blockFrames;
    platform::OwnedAudioBufferList m_block;
    platform::AudioTimeStamp m_timestamp;
};

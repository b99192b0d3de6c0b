/*
 * Renders audio on the calling thread by invoking a callback block by block. pullBlock waits for
 * the source if a readiness check was given, renders into m_block and advances the timestamp; pull
 * repeats that and collects the samples.
 */
#include "audio/CVNOfflinePullDriver.h"

#include <algorithm>
#include <chrono>
#include <thread>

CVNOfflinePullDriver::CVNOfflinePullDriver(CVNRenderCallback callback, uint32_t channels, uint32_t blockFrames,
                                           CVNRenderReadiness readiness)
    : m_callback(callback), m_readiness(readiness), m_channels(std::max(1u, channels)),
      m_blockFrames(std::max(1u, blockFrames)) {
    m_block.allocate(m_channels, m_blockFrames);
    m_timestamp.mFlags = platform::kAudioTimeStampSampleTimeValid;
}

void CVNOfflinePullDriver::setBlockFrames(uint32_t frames) {
    frames = std::max(1u, frames);
    if (frames == m_blockFrames)
        return;
    m_blockFrames = frames;
    m_block.allocate(m_channels, m_blockFrames);
}

platform::OSStatus CVNOfflinePullDriver::pullBlock() {
    if (!m_callback.proc || !m_block)
        return -50;
    if (m_readiness.proc) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_readinessTimeoutMs);
        // Polls every 200 microseconds. When the deadline passes, the block is rendered anyway.
        while (!m_readiness.proc(m_readiness.refCon, m_blockFrames) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The callback may have changed the byte sizes during the previous block.
    m_block.resetSizes();
    uint32_t flags = 0;
    const platform::OSStatus status =
        m_callback.proc(m_callback.refCon, &flags, &m_timestamp, 0, m_blockFrames, m_block.get());
    // Time advances even when the callback reports a failure.
    m_timestamp.mSampleTime += m_blockFrames;
    return status;
}

platform::OSStatus CVNOfflinePullDriver::pull(int64_t frames, std::vector<std::vector<float>>* out) {
    if (out && out->size() < m_channels)
        out->resize(m_channels);
    while (frames > 0) {
        if (const platform::OSStatus status = pullBlock())
            return status;
        // Pulling 1000 frames in blocks of 512 appends 512 and then 488. The other 24 rendered
        // frames are dropped, and framesPulled grows by 1024.
        const auto n = size_t(std::min<int64_t>(frames, m_blockFrames));
        if (out)
            for (uint32_t c = 0; c < m_channels; ++c)
                (*out)[c].insert((*out)[c].end(), m_block.channel(c), m_block.channel(c) + n);
        frames -= int64_t(n);
    }
    return 0;
}

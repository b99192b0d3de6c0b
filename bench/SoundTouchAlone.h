#pragma once

// SoundTouch driven directly on a stereo signal, as a careful caller would drive it for the Pro handle's settings:
// the anchor the Pro handle and the player's Pro playback are measured beside.

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

namespace vbench {

inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The Pro handle's settings: stereo, fixed windows, no quick seek.
inline void configureAsProHandle(soundtouch::SoundTouch& st, double rate) {
    st.setChannels(2);
    st.setSampleRate(uint32_t(rate));
    st.setSetting(SETTING_USE_QUICKSEEK, 0);
    st.setSetting(SETTING_SEQUENCE_MS, 40);
    st.setSetting(SETTING_SEEKWINDOW_MS, 15);
    st.setSetting(SETTING_OVERLAP_MS, 8);
}

// CPU seconds per second of source (`frames` frames of `l` and `r` at `rate`), fed in 2,048-frame blocks.
inline double soundTouchAlone(const float* l, const float* r, size_t frames, double rate, double speed, double pitch) {
    constexpr size_t kBlock = 2048;
    soundtouch::SoundTouch st;
    configureAsProHandle(st, rate);
    // Not resampling, the engine's anti-alias filter only costs time: a careful caller switches it off.
    if (pitch == 1.0)
        st.setSetting(SETTING_USE_AA_FILTER, 0);
    st.setTempo(speed);
    st.setPitch(pitch);
    std::vector<float> inter(2 * kBlock), outInter(2 * 65536);
    const double start = threadCpuSeconds();
    for (size_t done = 0; done < frames; done += kBlock) {
        const size_t n = std::min(kBlock, frames - done);
        for (size_t k = 0; k < n; ++k) {
            inter[2 * k] = l[done + k];
            inter[2 * k + 1] = r[done + k];
        }
        st.putSamples(inter.data(), uint32_t(n));
        while (st.receiveSamples(outInter.data(), 65536) > 0) {
        }
    }
    return (threadCpuSeconds() - start) / (double(frames) / rate);
}

} // namespace vbench

#include "platform/dsp/TimeStretcher.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

// Pro: the light engine. The engine changes tempo only; the pitch is shifted afterwards by resampling here,
// because the engine's own pitch stage reorders its internal chain whenever the pitch crosses unity and the
// audio jumps there (a full-scale step). The engine's output is read where it lies, straight into the caller's
// channels, resampled on the way when the pitch is shifted: no buffer of our own between them.
class SoundTouchTimeStretcher final : public TimeStretcher {
public:
    SoundTouchTimeStretcher(int channels, double sampleRate)
        : TimeStretcher(TimeStretchQuality::Pro, channels, sampleRate), m_ch(size_t(channels)),
          m_interleaved(m_ch * kMaxBlockFrames), m_history(m_ch * 4, 0.0f), m_lowpass(m_ch * 2, 0.0f),
          m_tail(m_ch * 2, 0.0f) {
        m_engine.setChannels(uint32_t(channels));
        m_engine.setSampleRate(uint32_t(sampleRate));
        m_engine.setSetting(SETTING_USE_QUICKSEEK, 0);
        // Fixed windows: with automatic ones a tempo change mid-stream reshapes the engine's buffers.
        m_engine.setSetting(SETTING_SEQUENCE_MS, kSequenceMs);
        m_engine.setSetting(SETTING_SEEKWINDOW_MS, kSeekWindowMs);
        m_engine.setSetting(SETTING_OVERLAP_MS, kOverlapMs);
        // Its own resampler stays at unity (the pitch is shifted here), where its anti-alias filter would only
        // cost time: without it the frames pass through it unchanged.
        m_engine.setSetting(SETTING_USE_AA_FILTER, 0);
    }

protected:
    void engineReset() override {
        m_engine.clear();
        std::fill(m_history.begin(), m_history.end(), 0.0f);
        std::fill(m_lowpass.begin(), m_lowpass.end(), 0.0f);
        m_phase = 0;
        m_primed = 0;
        m_emitting = false;
        m_passing = false;
        m_tailCount = m_tailNext = 0;
    }
    void engineSetFactors(double timeFactor, double pitchFactor) override {
        m_pitch = pitchFactor;
        // Resampling by the pitch factor shortens the audio by that factor; the engine makes up for it.
        m_engine.setTempo(1.0 / (timeFactor * pitchFactor));
        // Shifting up folds the top of the spectrum back unless it is cut first.
        const double cutoff = std::min(0.45, 0.45 / std::max(1.0, pitchFactor));
        m_lowpassCoeff = pitchFactor > 1.0 ? float(1.0 - std::exp(-2.0 * M_PI * cutoff)) : 1.0f;
    }
    size_t engineStartPad() const override { return 0; }
    size_t engineStartDelay() const override { return 0; }
    // The engine copies windows of `kSequence` source frames to the output one after another, each starting
    // `skip` source frames after the last (`skip` = tempo × the output step). A frame is first heard from the
    // first window that holds it, near that window's end when windows overlap (slower than the song), at the
    // next window's start when they leave gaps (faster): on average, before its place on the schedule when
    // slower, after it when faster. Onsets sound until late in a window's fade-out, hence the audible length.
    double engineOutputLead(double timeFactor, double pitchFactor, bool fromStart) const override {
        const double rate = sampleRate();
        const double window = std::floor(rate * kSequenceMs / 1000.0);
        double overlap = std::max(16.0, std::floor(rate * kOverlapMs / 1000.0));
        overlap -= std::fmod(overlap, 8.0);
        const double seek = std::floor(rate * kSeekWindowMs / 1000.0);
        // The engine's own factor (the resampler shortens its output by the pitch factor afterwards).
        const double factor = timeFactor * pitchFactor;
        const double tempo = 1.0 / factor;
        const double audible = window - overlap / 8.0;
        const double skip = tempo * (window - overlap);
        double lateOnAverage =
            skip <= audible
                ? -(factor - 1.0) * (audible - skip / 2.0)
                : ((1.0 - factor) * audible * audible / 2.0 + factor * (skip - audible) * (skip - audible) / 2.0) /
                      skip;
        // At its start the engine skips ahead to make up for its first window, but never more than one
        // step: at tempos below about a third the rest stays as an early start.
        if (fromStart)
            lateOnAverage -= factor * std::max(0.0, std::floor(tempo * overlap + seek / 2.0 + 0.5) - skip);
        return -lateOnAverage / pitchFactor;
    }
    // What the engine's next step still needs at the tempo in force: a step reads its window and the seek range
    // beyond it, or the skip and the overlap when they are longer, and the engine holds what the steps before it
    // left. Fed that in one read, each read makes one step; fed a fixed share of it (slower than the song the
    // engine holds more than a skip after each step), a step took up to twenty reads of 64 frames, each read a
    // turn of the caller's whole pipeline. A few frames more cover those its unity resampler holds back.
    size_t engineInputWanted() const override {
        const int rate = int(sampleRate());
        int overlap = std::max(16, rate * kOverlapMs / 1000);
        overlap -= overlap % 8;
        const int window = std::max(rate * kSequenceMs / 1000, 2 * overlap);
        const int seek = rate * kSeekWindowMs / 1000;
        const int skip = m_engine.getSetting(SETTING_NOMINAL_INPUT_SEQUENCE);
        constexpr int kResamplerHeld = 8;
        const int step = std::max(skip + overlap, window) + seek + kResamplerHeld;
        return size_t(std::clamp(step - int(m_engine.numUnprocessedSamples()), 64, int(kMaxBlockFrames)));
    }
    void engineProcess(const float* const* input, size_t frames) override {
        if (m_ch == 1) {
            m_engine.putSamples(input[0], uint32_t(frames));
            return;
        }
        float* to = m_interleaved.data();
        if (m_ch == 2) {
            const float* l = input[0];
            const float* r = input[1];
            for (size_t k = 0; k < frames; ++k) {
                to[2 * k] = l[k];
                to[2 * k + 1] = r[k];
            }
        } else {
            for (size_t k = 0; k < frames; ++k)
                for (size_t c = 0; c < m_ch; ++c)
                    to[k * m_ch + c] = input[c][k];
        }
        m_engine.putSamples(to, uint32_t(frames));
    }
    // What the engine's output gives at the pitch in force (shifted: as the resampler's steps fall).
    size_t engineAvailable() const override {
        const_cast<SoundTouchTimeStretcher*>(this)->followPitch();
        size_t n = m_engine.numSamples();
        const size_t tail = m_tailCount - m_tailNext;
        if (m_passing)
            return tail + n;
        double phase = m_phase;
        size_t count = tail;
        if (m_emitting) {
            for (; phase < 1.0; phase += m_pitch)
                ++count;
            phase -= 1.0;
        }
        if (m_primed < 3)
            n -= std::min(n, size_t(3 - m_primed));
        // Each new frame gives the points that fall before it.
        if (double(n) > phase)
            count += size_t(std::ceil((double(n) - phase) / m_pitch));
        return count;
    }
    size_t engineRetrieve(float* const* output, size_t frames) override {
        followPitch();
        size_t written = 0;
        for (; m_tailNext < m_tailCount && written < frames; ++m_tailNext, ++written)
            for (size_t c = 0; c < m_ch; ++c)
                output[c][written] = m_tail[m_tailNext * m_ch + c];
        if (written == frames)
            return written;
        const size_t available = m_engine.numSamples();
        if (available == 0)
            return written;
        // The engine's own pointer to its output is public on the pipe it is.
        const float* in = static_cast<soundtouch::FIFOSamplePipe&>(m_engine).ptrBegin();
        const size_t used = m_passing ? passThrough(in, available, output, written, frames)
                                      : resample(in, available, output, written, frames);
        m_engine.receiveSamples(uint32_t(used));
        return written;
    }

private:
    static constexpr int kSequenceMs = 40;
    static constexpr int kSeekWindowMs = 15;
    static constexpr int kOverlapMs = 8;

    // Into and out of the untouched passage when the pitch reaches or leaves the song's own.
    void followPitch() {
        if (m_pitch == 1.0 && !m_passing) {
            // What the resampler still holds before the newest frames (it runs about two frames behind) goes
            // out first.
            m_tailCount = m_tailNext = 0;
            if (m_primed >= 3)
                for (; m_phase < 2.0; m_phase += 1.0, ++m_tailCount) {
                    const size_t i = m_phase < 1.0 ? 2 : 3;
                    for (size_t c = 0; c < m_ch; ++c)
                        m_tail[m_tailCount * m_ch + c] = m_history[c * 4 + i];
                }
            m_emitting = false;
            m_passing = true;
        } else if (m_pitch != 1.0 && m_passing) {
            // The last frame handed out was the newest in the history: the next lies one pitch step on.
            m_passing = false;
            m_phase = m_primed >= 3 ? 1.0 + m_pitch : 0.0;
        }
    }

    // At the song's own pitch the engine's output is the output, untouched. The resampler's history follows,
    // so that a pitch change afterwards goes on from the last frame handed out. Returns the frames taken.
    size_t passThrough(const float* in, size_t available, float* const* output, size_t& written, size_t frames) {
        const size_t n = std::min(available, frames - written);
        if (m_ch == 2) {
            float* l = output[0] + written;
            float* r = output[1] + written;
            for (size_t k = 0; k < n; ++k) {
                l[k] = in[2 * k];
                r[k] = in[2 * k + 1];
            }
        } else {
            for (size_t k = 0; k < n; ++k)
                for (size_t c = 0; c < m_ch; ++c)
                    output[c][written + k] = in[k * m_ch + c];
        }
        written += n;
        for (size_t k = n - std::min<size_t>(n, 4); k < n; ++k)
            for (size_t c = 0; c < m_ch; ++c) {
                float* h = &m_history[c * 4];
                h[0] = h[1];
                h[1] = h[2];
                h[2] = h[3];
                h[3] = in[k * m_ch + c];
                m_lowpass[c * 2] = m_lowpass[c * 2 + 1] = h[3];
            }
        m_primed = int(std::min<size_t>(3, size_t(m_primed) + n));
        return n;
    }

    // Cubic (Hermite) interpolation at steps of the pitch factor, one pole of low-pass ahead of it, from the
    // engine's frames straight into the output. Returns the engine frames taken; a frame whose points did not
    // all fit leaves the rest for the next call.
    size_t resample(const float* in, size_t available, float* const* output, size_t& written, size_t frames) {
        if (m_ch == 2)
            return resampleStereo(in, available, output, written, frames);
        size_t used = 0;
        while (written < frames) {
            if (m_emitting) {
                // Output points between history frames 1 and 2.
                for (; m_phase < 1.0 && written < frames; m_phase += m_pitch, ++written) {
                    const float t = float(m_phase);
                    for (size_t c = 0; c < m_ch; ++c) {
                        const float* h = &m_history[c * 4];
                        const float a = -0.5f * h[0] + 1.5f * h[1] - 1.5f * h[2] + 0.5f * h[3];
                        const float b = h[0] - 2.5f * h[1] + 2.0f * h[2] - 0.5f * h[3];
                        const float cc = -0.5f * h[0] + 0.5f * h[2];
                        output[c][written] = ((a * t + b) * t + cc) * t + h[1];
                    }
                }
                if (m_phase < 1.0)
                    break;
                m_phase -= 1.0;
                m_emitting = false;
            }
            if (used == available)
                break;
            // Shift the 4-frame history and take the next frame in.
            const float* frame = in + used * m_ch;
            ++used;
            for (size_t c = 0; c < m_ch; ++c) {
                float* h = &m_history[c * 4];
                float& s1 = m_lowpass[c * 2];
                float& s2 = m_lowpass[c * 2 + 1];
                s1 += m_lowpassCoeff * (frame[c] - s1);
                s2 += m_lowpassCoeff * (s1 - s2);
                h[0] = h[1];
                h[1] = h[2];
                h[2] = h[3];
                h[3] = s2;
            }
            if (m_primed < 3) {
                ++m_primed;
                continue;
            }
            m_emitting = true;
        }
        return used;
    }

    // The same for two channels with the filter and the history in registers: the output may alias nothing the
    // loop keeps.
    size_t resampleStereo(const float* in, size_t available, float* const* output, size_t& written, size_t frames) {
        float hl[4], hr[4];
        std::copy(m_history.begin(), m_history.begin() + 4, hl);
        std::copy(m_history.begin() + 4, m_history.begin() + 8, hr);
        float l1 = m_lowpass[0], l2 = m_lowpass[1], r1 = m_lowpass[2], r2 = m_lowpass[3];
        const float coeff = m_lowpassCoeff;
        const double pitch = m_pitch;
        double phase = m_phase;
        bool emitting = m_emitting;
        int primed = m_primed;
        float* const outL = output[0];
        float* const outR = output[1];
        size_t at = written, used = 0;
        const auto cubic = [](const float* h, float t) {
            const float a = -0.5f * h[0] + 1.5f * h[1] - 1.5f * h[2] + 0.5f * h[3];
            const float b = h[0] - 2.5f * h[1] + 2.0f * h[2] - 0.5f * h[3];
            const float c = -0.5f * h[0] + 0.5f * h[2];
            return ((a * t + b) * t + c) * t + h[1];
        };
        while (at < frames) {
            if (emitting) {
                for (; phase < 1.0 && at < frames; phase += pitch, ++at) {
                    const float t = float(phase);
                    outL[at] = cubic(hl, t);
                    outR[at] = cubic(hr, t);
                }
                if (phase < 1.0)
                    break;
                phase -= 1.0;
                emitting = false;
            }
            if (used == available)
                break;
            const float* frame = in + 2 * used++;
            l1 += coeff * (frame[0] - l1);
            l2 += coeff * (l1 - l2);
            r1 += coeff * (frame[1] - r1);
            r2 += coeff * (r1 - r2);
            hl[0] = hl[1], hl[1] = hl[2], hl[2] = hl[3], hl[3] = l2;
            hr[0] = hr[1], hr[1] = hr[2], hr[2] = hr[3], hr[3] = r2;
            if (primed < 3) {
                ++primed;
                continue;
            }
            emitting = true;
        }
        std::copy(hl, hl + 4, m_history.begin());
        std::copy(hr, hr + 4, m_history.begin() + 4);
        m_lowpass[0] = l1, m_lowpass[1] = l2, m_lowpass[2] = r1, m_lowpass[3] = r2;
        m_phase = phase;
        m_emitting = emitting;
        m_primed = primed;
        written = at;
        return used;
    }

    mutable soundtouch::SoundTouch m_engine;
    size_t m_ch;
    std::vector<float> m_interleaved;
    std::vector<float> m_history;
    std::vector<float> m_lowpass;
    // Frames the resampler still held when the pitch came back to the song's own, handed out first.
    std::vector<float> m_tail;
    size_t m_tailCount = 0;
    size_t m_tailNext = 0;
    double m_pitch = 1.0;
    double m_phase = 0.0;
    int m_primed = 0;
    float m_lowpassCoeff = 1.0f;
    bool m_emitting = false; // the newest history frame still has points to give
    bool m_passing = false;  // the engine's frames go out untouched
};

} // namespace

std::unique_ptr<TimeStretcher> makeSoundTouchStretcher(int channels, double sampleRate) {
    return std::make_unique<SoundTouchTimeStretcher>(channels, sampleRate);
}

} // namespace platform

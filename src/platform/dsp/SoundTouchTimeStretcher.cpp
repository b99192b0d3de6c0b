#include "platform/dsp/TimeStretcher.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

// Pro: the light engine. The engine changes tempo only; the pitch is shifted afterwards by resampling
// here, because the engine's own pitch stage reorders its internal chain whenever the pitch crosses
// unity and the audio jumps there.
class SoundTouchTimeStretcher final : public TimeStretcher {
public:
    SoundTouchTimeStretcher(int channels, double sampleRate)
        : TimeStretcher(TimeStretchQuality::Pro, channels, sampleRate), m_ch(size_t(channels)),
          m_interleaved(m_ch * kMaxBlockFrames), m_history(m_ch * 4, 0.0f), m_fifo(m_ch * kFifoFrames) {
        m_engine.setChannels(uint32_t(channels));
        m_engine.setSampleRate(uint32_t(sampleRate));
        m_engine.setSetting(SETTING_USE_QUICKSEEK, 0);
        // Fixed windows: with automatic ones a tempo change mid-stream reshapes the engine's buffers.
        m_engine.setSetting(SETTING_SEQUENCE_MS, kSequenceMs);
        m_engine.setSetting(SETTING_SEEKWINDOW_MS, kSeekWindowMs);
        m_engine.setSetting(SETTING_OVERLAP_MS, kOverlapMs);
    }

protected:
    void engineReset() override {
        m_engine.clear();
        std::fill(m_history.begin(), m_history.end(), 0.0f);
        m_phase = 0;
        m_primed = 0;
        m_lowpass.assign(m_ch * 2, 0.0f);
        m_fifoStart = m_fifoCount = 0;
        m_passing = false;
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
    // One processing sequence's input at the tempo in force, less what the engine already holds.
    size_t engineInputWanted() const override {
        const int sequence = m_engine.getSetting(SETTING_NOMINAL_INPUT_SEQUENCE);
        const int held = int(m_engine.numUnprocessedSamples());
        return size_t(std::clamp(sequence - held, 64, 1024));
    }
    void engineProcess(const float* const* input, size_t frames) override {
        for (size_t k = 0; k < frames; ++k)
            for (size_t c = 0; c < m_ch; ++c)
                m_interleaved[k * m_ch + c] = input[c][k];
        m_engine.putSamples(m_interleaved.data(), uint32_t(frames));
    }
    size_t engineAvailable() const override {
        const_cast<SoundTouchTimeStretcher*>(this)->pump();
        return m_fifoCount;
    }
    size_t engineRetrieve(float* const* output, size_t frames) override {
        pump();
        const size_t n = std::min(frames, m_fifoCount);
        for (size_t k = 0; k < n; ++k) {
            const size_t at = ((m_fifoStart + k) % kFifoFrames) * m_ch;
            for (size_t c = 0; c < m_ch; ++c)
                output[c][k] = m_fifo[at + c];
        }
        m_fifoStart = (m_fifoStart + n) % kFifoFrames;
        m_fifoCount -= n;
        return n;
    }

private:
    static constexpr size_t kFifoFrames = 16384;
    static constexpr int kSequenceMs = 40;
    static constexpr int kSeekWindowMs = 15;
    static constexpr int kOverlapMs = 8;

    // Moves engine output through the resampler into the FIFO while there is room.
    void pump() {
        while (m_fifoCount + size_t(double(kMaxBlockFrames) / m_pitch) + 8 < kFifoFrames) {
            const size_t want =
                std::min<size_t>(kMaxBlockFrames, size_t(double(kFifoFrames - m_fifoCount - 8) * m_pitch));
            const size_t got = m_engine.receiveSamples(m_interleaved.data(), uint32_t(std::max<size_t>(want, 1)));
            if (got == 0)
                return;
            if (m_pitch == 1.0)
                passThrough(m_interleaved.data(), got);
            else
                resample(m_interleaved.data(), got);
        }
    }

    void push(const float* frame) {
        const size_t at = ((m_fifoStart + m_fifoCount) % kFifoFrames) * m_ch;
        std::copy(frame, frame + m_ch, m_fifo.begin() + long(at));
        if (m_fifoCount < kFifoFrames)
            ++m_fifoCount;
    }

    // At the song's own pitch the engine's output is the output, untouched and at no cost. The resampler's
    // history follows, so that a pitch change afterwards goes on from the last frame handed out.
    void passThrough(const float* in, size_t frames) {
        if (!m_passing) {
            // What the resampler still holds before the newest frames (it runs about two frames behind).
            if (m_primed >= 3) {
                std::vector<float>& last = m_frame;
                for (; m_phase < 2.0; m_phase += 1.0) {
                    const size_t i = m_phase < 1.0 ? 2 : 3;
                    for (size_t c = 0; c < m_ch; ++c)
                        last[c] = m_history[c * 4 + i];
                    push(last.data());
                }
            }
            m_passing = true;
        }
        const size_t room = kFifoFrames - m_fifoCount;
        const size_t n = std::min(frames, room);
        for (size_t k = 0; k < n;) {
            // At most up to the ring's end in one copy.
            const size_t start = (m_fifoStart + m_fifoCount) % kFifoFrames;
            const size_t run = std::min(n - k, kFifoFrames - start);
            std::copy(in + k * m_ch, in + (k + run) * m_ch, m_fifo.begin() + long(start * m_ch));
            m_fifoCount += run;
            k += run;
        }
        const size_t keep = std::min<size_t>(frames, 4);
        for (size_t k = frames - keep; k < frames; ++k)
            for (size_t c = 0; c < m_ch; ++c) {
                float* h = &m_history[c * 4];
                h[0] = h[1];
                h[1] = h[2];
                h[2] = h[3];
                h[3] = in[k * m_ch + c];
                m_lowpass[c * 2] = m_lowpass[c * 2 + 1] = h[3];
            }
        m_primed = int(std::min<size_t>(3, size_t(m_primed) + frames));
    }

    // Cubic (Hermite) interpolation at steps of the pitch factor, one pole of low-pass ahead of it.
    void resample(const float* in, size_t frames) {
        if (m_passing) {
            // The last frame handed out was the newest in the history: the next lies one pitch step on.
            m_passing = false;
            m_phase = m_primed >= 3 ? 1.0 + m_pitch : 0.0;
        }
        for (size_t k = 0; k < frames; ++k) {
            // Shift the 4-frame history and take the new frame in.
            for (size_t c = 0; c < m_ch; ++c) {
                float* h = &m_history[c * 4];
                float v = in[k * m_ch + c];
                float& s1 = m_lowpass[c * 2];
                float& s2 = m_lowpass[c * 2 + 1];
                s1 += m_lowpassCoeff * (v - s1);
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
            // Output points between history frames 1 and 2.
            while (m_phase < 1.0) {
                const float t = float(m_phase);
                const size_t at = ((m_fifoStart + m_fifoCount) % kFifoFrames) * m_ch;
                for (size_t c = 0; c < m_ch; ++c) {
                    const float* h = &m_history[c * 4];
                    const float a = -0.5f * h[0] + 1.5f * h[1] - 1.5f * h[2] + 0.5f * h[3];
                    const float b = h[0] - 2.5f * h[1] + 2.0f * h[2] - 0.5f * h[3];
                    const float cc = -0.5f * h[0] + 0.5f * h[2];
                    m_fifo[at + c] = ((a * t + b) * t + cc) * t + h[1];
                }
                if (m_fifoCount < kFifoFrames)
                    ++m_fifoCount;
                m_phase += m_pitch;
            }
            m_phase -= 1.0;
        }
    }

    mutable soundtouch::SoundTouch m_engine;
    size_t m_ch;
    std::vector<float> m_interleaved;
    std::vector<float> m_history;
    std::vector<float> m_lowpass = std::vector<float>(m_ch * 2, 0.0f);
    std::vector<float> m_fifo;
    size_t m_fifoStart = 0;
    size_t m_fifoCount = 0;
    double m_pitch = 1.0;
    double m_phase = 0.0;
    int m_primed = 0;
    float m_lowpassCoeff = 1.0f;
    bool m_passing = false; // the last frames went out untouched
    std::vector<float> m_frame = std::vector<float>(m_ch, 0.0f);
};

} // namespace

std::unique_ptr<TimeStretcher> makeSoundTouchStretcher(int channels, double sampleRate) {
    return std::make_unique<SoundTouchTimeStretcher>(channels, sampleRate);
}

} // namespace platform

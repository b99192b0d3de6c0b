#include "platform/dsp/TimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// HQ: the finer engine in real-time mode, so factors can change from block to block.
class RubberBandTimeStretcher final : public TimeStretcher {
public:
    RubberBandTimeStretcher(int channels, double sampleRate)
        : TimeStretcher(TimeStretchQuality::HQ, channels, sampleRate),
          m_engine(size_t(sampleRate), size_t(channels),
                   RubberBand::RubberBandStretcher::OptionProcessRealTime |
                       RubberBand::RubberBandStretcher::OptionEngineFiner |
                       RubberBand::RubberBandStretcher::OptionPitchHighConsistency |
                       RubberBand::RubberBandStretcher::OptionChannelsTogether) {
        m_engine.setMaxProcessSize(kMaxBlockFrames);
    }

protected:
    void engineReset() override { m_engine.reset(); }
    // Shifting down, the engine (3.1) reads past its analysis buffers once the time ratio times the pitch scale
    // falls below an eighth (+300 % and more than an octave down, +500 % and a fifth down): there the pitch goes
    // no lower than that eighth allows. The time ratio stays as asked, for the schedule follows it.
    static constexpr double kLowestShiftedDownRatio = 0.125;
    static double enginePitchScale(double timeFactor, double pitchFactor) {
        if (pitchFactor >= 1.0)
            return pitchFactor;
        return std::max(pitchFactor, std::min(1.0, kLowestShiftedDownRatio / timeFactor));
    }
    void engineSetFactors(double timeFactor, double pitchFactor) override {
        m_engine.setTimeRatio(timeFactor);
        m_engine.setPitchScale(enginePitchScale(timeFactor, pitchFactor));
    }
    double enginePitchFactor() const override { return m_engine.getPitchScale(); }
    size_t engineStartPad() const override { return m_engine.getPreferredStartPad(); }
    size_t engineStartDelay() const override { return m_engine.getStartDelay(); }
    // Slower than the song, the engine's long windows let an onset sound before its place: fitted to clicks
    // through handles that have met the ends of the factor ranges and were reset, as the player's are, from
    // 1.1x to 5x the song's length (within 3 ms of it); faster, it keeps to its place.
    double engineOutputLead(double timeFactor, double, bool) const override {
        if (timeFactor <= 1.0)
            return 0.0;
        return (timeFactor - 1.0) * (240.0 + 77.5 * std::log(timeFactor)) * sampleRate() / 44100.0;
    }
    size_t engineInputWanted() const override { return m_engine.getSamplesRequired(); }
    void engineProcess(const float* const* input, size_t frames) override { m_engine.process(input, frames, false); }
    size_t engineAvailable() const override {
        const int n = m_engine.available();
        return n > 0 ? size_t(n) : 0;
    }
    size_t engineRetrieve(float* const* output, size_t frames) override { return m_engine.retrieve(output, frames); }

private:
    RubberBand::RubberBandStretcher m_engine;
};

} // namespace

std::unique_ptr<TimeStretcher> makeRubberBandStretcher(int channels, double sampleRate) {
    return std::make_unique<RubberBandTimeStretcher>(channels, sampleRate);
}

} // namespace platform

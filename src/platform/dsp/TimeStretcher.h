#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Which engine stretches: Pro is the light one, HQ the finer (and far costlier) one.
enum class TimeStretchQuality { Pro = 0, HQ = 1 };

// One time-stretching and pitch-shifting handle. The time factor is output length over input length
// (2.0 plays at half speed); the pitch factor is a frequency ratio (2.0 is an octave up). Both may change
// between blocks.
//
// Latency is kept out of the caller's way: after reset() the handle pads its engine's start and drops the
// engine's start delay (both taken after the factors in force at the first block, since the delay depends
// on them), so output frame 0 lines up with source frame 0. Each source frame is owed `time factor`
// output frames at the factor the engine stretches it with: a new factor reaches the input the engine has
// not yet turned into output (nor holds as its output delay), as the engines do. finish() pushes out exactly
// what is still owed.
// sourceFrameForOutputFrame() maps an output frame back along that schedule.
//
// Processing allocates nothing of its own once created; call it from the processing thread, never from
// a device callback (one block of the HQ engine can take tens of milliseconds).
class TimeStretcher {
public:
    // Pull-mode source of input frames.
    class Source {
    public:
        virtual ~Source() = default;
        // Fills up to `frames` frames per channel; returns the frames delivered, 0 when none are left.
        virtual size_t readFrames(float* const* buffers, size_t frames) = 0;
        // Before each read, with the source frames consumed since the last reset: the moment to change
        // factors that are due at that frame.
        virtual void willReadAtSourceFrame(int64_t) {}
    };

    static constexpr size_t kMaxBlockFrames = 4096;
    static constexpr int kMaxChannels = 8;

    // None when the engine cannot be created for these settings.
    static std::unique_ptr<TimeStretcher> create(TimeStretchQuality quality, int channels = 2,
                                                 double sampleRate = 44100.0);
    virtual ~TimeStretcher();
    TimeStretcher(const TimeStretcher&) = delete;
    TimeStretcher& operator=(const TimeStretcher&) = delete;

    TimeStretchQuality quality() const { return m_quality; }
    int channels() const { return m_channels; }
    double sampleRate() const { return m_sampleRate; }

    // Clamped to 1/16 … 32 (time) and 1/8 … 8 (pitch).
    void setTimeFactor(double factor);
    double timeFactor() const { return m_timeFactor; }
    void setPitchFactor(double factor);
    double pitchFactor() const { return m_pitchFactor; }
    // The pitch factor the engine shifts by: the one asked, unless the engine cannot take it with this tempo.
    double appliedPitchFactor() const { return enginePitchFactor(); }

    // Drops everything buffered; the factors stay.
    void reset();

    // Feeds `frames` source frames and writes up to `capacity` output frames; returns the frames written.
    // Output that does not fit stays in the engine for the next call.
    size_t process(const float* const* input, size_t frames, float* const* output, size_t capacity);
    // Only collects output already made.
    size_t retrieve(float* const* output, size_t capacity);
    // After the source has ended: writes what is still owed, feeding the engine silence as needed.
    // Call until it returns 0.
    size_t finish(float* const* output, size_t capacity);
    // Pull mode: writes `frames` output frames, reading the source as the engine needs; fewer when the
    // source ran dry (then call finish()).
    size_t render(Source& source, float* const* output, size_t frames);

    // The source frames to feed next for more output to come (the engine's own request): fed no more than this,
    // a new factor reaches the engine at its next call rather than after a whole block's output.
    size_t inputWanted() const;
    int64_t sourceFramesConsumed() const { return m_consumed; }
    int64_t outputFramesProduced() const { return m_produced; }
    // Output frames owed for everything fed so far (exact value, not rounded).
    double outputFramesOwed() const { return m_owed; }
    double sourceFrameForOutputFrame(int64_t outputFrame) const;
    // The inverse: where the output owed for source frames before `sourceFrame` ends (exact value).
    double outputFrameForSourceFrame(double sourceFrame) const;
    // Where the factor now in force begins: the output frame (exact value) and the source frame. A change
    // is heard from there on.
    double factorStartOutputFrame() const { return m_schedule[m_scheduleCount - 1].outputStart; }
    double factorStartSourceFrame() const { return m_schedule[m_scheduleCount - 1].sourceStart; }
    // The engine's start delay dropped after the last reset (output frames), known after the first block.
    size_t startDelay() const { return m_startDelay; }
    // Output frames by which the engine's output for a source frame first sounds before the schedule's place
    // for it, at the factors in force there (0 at a time factor of 1). The schedule keeps the exact count owed;
    // this is where a musician hears a frame begin, for stamps and the playhead.
    double outputLeadAtSourceFrame(double sourceFrame) const;

protected:
    TimeStretcher(TimeStretchQuality quality, int channels, double sampleRate);

    virtual void engineReset() = 0;
    virtual void engineSetFactors(double timeFactor, double pitchFactor) = 0;
    virtual double enginePitchFactor() const { return m_pitchFactor; }
    virtual size_t engineStartPad() const = 0;
    virtual size_t engineStartDelay() const = 0;
    // The engine's lead (see outputLeadAtSourceFrame) in a steady stream at these factors; `fromStart` for a
    // stream that started at them.
    virtual double engineOutputLead(double timeFactor, double pitchFactor, bool fromStart) const = 0;
    virtual size_t engineInputWanted() const = 0;
    virtual void engineProcess(const float* const* input, size_t frames) = 0;
    virtual size_t engineAvailable() const = 0;
    virtual size_t engineRetrieve(float* const* output, size_t frames) = 0;

private:
    void startIfNeeded();
    void feed(const float* const* input, size_t frames);
    void feedSilence(size_t frames);
    size_t collect(float* const* output, size_t offset, size_t capacity);
    void noteFactorChange();

    struct ScheduleEntry {
        double outputStart;
        double sourceStart;
        double timeFactor;
        double lead;
    };
    double leadOf(const ScheduleEntry& e) const {
        return engineOutputLead(e.timeFactor, m_pitchFactor, &e == &m_schedule[0] && e.sourceStart == 0);
    }

    TimeStretchQuality m_quality;
    int m_channels;
    double m_sampleRate;
    double m_timeFactor = 1.0;
    double m_pitchFactor = 1.0;
    bool m_started = false;
    size_t m_drop = 0;
    size_t m_startDelay = 0;
    int64_t m_consumed = 0;
    int64_t m_produced = 0;
    double m_owed = 0;
    std::vector<float> m_scratch;
    std::array<float*, kMaxChannels> m_scratchPointers{};
    std::array<float*, kMaxChannels> m_outPointers{};
    std::array<const float*, kMaxChannels> m_inPointers{};
    std::array<ScheduleEntry, 64> m_schedule{};
    size_t m_scheduleCount = 0;
};

} // namespace platform

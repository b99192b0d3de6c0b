/*
 * Drives a stretching engine through virtual hooks and keeps the frame accounting that ties its
 * output to the source. Input passes through feed() into the engine and comes back through
 * collect(), whether the caller pushes blocks or render() pulls them from a source. Both update
 * the running counts of frames consumed, owed and produced. Tempo changes extend a piecewise
 * linear schedule, which the mapping functions read in either direction and finish() relies on,
 * through the owed count, to know where to stop. The scratch buffer is shared by silence, dropped
 * output and pulled input, so the order of those uses matters.
 */
#include "platform/dsp/TimeStretcher.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::unique_ptr<TimeStretcher> makeRubberBandStretcher(int channels, double sampleRate);
std::unique_ptr<TimeStretcher> makeSoundTouchStretcher(int channels, double sampleRate);

std::unique_ptr<TimeStretcher> TimeStretcher::create(TimeStretchQuality quality, int channels, double sampleRate) {
    // The rate test is a negated range so that NaN, which fails every comparison, is refused too.
    if (channels < 1 || channels > kMaxChannels || !(sampleRate >= 8000.0 && sampleRate <= 192000.0))
        return nullptr;
    return quality == TimeStretchQuality::HQ ? makeRubberBandStretcher(channels, sampleRate)
                                             : makeSoundTouchStretcher(channels, sampleRate);
}

TimeStretcher::TimeStretcher(TimeStretchQuality quality, int channels, double sampleRate)
    : m_quality(quality), m_channels(channels), m_sampleRate(sampleRate),
      m_scratch(size_t(channels) * kMaxBlockFrames, 0.0f) {
    for (int c = 0; c < channels; ++c)
        m_scratchPointers[size_t(c)] = m_scratch.data() + size_t(c) * kMaxBlockFrames;
    // The schedule keeps at least one entry, since its readers index the last one unchecked. The
    // lead is a plain 0 because the engine's virtual methods cannot be called from the base
    // constructor.
    m_schedule[0] = {0.0, 0, 1.0, 0.0};
    m_scheduleCount = 1;
}

TimeStretcher::~TimeStretcher() = default;

void TimeStretcher::setTimeFactor(double factor) {
    // NaN would pass straight through the clamp, so non-finite values become 1.0 first. The lower
    // bound also keeps the schedule's division by the factor away from zero.
    factor = std::clamp(std::isfinite(factor) ? factor : 1.0, 1.0 / 16.0, 32.0);
    if (factor == m_timeFactor)
        return;
    m_timeFactor = factor;
    engineSetFactors(m_timeFactor, m_pitchFactor);
    noteFactorChange();
}

void TimeStretcher::setPitchFactor(double factor) {
    factor = std::clamp(std::isfinite(factor) ? factor : 1.0, 0.125, 8.0);
    if (factor == m_pitchFactor)
        return;
    m_pitchFactor = factor;
    engineSetFactors(m_timeFactor, m_pitchFactor);
    // Pitch leaves the output length alone, so no entry is added; older entries keep the lead they
    // had.
    ScheduleEntry& now = m_schedule[m_scheduleCount - 1];
    now.lead = leadOf(now);
}

void TimeStretcher::noteFactorChange() {
    // The engine applies a new factor to the input it has not analysed yet: what it has made already, and what
    // it holds as its output delay, keep the factor they were made with.
    ScheduleEntry& last = m_schedule[m_scheduleCount - 1];
    double at = double(m_consumed);
    if (m_started) {
        const int64_t made = m_produced + int64_t(engineAvailable()) + int64_t(m_startDelay);
        at = std::clamp(sourceFrameForOutputFrame(made), last.sourceStart, double(m_consumed));
    }
    // Nothing was made under the newest entry yet, so it is rewritten in place. Source starts
    // therefore strictly increase, and repeated changes before any output use up no entries.
    if (at <= last.sourceStart) {
        last.timeFactor = m_timeFactor;
        last.lead = leadOf(last);
    } else {
        // Computed with the old factor still in the schedule, so the new segment begins exactly
        // where the old one ends.
        const double outputStart = outputFrameForSourceFrame(at);
        if (m_scheduleCount == m_schedule.size()) {
            // Keep the newest entries; mapping far back in time is not needed.
            std::move(m_schedule.begin() + 1, m_schedule.end(), m_schedule.begin());
            --m_scheduleCount;
        }
        ScheduleEntry& added = m_schedule[m_scheduleCount++];
        added = {outputStart, at, m_timeFactor, 0.0};
        added.lead = leadOf(added);
    }
    const ScheduleEntry& now = m_schedule[m_scheduleCount - 1];
    // Consumed input past the change point is now owed at the new factor. With 1000 frames
    // consumed at 1.0 and 800 made, a change to 2.0 starts at 800 and owes 800 + 200 × 2 = 1200.
    m_owed = now.outputStart + (double(m_consumed) - now.sourceStart) * m_timeFactor;
}

void TimeStretcher::reset() {
    engineReset();
    engineSetFactors(m_timeFactor, m_pitchFactor);
    m_started = false;
    m_drop = 0;
    m_startDelay = 0;
    m_consumed = 0;
    m_produced = 0;
    m_owed = 0;
    m_schedule[0] = {0.0, 0, m_timeFactor, 0.0};
    // Filled in after the entry is stored, because leadOf() recognises a stream start by the
    // entry's address in the array.
    m_schedule[0].lead = leadOf(m_schedule[0]);
    m_scheduleCount = 1;
}

void TimeStretcher::startIfNeeded() {
    if (m_started)
        return;
    m_started = true;
    feedSilence(engineStartPad());
    m_startDelay = engineStartDelay();
    m_drop = m_startDelay;
}

// Goes around feed(), so silence counts neither as consumed nor as owed. It overwrites the scratch
// buffer.
void TimeStretcher::feedSilence(size_t frames) {
    std::fill(m_scratch.begin(), m_scratch.end(), 0.0f);
    while (frames > 0) {
        const size_t n = std::min(frames, kMaxBlockFrames);
        engineProcess(m_scratchPointers.data(), n);
        frames -= n;
    }
}

void TimeStretcher::feed(const float* const* input, size_t frames) {
    startIfNeeded();
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, kMaxBlockFrames);
        for (int c = 0; c < m_channels; ++c)
            m_inPointers[size_t(c)] = input[c] + done;
        engineProcess(m_inPointers.data(), n);
        done += n;
    }
    m_consumed += int64_t(frames);
    m_owed += double(frames) * m_timeFactor;
}

size_t TimeStretcher::collect(float* const* output, size_t offset, size_t capacity) {
    size_t written = 0;
    while (written < capacity) {
        const size_t available = engineAvailable();
        if (available == 0)
            break;
        if (m_drop > 0) {
            // Dropped frames land in scratch, hence the block limit, and are left out of
            // m_produced so that output frame 0 follows the delay.
            const size_t n = std::min({available, m_drop, kMaxBlockFrames});
            const size_t got = engineRetrieve(m_scratchPointers.data(), n);
            m_drop -= got;
            if (got == 0)
                break;
            continue;
        }
        for (int c = 0; c < m_channels; ++c)
            m_outPointers[size_t(c)] = output[c] + offset + written;
        const size_t got = engineRetrieve(m_outPointers.data(), std::min(available, capacity - written));
        if (got == 0)
            break;
        written += got;
    }
    m_produced += int64_t(written);
    return written;
}

size_t TimeStretcher::process(const float* const* input, size_t frames, float* const* output, size_t capacity) {
    if (frames > 0)
        feed(input, frames);
    return collect(output, 0, capacity);
}

size_t TimeStretcher::retrieve(float* const* output, size_t capacity) {
    return collect(output, 0, capacity);
}

size_t TimeStretcher::finish(float* const* output, size_t capacity) {
    if (!m_started)
        return 0;
    const int64_t target = int64_t(std::llround(m_owed));
    size_t written = 0;
    // Bounded: an engine that never gives its tail back ends the flush instead of looping.
    const size_t maxSilentBlocks = 8 + (m_startDelay + 4 * kMaxBlockFrames) / 256;
    size_t silentBlocks = 0;
    while (written < capacity && m_produced < target) {
        // Capped at the debt as well as the space, so output stretched from the padding silence is
        // not handed out beyond the target.
        const size_t room = std::min(capacity - written, size_t(target - m_produced));
        const size_t got = collect(output, written, room);
        written += got;
        if (got > 0)
            continue;
        if (++silentBlocks > maxSilentBlocks)
            break;
        feedSilence(std::clamp<size_t>(engineInputWanted(), 256, kMaxBlockFrames));
    }
    return written;
}

size_t TimeStretcher::render(Source& source, float* const* output, size_t frames) {
    // Must come before the source is read: the start pad clears scratch, and left to feed() it
    // would wipe the frames just read there.
    startIfNeeded();
    size_t written = collect(output, 0, frames);
    while (written < frames) {
        const size_t want = std::clamp<size_t>(engineInputWanted(), 1, kMaxBlockFrames);
        // A factor set in this callback takes effect before the frames about to be read are fed.
        source.willReadAtSourceFrame(m_consumed);
        const size_t n = std::min(source.readFrames(m_scratchPointers.data(), want), want);
        if (n == 0)
            break;
        std::array<const float*, kMaxChannels> read{};
        for (int c = 0; c < m_channels; ++c)
            read[size_t(c)] = m_scratchPointers[size_t(c)];
        feed(read.data(), n);
        written += collect(output, written, frames - written);
    }
    return written;
}

size_t TimeStretcher::inputWanted() const {
    return std::clamp<size_t>(engineInputWanted(), 1, kMaxBlockFrames);
}

// Searches from the newest entry back; frames older than the first entry are extrapolated from it.
// With segments starting at 0 (factor 1.0) and 800 (factor 2.0), output frame 1000 maps to 800 +
// 200 / 2 = 900.
double TimeStretcher::sourceFrameForOutputFrame(int64_t outputFrame) const {
    size_t i = m_scheduleCount - 1;
    while (i > 0 && m_schedule[i].outputStart > double(outputFrame))
        --i;
    const ScheduleEntry& e = m_schedule[i];
    return e.sourceStart + (double(outputFrame) - e.outputStart) / e.timeFactor;
}

double TimeStretcher::outputLeadAtSourceFrame(double sourceFrame) const {
    size_t i = m_scheduleCount - 1;
    while (i > 0 && m_schedule[i].sourceStart > sourceFrame)
        --i;
    return m_schedule[i].lead;
}

// Selects by source start, so a frame exactly on a boundary takes the newer factor. In the same
// example, source frame 900 gives 800 + 100 × 2 = 1000.
double TimeStretcher::outputFrameForSourceFrame(double sourceFrame) const {
    size_t i = m_scheduleCount - 1;
    while (i > 0 && m_schedule[i].sourceStart > sourceFrame)
        --i;
    const ScheduleEntry& e = m_schedule[i];
    return e.outputStart + (sourceFrame - e.sourceStart) * e.timeFactor;
}

} // namespace platform

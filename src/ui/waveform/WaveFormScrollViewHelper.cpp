/*
 * Turns a song's peak values into one maximum per horizontal point and keeps the loop and centre
 * positions in points of the same scale. New peaks or a new scale run through reduce(), whose
 * result is swapped in under the lock that the buffer getters also take. Setters store their value
 * first, then derive what depends on it, and call the delegate last, so that it reads finished
 * state. The scale links everything: a changed one rebuilds the buffer and both loop offsets.
 */
#include "ui/waveform/WaveFormScrollViewHelper.h"

#include "platform/foundation/Log.h"

#include <cmath>
#include <cstring>

namespace {
// More points than any screen shows of any song at the finest scale; beyond it the peak data is not believable.
constexpr double kMaximumPoints = 1 << 28;
} // namespace

// Each output value is the largest peak in its point's window. At 0.018 s per point, 1000 peaks
// give 396000 / 793.8 = 498.87, so 499 points of about 2.004 peaks each.
WaveFormScrollViewHelper::Reduction WaveFormScrollViewHelper::reduce(const QByteArray& peaks, double secondsPerPoint) {
    Reduction result;
    const qint64 length = peaks.size();
    // The negated comparison also rejects NaN, which a plain less-than test would let through.
    if (length == 0 || length > 2147483647LL || !(secondsPerPoint >= kMinimumSecondsPerPoint))
        return result;
    // Two bytes make one peak; an odd last byte is ignored.
    const uint64_t n = uint64_t(length) / 2;
    const double wanted = std::ceil(float(double(n) * kFramesPerPeak / (secondsPerPoint * kPeakSampleRate)));
    // Must come before the cast to uint32_t, which is undefined for a value out of range.
    if (!std::isfinite(wanted) || wanted > kMaximumPoints) {
        CVNLogWarning(QStringLiteral("seconds per point: %1,  data length: %2,  optimized data length: %3 exception:%4")
                   .arg(secondsPerPoint, 0, 'f', 3)
                   .arg(length)
                   .arg(wanted, 0, 'f', 0)
                   .arg(QStringLiteral("too many points")));
        return result;
    }
    const auto count = uint32_t(wanted);
    // From here the result counts as data even with zero points, so the caller takes over its
    // yScale.
    result.empty = false;
    result.count = count;
    result.values = QByteArray(qsizetype(count) * 2, Qt::Uninitialized);
    if (result.values.isNull())
        result.values = QByteArray(""); // a 1-byte file: a buffer that holds nothing, still not "no data"
    const auto* source = reinterpret_cast<const uchar*>(peaks.constData());
    auto* out = reinterpret_cast<uint16_t*>(result.values.data());
    uint16_t overall = 0;
    if (count > 0) {
        const float perPoint = float(n) / float(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t largest = 0;
            const double start = double(i) * double(perPoint);
            // The window is rounded up to whole peaks: a width of 2.004 reads three, so neighbours
            // overlap and no peak is skipped. Below one peak per point only j = 0 runs, and peaks
            // repeat across points.
            for (uint32_t j = 0; float(j) < perPoint; ++j) {
                const double index = std::floor(float(start + double(j)));
                // Rounding to float can lift the last index to n, one past the final peak.
                if (index < 0 || index >= double(n))
                    continue;
                uint16_t value;
                // Copied bytewise, since the source buffer need not be aligned for 16-bit reads.
                // The value is taken in host byte order.
                std::memcpy(&value, source + uint64_t(index) * 2, sizeof value);
                if (value > largest)
                    largest = value;
            }
            out[i] = largest;
            if (largest > overall)
                overall = largest;
        }
    }
    // The loudest peak lands at 90% of the 16-bit range: a maximum of 32768 gives a factor of
    // about 1.8. Silence avoids the division and gets the same factor as a maximum of 1.
    result.yScale = overall == 0 ? kNoPeakYScale : double(65535.0f / float(overall)) * 0.9;
    return result;
}

// An empty reduction keeps the old vertical scale but still replaces the buffer with null and the
// count with 0. The long work runs before the lock is taken, so readers wait only for the swap.
void WaveFormScrollViewHelper::calculateOptimizedAudioDataAndYScale() {
    Reduction reduction = reduce(m_waveFormData, m_secondsPerPoint);
    if (!reduction.empty)
        m_yScaleValue = reduction.yScale;
    std::lock_guard lock(m_updateDataSourceLock);
    m_optimizedAudioDataForDisplay = std::move(reduction.values);
    m_numSamplesForDisplay = reduction.count;
}

// A caller keeps its bytes after a later reduction, because that one installs a new buffer instead
// of writing into this one.
QByteArray WaveFormScrollViewHelper::dataForWaveFormDisplayAndNumSamples(uint64_t* numSamples) const {
    std::lock_guard lock(m_updateDataSourceLock);
    if (numSamples)
        *numSamples = m_numSamplesForDisplay;
    return m_optimizedAudioDataForDisplay;
}

uint32_t WaveFormScrollViewHelper::numSamplesForDisplay() const {
    std::lock_guard lock(m_updateDataSourceLock);
    return m_numSamplesForDisplay;
}

void WaveFormScrollViewHelper::setWaveFormData(const QByteArray& data) {
    // Identity, not content: the same bytes handed again are no change.
    if (data.isNull() == m_waveFormData.isNull() && data.constData() == m_waveFormData.constData() &&
        data.size() == m_waveFormData.size())
        return;
    m_waveFormData = data;
    // Null data skips the reduction, yet the delegate is still told below.
    if (!data.isNull())
        calculateOptimizedAudioDataAndYScale();
    if (m_delegate) {
        m_delegate->refreshForWaveFormDataUpdate();
        m_delegate->refreshDataSourceForAllViews(notFitted());
    }
}

void WaveFormScrollViewHelper::setSecondsPerPoint(double secondsPerPoint) {
    // Fitting divides by a width that may be zero, giving infinity or NaN. Zero stands for "no
    // scale": the reduction comes out empty and time offsets become 0.
    if (!std::isfinite(secondsPerPoint))
        secondsPerPoint = 0;
    if (secondsPerPoint == m_secondsPerPoint)
        return;
    m_secondsPerPoint = secondsPerPoint;
    calculateOptimizedAudioDataAndYScale();
    recalculateLoopStartOffset();
    recalculateLoopEndOffset();
    if (m_delegate)
        m_delegate->updateForSecondsPerPointChange(secondsPerPoint);
}

void WaveFormScrollViewHelper::setDuration(double duration) {
    if (duration == m_duration)
        return;
    m_duration = duration;
    // The fit comes before the centring, which divides by the scale. With a duration of 180 s and
    // 600 usable points the scale is 0.3, and a centre time of 90 s lands at 300.
    if (m_fitDataToBounds)
        calculateSecondsPerPointToFit();
    setContentOffsetForCenterTimeAnimated(false);
    if (m_delegate)
        m_delegate->refreshForDurationUpdate();
}

void WaveFormScrollViewHelper::setFitDataToBounds(bool fit) {
    // Only the flag changes here; no new scale is computed in this method.
    m_fitDataToBounds = fit;
    if (m_delegate)
        m_delegate->updateFitDataToBounds(fit);
}

void WaveFormScrollViewHelper::setFitDataDrawingOffset(double offset) {
    m_fitDataDrawingOffset = offset;
    if (m_delegate) {
        m_delegate->updateForDrawingOffsetChange();
        m_delegate->refreshDataSourceForAllViews(notFitted());
    }
}

void WaveFormScrollViewHelper::recalculateLoopStartOffset() {
    m_loopStartOffset = m_secondsPerPoint <= 0 ? 0 : m_loopStartTime / m_secondsPerPoint;
}

void WaveFormScrollViewHelper::recalculateLoopEndOffset() {
    // A negative end time means the loop runs to the end of the drawing area.
    if (m_secondsPerPoint <= 0 || m_loopEndTime < 0)
        m_loopEndOffset = maxOffset();
    else
        m_loopEndOffset = m_loopEndTime / m_secondsPerPoint;
}

void WaveFormScrollViewHelper::setLoopStartTime(double seconds) {
    if (seconds == m_loopStartTime)
        return;
    m_loopStartTime = seconds;
    recalculateLoopStartOffset();
    if (m_delegate)
        m_delegate->refreshLoopOffsetsForAllViews(notFitted());
}

void WaveFormScrollViewHelper::setLoopEndTime(double seconds) {
    if (seconds == m_loopEndTime)
        return;
    m_loopEndTime = seconds;
    recalculateLoopEndOffset();
    if (m_delegate)
        m_delegate->refreshLoopOffsetsForAllViews(notFitted());
}

void WaveFormScrollViewHelper::setLoopEnabled(bool enabled) {
    if (enabled == m_loopEnabled)
        return;
    m_loopEnabled = enabled;
    if (m_delegate)
        m_delegate->refreshDisplayForAllViews(notFitted());
}

void WaveFormScrollViewHelper::setAudioMarkTimeArray(const QVariantList& marks) {
    // Compared by content, unlike the peak data.
    if (marks == m_audioMarkTimeArray)
        return;
    m_audioMarkTimeArray = marks;
    if (m_delegate)
        m_delegate->refreshAudioMarks();
}

void WaveFormScrollViewHelper::setCenterTime(double seconds, bool animated) {
    // No check for an unchanged time: each call sends the offset to the delegate again.
    m_centerTime = seconds;
    setContentOffsetForCenterTimeAnimated(animated);
}

void WaveFormScrollViewHelper::setContentOffsetForCenterTimeAnimated(bool animated) {
    if (m_delegate)
        m_delegate->updateCenterOffset(centerOffsetForTime(m_centerTime), animated);
}

double WaveFormScrollViewHelper::centerOffsetForTime(double seconds) const {
    return m_secondsPerPoint <= 0 ? 0 : seconds / m_secondsPerPoint;
}

// Besides returning the offset, this stores the time and sends the offset to the delegate
// unanimated. A delegate that calls it from updateCenterOffset would recurse.
double WaveFormScrollViewHelper::pullCenterOffset() {
    if (!m_currentTimeBlock)
        return 0;
    const double t = m_currentTimeBlock();
    setCenterTime(t);
    return centerOffsetForTime(t);
}

// The drawing offset is taken off both sides: a width of 640 with an offset of 20 leaves 600.
// Without a delegate the width counts as 0.
double WaveFormScrollViewHelper::maxOffset() const {
    return (m_delegate ? m_delegate->drawingWidth() : 0) - 2 * m_fitDataDrawingOffset;
}

bool WaveFormScrollViewHelper::calculateSecondsPerPointToFit() {
    const double s = m_duration / maxOffset();
    if (s == m_secondsPerPoint)
        return false;
    setSecondsPerPoint(s);
    return true;
}

bool WaveFormScrollViewHelper::recalculateSecondsPerPointIfNecessary() {
    if (!m_fitDataToBounds)
        return false;
    // Setting the new scale has already reduced the data for it.
    return calculateSecondsPerPointToFit();
}

void WaveFormScrollViewHelper::refreshViews() {
    if (m_delegate)
        m_delegate->refreshDisplayForAllViews(notFitted());
}

void WaveFormScrollViewHelper::refreshLoopOffsets() {
    if (m_delegate)
        m_delegate->refreshLoopOffsetsForAllViews(notFitted());
}

void WaveFormScrollViewHelper::refreshScrollableWaveFormViews() {
    if (m_delegate)
        m_delegate->refreshDataSourceForAllViews(notFitted());
}

void WaveFormScrollViewHelper::refreshViewsRollingBackwards(bool backwards) {
    if (!m_delegate)
        return;
    // A fitted display is redrawn first; the rolling refresh follows in both modes.
    if (m_fitDataToBounds)
        m_delegate->refreshDisplayForAllViews(false);
    m_delegate->refreshAllViewsRollingBackwards(backwards);
}

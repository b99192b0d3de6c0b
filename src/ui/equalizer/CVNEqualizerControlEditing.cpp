// The editing rules of an on-graph filter control: hits, taps, the centre, band and resonance drags, the
// highlight flags and the locks of the basic configuration mode.
#include "equalizer/CVNEqualizerFilter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/equalizer/CVNEqualizerControlHelper.h"

#include <cmath>

namespace {
constexpr uint32_t kBodyBits = CVNEqualizerHandleMagnify | CVNEqualizerHandleLeftEdge | CVNEqualizerHandleRightEdge;
// A gesture that holds only the Started bit is being tracked but has not yet settled on what it
// changes. The drags use this to go on testing the threshold until it has.
bool decided(uint32_t recognized) {
    return (recognized & ~uint32_t(CVNEqualizerHandleStarted)) != 0;
}
} // namespace

// There is no check for equal bits here because updateHighlightFlags compares the resulting flags
// itself.
void CVNEqualizerControlHelper::setHandleHighlighted(uint32_t bits) {
    m_handleHighlighted = bits;
    updateHighlightFlags();
}

void CVNEqualizerControlHelper::setCenterGestureRecognized(uint32_t bits) {
    if (bits == m_centerRecognized)
        return;
    m_centerRecognized = bits;
    updateHighlightFlags();
}

void CVNEqualizerControlHelper::setBodyGestureRecognized(uint32_t bits) {
    if (bits == m_bodyRecognized)
        return;
    m_bodyRecognized = bits;
    updateHighlightFlags();
}

void CVNEqualizerControlHelper::setResonanceGestureRecognized(uint32_t bits) {
    if (bits == m_resonanceRecognized)
        return;
    m_resonanceRecognized = bits;
    updateHighlightFlags();
}

// True only once a drag has settled on a parameter. The filter observer reads it to decide whether
// a change is shown without animation, so a drag that is merely Started still counts as not
// recognized.
bool CVNEqualizerControlHelper::gestureRecognized() const {
    return decided(m_centerRecognized) || decided(m_bodyRecognized) || decided(m_resonanceRecognized);
}

bool CVNEqualizerControlHelper::gestureRecognizedOrHighlighting() const {
    return m_centerRecognized != 0 || m_bodyRecognized != 0 || m_resonanceRecognized != 0;
}

// Merges the bits of running gestures with the highlight bits into four flags and tells the
// delegate only when one of them changes. A missing or bypassed filter clears all four.
void CVNEqualizerControlHelper::updateHighlightFlags() {
    bool centre = false, left = false, right = false, resonance = false;
    if (m_filter && !m_filter->bypass()) {
        const uint32_t hl = m_handleHighlighted;
        centre = m_centerRecognized != 0 || (hl & CVNEqualizerHandleFrequency) ||
                 (m_bodyRecognized & CVNEqualizerHandleFrequency);
        // With symmetric bandwidth both edges move together, so any body gesture or body highlight
        // lights both sides. Otherwise Magnify lights both and an edge bit lights just its own
        // side.
        if (m_filter->bandwidthSymmetric() && (m_bodyRecognized != 0 || (hl & kBodyBits))) {
            left = right = true;
        } else {
            left = ((m_bodyRecognized | hl) & (CVNEqualizerHandleMagnify | CVNEqualizerHandleLeftEdge)) != 0;
            right = ((m_bodyRecognized | hl) & (CVNEqualizerHandleMagnify | CVNEqualizerHandleRightEdge)) != 0;
        }
        resonance = m_resonanceRecognized != 0 || (hl & CVNEqualizerHandleResonance);
    }
    if (centre == m_centerHighlightedFlag && left == m_leftHighlightedFlag && right == m_rightHighlightedFlag &&
        resonance == m_resonanceHighlightedFlag)
        return;
    m_centerHighlightedFlag = centre;
    m_leftHighlightedFlag = left;
    m_rightHighlightedFlag = right;
    m_resonanceHighlightedFlag = resonance;
    if (m_delegate)
        m_delegate->eqControlHelperUpdateHandleHiglighting();
}

// ----- hits and taps

int32_t CVNEqualizerControlHelper::handleForLocationInSelf(const QPointF& point) const {
    // The centre handle is tested first and wins where it overlaps the body bar. The other handles
    // answer only while the control is selected.
    if (m_layout.centerHandleFrame.contains(point))
        return CVNEqualizerControlHandleCenter;
    if (!m_selected)
        return CVNEqualizerControlHandleNone;
    if (m_layout.bodyHandleFrame.contains(point))
        return CVNEqualizerControlHandleBody;
    if (m_layout.resonanceHandleFrame.contains(point))
        return CVNEqualizerControlHandleResonance;
    return CVNEqualizerControlHandleNone;
}

bool CVNEqualizerControlHelper::controlWasTappedLocationInSelf(const QPointF& point, int numberOfTaps) {
    if (m_layout.centerHandleFrame.contains(point)) {
        centerTappedNumberOfTaps(numberOfTaps);
        return true;
    }
    if (!m_selected)
        return false;
    // The side handle frames are kept in the bar's own coordinates, so the bar's origin is taken
    // off first: a tap at (10, 205) on a bar at (0, 200) becomes (10, 5).
    if (m_layout.bodyHandleFrame.contains(point))
        return bodyTappedLocationInSelf(point - m_layout.bodyHandleFrame.topLeft());
    return false;
}

// A double tap toggles bypass, and any tap selects the control. Touching a parameter and releasing
// it at once leaves it in m_prevHandleTouched, so the last of frequency or gain stays current, and
// frequency takes over from any other kind.
void CVNEqualizerControlHelper::centerTappedNumberOfTaps(int numberOfTaps) {
    if (numberOfTaps == 2 && m_filter)
        m_filter->setBypass(!m_filter->bypass());
    if (m_delegate)
        m_delegate->eqControlHelperSetSelected(true);
    const int32_t previous = m_prevHandleTouched;
    setHandleTouched(previous == CVNEqualizerParameterFrequency || previous == CVNEqualizerParameterGain
                         ? previous
                         : CVNEqualizerParameterFrequency);
    setHandleTouched(0);
}

// Only a tap on one of the side handles toggles symmetric editing. The bandwidth is marked as
// touched around the change, so observers of handleTouched see which parameter it belongs to.
bool CVNEqualizerControlHelper::bodyTappedLocationInSelf(const QPointF& pointInBody) {
    if (!m_layout.leftHandleFrame.contains(pointInBody) && !m_layout.rightHandleFrame.contains(pointInBody))
        return false;
    setHandleTouched(CVNEqualizerParameterBandwidth);
    if (m_filter)
        m_filter->setBandwidthSymmetric(!m_filter->bandwidthSymmetric());
    setHandleTouched(0);
    return true;
}

// ----- drags

bool CVNEqualizerControlHelper::centerGesture(int32_t state, const QPointF& translation) {
    // Began clears what an earlier drag left and then runs on into the recognition below, so the
    // first event can already pick a parameter. Ended reports true only if a drag was running.
    if (state == CVNEqualizerGestureStateBegan) {
        setCenterGestureRecognized(0);
        setHandleTouched(0);
    } else if (state == CVNEqualizerGestureStateEnded) {
        if (m_centerRecognized == 0)
            return false;
        setCenterGestureRecognized(0);
        setHandleTouched(0);
        handleHighlightedDelBits(CVNEqualizerHandleFrequency);
        return true;
    } else if (state != CVNEqualizerGestureStateChanged) {
        return false;
    }
    if (!m_filter)
        return false;
    const double tx = translation.x(), ty = translation.y();
    // Runs on each event until gain or frequency is chosen. The frequency lock is asked about only
    // after the sideways threshold is passed, because asking with true can post the basic mode
    // notice.
    if (!decided(m_centerRecognized)) {
        if (m_delegate)
            m_delegate->eqControlHelperSetSelected(true);
        setCenterGestureRecognized(CVNEqualizerHandleStarted);
        handleHighlightedAddBits(CVNEqualizerHandleFrequency);
        // Vertical wins when both pass the threshold in one event; the choice holds for the drag.
        if (std::fabs(ty) >= m_gestureThreshold && m_filter->gainSupported() && !m_filter->gainLocked()) {
            setHandleTouched(CVNEqualizerParameterGain);
            setCenterGestureRecognized(CVNEqualizerHandleGain);
        } else if (std::fabs(tx) >= m_gestureThreshold && !frequencyLockedOrBasicShowNotice(true)) {
            setHandleTouched(CVNEqualizerParameterFrequency);
            setCenterGestureRecognized(CVNEqualizerHandleFrequency);
        }
    }
    const auto source = dataSource();
    if (source) {
        // With Started masked off, an undecided drag gives 0 and moves nothing. The translation is
        // added to the point of the current value, so it has to be the step since the last event
        // and not a running total: a gain drawn at 100 with a step of 6 becomes the gain for 106.
        const uint32_t r = m_centerRecognized & ~uint32_t(CVNEqualizerHandleStarted);
        if (r == CVNEqualizerHandleGain && ty != 0)
            m_filter->setGain(source->equalizerGainForPoint(source->equalizerPointForGain(m_filter->gain()) + ty));
        else if (r == CVNEqualizerHandleFrequency && tx != 0)
            m_filter->setFrequency(
                source->equalizerFrequencyForPoint(source->equalizerPointForFrequency(m_filter->frequency()) + tx));
    }
    return m_centerRecognized != 0;
}

bool CVNEqualizerControlHelper::bodyGesture(int32_t state, const QPointF& locationInBody, const QPointF& translation,
                                            double scale) {
    if (!m_filter)
        return false;
    // The lock is checked on every event, so one that sets in during a drag ends it here: the bits
    // are cleared and the event still counts as handled.
    if (bandwidthLockedOrBasicShowNotice(true)) {
        if (m_bodyRecognized == 0)
            return false;
        setBodyGestureRecognized(0);
        handleHighlightedDelBits(kBodyBits);
        return true;
    }
    const double tx = translation.x(), ty = translation.y();
    // The point before this step decides which handle was grabbed, so a quick first move that has
    // already left the handle still finds it: a location of 30 after a step of 12 started at 18.
    const QPointF start = locationInBody - QPointF(tx, ty);
    if (state == CVNEqualizerGestureStateBegan) {
        setBodyGestureRecognized(0);
        setHandleTouched(0);
        handleHighlightedDelBits(kBodyBits);
    } else if (state == CVNEqualizerGestureStateEnded) {
        if (m_bodyRecognized == 0)
            return false;
        setBodyGestureRecognized(0);
        setHandleTouched(0);
        handleHighlightedDelBits(kBodyBits);
        return true;
    } else if (state != CVNEqualizerGestureStateChanged) {
        return false;
    }
    if (!decided(m_bodyRecognized)) {
        // A scale other than 1 makes the gesture a magnification and takes precedence over the
        // side handles.
        if (m_filter->bandwidthSupported() && scale != 1.0) {
            setBodyGestureRecognized(CVNEqualizerHandleMagnify);
            handleHighlightedAddBits(CVNEqualizerHandleMagnify);
        } else {
            uint32_t sideBit = 0;
            if (m_layout.leftHandleFrame.contains(start))
                sideBit = CVNEqualizerHandleLeftEdge;
            else if (m_layout.rightHandleFrame.contains(start))
                sideBit = CVNEqualizerHandleRightEdge;
            // The drag stays at Started until it passes the threshold. Then symmetric editing
            // yields the side bit alone, while asymmetric editing adds the Frequency bit, since
            // moving one edge with the other held also shifts the filter's frequency.
            if (sideBit) {
                setHandleTouched(CVNEqualizerParameterBandwidth);
                setBodyGestureRecognized(CVNEqualizerHandleStarted);
                handleHighlightedAddBits(sideBit);
                const bool moved = std::fabs(tx) >= m_gestureThreshold;
                uint32_t recognized = m_bodyRecognized;
                if (m_filter->bandwidthSupported() && moved)
                    recognized = sideBit;
                if (!m_filter->bandwidthSymmetric() && moved)
                    recognized |= CVNEqualizerHandleFrequency;
                setBodyGestureRecognized(recognized);
            }
        }
    }
    const auto source = dataSource();
    const uint32_t r = m_bodyRecognized & ~uint32_t(CVNEqualizerHandleStarted);
    if (source) {
        const auto F = [&](double x) { return source->equalizerFrequencyForPoint(x); };
        const CVNRange points = bandwidthPointsRange();
        const double bl = points.min, br = points.max, f = m_filter->frequency();
        if (r == CVNEqualizerHandleMagnify && scale != 1.0) {
            // The factor is applied to the current bandwidth, so scale has to be the change since
            // the last event.
            m_filter->setBandwidthHz(m_filter->bandwidthHz() * scale);
        } else if (tx == 0) {
            // nothing moved sideways
        } else if (r == CVNEqualizerHandleLeftEdge) {
            // The frequency stays and the dragged edge sets half the width: with the frequency at
            // 1000 Hz and the left edge dragged to 900 Hz the bandwidth becomes 200 Hz.
            m_filter->setBandwidthHz((f - F(bl + tx)) * 2);
        } else if (r == CVNEqualizerHandleRightEdge) {
            // The mirror case, with the half width measured from the frequency up to the right
            // edge.
            m_filter->setBandwidthHz((F(br + tx) - f) * 2);
        } else if (r == (CVNEqualizerHandleLeftEdge | CVNEqualizerHandleFrequency) ||
                   r == (CVNEqualizerHandleRightEdge | CVNEqualizerHandleFrequency)) {
            const bool leftEdge = r & CVNEqualizerHandleLeftEdge;
            // Only the dragged edge moves, and the opposite one keeps its frequency.
            const double moved = leftEdge ? F(bl + tx) : F(br + tx);
            const double other = leftEdge ? F(br) : F(bl);
            // Sorting keeps the range in order when an edge is dragged past the other.
            double low = std::min(moved, other), high = std::max(moved, other);
            double width = high - low;
            const double minimum = m_filter->bandwidthRange().min;
            // A range that is too narrow is widened on the dragged side. With a minimum of 50, a
            // left edge at 980 and a right edge at 1000, the low end drops to 950.
            if (width < minimum) {
                width = minimum;
                if (leftEdge)
                    low = high - width;
                else
                    high = low + width;
            }
            // The filter works out its frequency from the final range, so this has to come after
            // the minimum is applied.
            m_filter->setFrequencyAndBandwidthHz(m_filter->frequencyForFrequencyRange(CVNRange{low, high}), width);
        }
    }
    return m_bodyRecognized != 0;
}

bool CVNEqualizerControlHelper::resonanceGesture(int32_t state, const QPointF& translation) {
    if (!m_filter)
        return false;
    // As with the body drag, a lock that sets in midway ends the gesture.
    if (m_filter->resonanceLocked()) {
        if (m_resonanceRecognized == 0)
            return false;
        setResonanceGestureRecognized(0);
        handleHighlightedDelBits(CVNEqualizerHandleResonance);
        return true;
    }
    if (state == CVNEqualizerGestureStateBegan) {
        // Unlike the other two drags, this one is marked as Started and touched at once, before
        // any movement.
        setResonanceGestureRecognized(CVNEqualizerHandleStarted);
        setHandleTouched(CVNEqualizerParameterResonance);
    } else if (state == CVNEqualizerGestureStateEnded) {
        if (m_resonanceRecognized == 0)
            return false;
        setResonanceGestureRecognized(0);
        setHandleTouched(0);
        handleHighlightedDelBits(CVNEqualizerHandleResonance);
        return true;
    } else if (state != CVNEqualizerGestureStateChanged) {
        return false;
    }
    handleHighlightedAddBits(CVNEqualizerHandleResonance);
    const double ty = translation.y();
    const auto source = dataSource();
    // The threshold counts only until the drag is decided. After that each small step is applied,
    // and before it the method returns false.
    if (source && (std::fabs(ty) > m_gestureThreshold || decided(m_resonanceRecognized))) {
        setResonanceGestureRecognized(CVNEqualizerHandleResonance);
        const double length = source->equalizerLengthForResonance(m_filter->resonance());
        // A positive gain puts the resonance handle below the 0 dB line, so moving down lengthens
        // it; otherwise the handle is above and moving down shortens it. From a length of 40 a
        // step of 5 down gives 45 or 35. The gain of the last layout is used, so the direction
        // fits what is drawn.
        const double newLength = m_resonanceDisplayLastGainValue > 0 ? length + ty : length - ty;
        m_filter->setResonance(source->equalizerResonanceForLength(newLength));
        return true;
    }
    return false;
}

// ----- locks

bool CVNEqualizerControlHelper::frequencyLockedOrBasicShowNotice(bool show) {
    // No filter counts as locked, which stops a caller from going on to edit.
    if (!m_filter)
        return true;
    // The filter's own lock returns before the notice, which is meant only for the lock of the
    // basic mode.
    if (m_filter->frequencyLocked())
        return true;
    const int type = m_filter->type();
    // The shelf test relies on the order of the filter type enum: each type numbered from LowShelf
    // to ResonantHighShelf is locked in mode 1.
    const bool basicLocked =
        m_mode == 1 && (type == CVNEqualizerFilterTypeParametric || type == CVNEqualizerFilterTypeBandPass ||
                        (type >= CVNEqualizerFilterTypeLowShelf && type <= CVNEqualizerFilterTypeResonantHighShelf));
    if (basicLocked && show)
        notifyBasicModeLockWithText(
            platform::localizedString(QStringLiteral("FrequencyInBasicMode"), QStringLiteral("Localizable"),
                                      QStringLiteral("EQ control frequency is locked in basic configuration mode.")));
    return basicLocked;
}

bool CVNEqualizerControlHelper::bandwidthLockedOrBasicShowNotice(bool show) {
    if (!m_filter)
        return true;
    // In mode 1 the bandwidth is locked for every filter type, unlike the frequency. The notice is
    // skipped when the filter itself is locked too, and a caller that passes false can ask
    // silently.
    const bool locked = m_filter->bandwidthLocked();
    if (m_mode == 1 && !locked && show)
        notifyBasicModeLockWithText(
            platform::localizedString(QStringLiteral("BandwidthInBasicMode"), QStringLiteral("Localizable"),
                                      QStringLiteral("EQ control bandwidth is locked in basic configuration mode.")));
    return m_mode == 1 || locked;
}

void CVNEqualizerControlHelper::notifyBasicModeLockWithText(const QString& reason) {
    // The notice names this helper; its delegate is a view, which the notification centre cannot carry.
    const std::weak_ptr<platform::Object> weak = shared_from_this();
    // The block holds only a weak pointer, so a pending notice does not keep the helper alive and
    // is dropped if the helper is gone by then.
    platform::DispatchQueue::main()->async([weak, reason] {
        if (const auto self = weak.lock())
            platform::NotificationCenter::defaultCenter().post(kCVNEqualizerControlHelperBasicModeNotification, self,
                                                               QVariantMap{{QStringLiteral("reason"), reason}});
    });
}

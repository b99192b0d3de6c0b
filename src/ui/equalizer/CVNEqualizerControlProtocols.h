#pragma once

#include "ui/equalizer/CVNEqualizerGraphDataSource.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <cstdint>
#include <functional>

class CVNEqualizerFilter;
class CVNEqualizerGraphHelper;
class CVNMacEqualizerControl;
class QWidget;

// The state of one gesture step.
enum CVNEqualizerGestureState : int32_t {
    CVNEqualizerGestureStatePossible = 0,
    CVNEqualizerGestureStateBegan = 1,
    CVNEqualizerGestureStateChanged = 2,
    CVNEqualizerGestureStateEnded = 3,
    CVNEqualizerGestureStateCancelled = 4,
    CVNEqualizerGestureStateFailed = 5,
};

// The part of an on-graph filter control under a point.
enum CVNEqualizerControlHandleKind : int32_t {
    CVNEqualizerControlHandleNone = 0,
    CVNEqualizerControlHandleCenter = 1,
    CVNEqualizerControlHandleBody = 2,
    CVNEqualizerControlHandleResonance = 3,
};

// The parts a gesture edits, as handle bits.
enum : uint32_t {
    CVNEqualizerHandleFrequency = 0x4,
    CVNEqualizerHandleMagnify = 0x8,
    CVNEqualizerHandleLeftEdge = 0x10,
    CVNEqualizerHandleRightEdge = 0x20,
    CVNEqualizerHandleGain = 0x40,
    CVNEqualizerHandleResonance = 0x80,
    CVNEqualizerHandleStarted = 0x400,
};

// Coordinate mappings and the controls mode, as the control manager answers them for a control's helper.
class CVNEqualizerControlDataSource {
public:
    virtual ~CVNEqualizerControlDataSource() = default;
    virtual double equalizerPointForFrequency(double frequency) = 0;
    virtual double equalizerFrequencyForPoint(double x) = 0;
    virtual double equalizerPointForGain(double gain) = 0;
    virtual double equalizerGainForPoint(double y) = 0;
    virtual double equalizerLengthForResonance(double resonance) = 0;
    virtual double equalizerResonanceForLength(double length) = 0;
    virtual int32_t equalizerControlsMode() = 0;
    virtual QList<CVNMacEqualizerControl*> equalizerControls() = 0;
};

// What a control's helper asks of the view that shows it.
class CVNEqualizerControlHelperDelegate {
public:
    virtual ~CVNEqualizerControlHelperDelegate() = default;
    virtual void eqControlHelperNotifyValueChange(uint32_t changes) = 0;
    virtual void eqControlHelperSetNeedsLayout() = 0;
    virtual QRectF eqControlHelperSuperviewBounds() = 0;
    virtual void eqControlHelperPositionSubviewsAnimated(bool animated) = 0;
    virtual void eqControlHelperUpdateImages() = 0;
    virtual void eqControlHelperUpdateHandleHiglighting() = 0;
    virtual void eqControlHelperUpdateCenterHandleImage() = 0;
    virtual void eqControlHelperSetSelected(bool selected) = 0;
    virtual void eqControlHelperDelete() = 0;
};

// A control's requests to its manager.
class CVNEqualizerControlDelegate {
public:
    virtual ~CVNEqualizerControlDelegate() = default;
    virtual void equalizerControlSelectAction(CVNMacEqualizerControl* control, bool selected) = 0;
    virtual void equalizerControlDelete(CVNMacEqualizerControl* control) = 0;
    virtual void equalizerControlAddWithType(int type, double frequency, double gain) = 0;
};

// What the control manager asks of the view that holds the graph (the equalizer pane, or a host).
class CVNEqualizerControlManagerDelegate : public CVNEqualizerGraphDelegate {
public:
    virtual CVNMacEqualizerControl* equalizerControlWithFilter(const std::shared_ptr<CVNEqualizerFilter>& filter) = 0;
    virtual void equalizerControlSetup(CVNMacEqualizerControl* control) = 0;
    virtual void equalizerControlAddToView(CVNMacEqualizerControl* control, bool animated) = 0;
    // Runs the completion exactly once.
    virtual void equalizerControlRemoveFromSuperview(CVNMacEqualizerControl* control, bool animated,
                                                     std::function<void()> completion) = 0;
    virtual void equalizerControlCleanup(CVNMacEqualizerControl* control) = 0;
    virtual void equalizerControlBringToFront(CVNMacEqualizerControl* control) = 0;
    virtual void equalizerControlWasSelected(CVNMacEqualizerControl* control) = 0;
    virtual void equalizerControlsModeChangedAnimated(bool animated) = 0;
    virtual void equalizerControlDelete(CVNMacEqualizerControl* control) = 0;
    virtual void equalizerControlAddWithType(int type, double frequency, double gain) = 0;
    virtual CVNEqualizerGraphHelper* equalizerGraphHelper() = 0;
    virtual void equalizerListDidChange() = 0;
    // The value panel's add button: offer the filter types from the rectangle in the view.
    virtual void equalizerControlAddFromRect(const QRectF& rect, QWidget* view) {
        Q_UNUSED(rect);
        Q_UNUSED(view);
    }
};

#pragma once

#include "ui/equalizer/CVNEqualizerControlHelper.h"
#include "ui/equalizer/CVNEqualizerControlProtocols.h"
#include "ui/toolkit/CVNMacUIView.h"

#include <QImage>
#include <QTimer>
#include <QTransform>
#include <limits>
#include <memory>

class CVNEqualizerControlValues;
class CVNMacEqualizerHandle;

// One drawn part of a control, placed from the helper's frames.
struct CVNEqualizerControlLayer {
    QRectF frame;
    double opacity = 1;
    QImage contents;
    QColor background;
    QTransform transform; // about the frame's centre
    int64_t gravity = CVNPlacementScaleAxesIndependently;
    void paint(QPainter& painter, const QPointF& offset = {}) const;
};

// The view of one filter on the response graph. It covers the whole graph, lets the graph have the mouse
// events (the graph hands them to it) and draws its parts in `controlLayer`, whose frame is the helper's; the
// centre handle is a child view on top that takes the keyboard focus. Main thread.
class CVNMacEqualizerControl : public CVNMacUIView, public CVNEqualizerControlHelperDelegate {
    Q_OBJECT
public:
    static constexpr int64_t kToolTipNotFound = std::numeric_limits<int64_t>::max();

    static CVNMacEqualizerControl* equalizerControlWithFilter(const std::shared_ptr<CVNEqualizerFilter>& filter);
    explicit CVNMacEqualizerControl(QWidget* parent = nullptr);
    ~CVNMacEqualizerControl() override;

    const std::shared_ptr<CVNEqualizerControlHelper>& helper() const { return m_helper; }
    const std::shared_ptr<CVNEqualizerControlHelper>& equalizerControlHelper() const { return m_helper; }
    std::shared_ptr<CVNEqualizerControlDelegate> equalizerControlDelegate() const { return m_delegate.lock(); }
    void setEqualizerControlDelegate(const std::shared_ptr<CVNEqualizerControlDelegate>& delegate) {
        m_delegate = delegate;
    }
    std::shared_ptr<CVNEqualizerFilter> filter() const { return m_filter.lock(); }
    void setFilter(const std::shared_ptr<CVNEqualizerFilter>& filter);
    // The filter's values in the value panel's slots, observable.
    const std::shared_ptr<CVNEqualizerControlValues>& values() const { return m_values; }
    QString nameString() const;

    bool equalizerControlSelected() const { return m_helper->selected(); }
    void setEqualizerControlSelected(bool selected, bool animated = false);
    void equalizerControlLayoutAnimated(bool animated) { eqControlHelperPositionSubviewsAnimated(animated); }

    // Mouse entry, with points in window coordinates; each answers whether the control took the event.
    int32_t handleForPoint(const QPointF& windowPoint) const;
    bool handleMouseDown(const QPointF& windowPoint);
    bool handleMouseDragged(const QPointF& windowPoint);
    bool handleMouseUp(const QPointF& windowPoint, int clickCount);
    bool handleGestureWithState(int32_t state, const QPointF& windowPoint, double scale);

    // Tool tips of the side and resonance handles, rebuilt 0.5 s after the last layout.
    void toolTipUpdateTimerStart();
    void toolTipUpdateTimerExpired();
    bool toolTipUpdatePending() const { return m_toolTipTimer.isActive(); }
    // The text for a point in the control's coordinates, or none.
    QString toolTipAtPoint(const QPointF& point) const;
    int64_t leftHandleToolTip() const { return m_leftToolTip; }
    int64_t rightHandleToolTip() const { return m_rightToolTip; }
    int64_t resonanceHandleToolTip() const { return m_resonanceToolTip; }

    // The parts, for drawing and tests.
    CVNMacUIView* controlLayer() const { return m_controlLayer; }
    CVNMacEqualizerHandle* centerHandle() const { return m_centerHandle; }
    const CVNEqualizerControlLayer& gainArea() const { return m_gainArea; }
    const CVNEqualizerControlLayer& bodyHandle() const { return m_bodyHandle; }
    const CVNEqualizerControlLayer& leftHandle() const { return m_leftHandle; }
    const CVNEqualizerControlLayer& rightHandle() const { return m_rightHandle; }
    const CVNEqualizerControlLayer& resonanceHandle() const { return m_resonanceHandle; }
    void paintLayers(QPainter& painter) const;
    // Whether any part would show; the control layer skips its paint when none does.
    bool hasVisibleLayers() const;

    // CVNEqualizerControlHelperDelegate.
    void eqControlHelperNotifyValueChange(uint32_t) override {}
    void eqControlHelperSetNeedsLayout() override { updateGeometry(), update(); }
    QRectF eqControlHelperSuperviewBounds() override { return QRectF(rect()); }
    void eqControlHelperPositionSubviewsAnimated(bool animated) override;
    void eqControlHelperUpdateImages() override;
    void eqControlHelperUpdateHandleHiglighting() override;
    void eqControlHelperUpdateCenterHandleImage() override;
    void eqControlHelperSetSelected(bool selected) override;
    void eqControlHelperDelete() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupMacEqualizerControl();
    void positionSubviewsAnimated(bool animated);
    void updateCenterHandleImage();
    void updateHandleHighlighting();

    std::shared_ptr<CVNEqualizerControlHelper> m_helper;
    std::shared_ptr<CVNEqualizerControlValues> m_values;
    std::weak_ptr<CVNEqualizerControlDelegate> m_delegate;
    std::weak_ptr<CVNEqualizerFilter> m_filter;
    CVNMacUIView* m_controlLayer = nullptr;
    CVNMacEqualizerHandle* m_centerHandle = nullptr;
    CVNEqualizerControlLayer m_gainArea, m_bandwidthLine, m_resonanceEdge, m_resonanceLine, m_leftBandwidthEdge,
        m_rightBandwidthEdge, m_resonanceHandle, m_bodyHandle;
    CVNEqualizerControlLayer m_symmetricLine1, m_symmetricLine2, m_leftHandle, m_rightHandle;
    QRectF m_previousFrame;
    QPointF m_previousLocationInSuperview;
    QTimer m_toolTipTimer;
    int64_t m_leftToolTip = kToolTipNotFound, m_rightToolTip = kToolTipNotFound, m_resonanceToolTip = kToolTipNotFound;
    QRectF m_leftToolTipRect, m_rightToolTipRect, m_resonanceToolTipRect;
    int64_t m_nextToolTipTag = 1;
};

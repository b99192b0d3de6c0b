/*
 * Keeps what one filter's control needs to draw itself and to answer gestures, apart from any view
 * class. Setters and the gesture calls bring input in; layout(), the highlight flags and the
 * delegate pointer lead out. The filter is shared, the data source is held weakly and the delegate
 * is a plain pointer, so the helper keeps only the filter alive out of the three. The inline
 * setters merely store a value, so a change made through them does not touch frames already in the
 * layout.
 */
#pragma once

#include "platform/foundation/Object.h"
#include "ui/equalizer/CVNEqualizerControlProtocols.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <memory>

// The members here hold these types through pointers, so a declaration is enough. Code that calls
// into them has to include their own headers.
class CVNEqualizerFilter;
class CVNKVOManager;

// An inline variable is one object shared by all the sources that include this header, not a copy
// in each.
inline const QString kCVNEqualizerControlHelperBasicModeNotification =
    QStringLiteral("kCVNEqualizerControlHelperBasicModeNotification");

// The platform-neutral model of one on-graph filter control: the filter, the handle images and sizes, the
// selection, highlight and gesture state, the frames of every part (calculateFrames) and the editing rules that
// turn gestures into filter changes. Frames are in the control's coordinates, which share the graph's y values;
// the side handles and symmetric lines are in the body's coordinates. Main thread.
class CVNEqualizerControlHelper : public platform::Object {
    VELLORA_OBJECT(CVNEqualizerControlHelper)

public:
    using FilterPtr = std::shared_ptr<CVNEqualizerFilter>;

    // Returns a shared pointer because the class is used through shared ownership; hold on to the
    // result for as long as the control lives.
    static std::shared_ptr<CVNEqualizerControlHelper> controlHelperWithFilter(const FilterPtr& filter);
    CVNEqualizerControlHelper();
    ~CVNEqualizerControlHelper() override;

    // ----- relations
    FilterPtr filter() const { return m_filter; }
    // Null is an accepted filter: the control manager passes it to detach a control that is being
    // cleaned up.
    void setFilter(const FilterPtr& filter, bool animated = false);
    bool changeFilter(const FilterPtr& filter);
    // Null once the source has been destroyed or cleared, so callers have to test the result each
    // time rather than keep it.
    std::shared_ptr<CVNEqualizerControlDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const std::shared_ptr<CVNEqualizerControlDataSource>& dataSource);
    CVNEqualizerControlHelperDelegate* delegate() const { return m_delegate; }
    // Not owned and not cleared by itself: whoever sets it must reset it to null before the
    // delegate goes away.
    void setDelegate(CVNEqualizerControlHelperDelegate* delegate) { m_delegate = delegate; }

    // ----- state
    bool selected() const { return m_selected; }
    void setSelected(bool selected, bool animated = false);
    int32_t mode() const { return m_mode; }
    // The manager calls this without animation while it sets up a new control, and with the
    // caller's choice when the mode of all controls changes.
    void setMode(int32_t mode, bool animated = false);
    bool changeMode(int32_t mode);
    int32_t bandwidthHandlePosition() const { return m_bandwidthHandlePosition; }
    // Stores the position and nothing more, so the side handle frames stay as they were until the
    // next calculation.
    void setBandwidthHandlePosition(int32_t position) { m_bandwidthHandlePosition = position; }
    int32_t bandwidthUnits() const { return m_bandwidthUnits; }
    uint32_t changingParameters() const { return m_changingParameters; }
    int32_t handleTouched() const { return m_handleTouched; }
    void setHandleTouched(int32_t kind);
    int32_t prevHandleTouched() const { return m_prevHandleTouched; }
    double gestureThreshold() const { return m_gestureThreshold; }
    void setGestureThreshold(double threshold) { m_gestureThreshold = threshold; }
    double resonanceDisplayLastGainValue() const { return m_resonanceDisplayLastGainValue; }
    bool prevSideHandleOnTopEdge() const { return m_prevSideHandleOnTopEdge; }

    // ----- appearance
    QImage centerHandleNormalImage() const { return m_centerNormal; }
    void setCenterHandleNormalImage(const QImage& image);
    QImage centerHandleHighlightedImage() const { return m_centerHighlighted; }
    void setCenterHandleHighlightedImage(const QImage& image);
    QImage centerHandleSelectedImage() const { return m_centerSelected; }
    void setCenterHandleSelectedImage(const QImage& image);
    QImage centerHandleBypassedImage() const { return m_centerBypassed; }
    void setCenterHandleBypassedImage(const QImage& image);
    QImage centerHandleBypassedSelectedImage() const { return m_centerBypassedSelected; }
    void setCenterHandleBypassedSelectedImage(const QImage& image);
    QImage centerHandleImage() const { return m_centerImage; }
    QImage sideHandleImage() const { return m_sideImage; }
    void setSideHandleImage(const QImage& image);
    QImage sideHandleHighlightedImage() const { return m_sideHighlighted; }
    void setSideHandleHighlightedImage(const QImage& image);
    double sideHandleGap() const { return m_sideHandleGap; }
    void setSideHandleGap(double gap) { m_sideHandleGap = gap; }
    QImage horizontalLineImage() const { return m_horizontalLine; }
    void setHorizontalLineImage(const QImage& image);
    QImage verticalLineImage() const { return m_verticalLine; }
    void setVerticalLineImage(const QImage& image);
    QColor gainAreaColor() const { return m_gainAreaColor; }
    void setGainAreaColor(const QColor& color);
    QSizeF handleSize();
    // Only the stored size changes here; the handle frames in the layout keep the old size until
    // they are calculated again.
    void setHandleSize(const QSizeF& size) { m_handleSize = size; }
    void chooseCenterHandleImage();

    // ----- geometry
    // The band's two x positions, smaller first.
    CVNRange bandwidthPointsRange() const;
    // Works the range out again on each call. Because the smaller x comes first, the width does
    // not depend on the order in which the band's edges were found.
    double bandwidthPointsWidth() const { return bandwidthPointsRange().length(); }
    void calculateFrames();

    // The result of one calculation, held by value. In a fresh Layout all the alphas are 0, the
    // body takes no interaction and both animation flags are off, so nothing shows before the
    // first calculation.
    struct Layout {
        QRectF frame;
        QRectF bodyHandleFrame;
        bool bodyHandleUserInteractionEnabled = false;
        bool animateBodyHandleChange = false;
        QRectF centerHandleBounds;
        QPointF centerHandleCenter;
        QRectF centerHandleFrame;
        QRectF leftHandleFrame, rightHandleFrame;
        int64_t leftHandleContentMode = 0, rightHandleContentMode = 0;
        // One alpha serves both side handles, while the two bandwidth edges below have one each
        // and can be shown separately.
        double leftRightHandleAlpha = 0;
        QRectF leftBandwidthEdgeFrame, rightBandwidthEdgeFrame;
        double leftBandwidthEdgeAlpha = 0, rightBandwidthEdgeAlpha = 0;
        QRectF bandwidthLineFrame;
        double bandwidthLineAlpha = 0;
        QRectF bandwidthSymmetricLine1Frame, bandwidthSymmetricLine2Frame;
        double bandwidthSymmetricLinesAlpha = 0;
        QRectF gainAreaFrame;
        double gainAreaAlpha = 0;
        // Bounds and centre are given beside the frame because a rotated item cannot be placed by
        // its frame, which is then just the upright box around it.
        QRectF resonanceHandleBounds;
        QPointF resonanceHandleCenter;
        QRectF resonanceHandleFrame;
        QTransform resonanceHandleTransform;
        double resonanceHandleRotation = 0;
        QRectF resonanceLineFrame;
        double resonanceLineHandleAlpha = 0;
        QRectF resonanceEdgeBounds;
        QPointF resonanceEdgeCenter;
        double resonanceEdgeAlpha = 0;
        bool animateResonanceChange = false;
    };
    // A reference into this helper: it is valid while the helper lives, but its contents change
    // with the next calculation. Copy it to compare before and after.
    const Layout& layout() const { return m_layout; }

    // These four flags can be read but not set from outside; the writable form is the bit mask
    // taken by setHandleHighlighted.
    bool centerHandleHighlighted() const { return m_centerHighlightedFlag; }
    bool leftHandleHighlighted() const { return m_leftHighlightedFlag; }
    bool rightHandleHighlighted() const { return m_rightHighlightedFlag; }
    bool resonanceHandleHighlighted() const { return m_resonanceHighlightedFlag; }

    // ----- editing rules
    uint32_t handleHighlighted() const { return m_handleHighlighted; }
    void setHandleHighlighted(uint32_t bits);
    // Adding and removing bits both go through the setter, so its effects apply to them too. With
    // bits 1 set, adding 4 gives 5, and removing 1 then leaves 4; other handles' bits are
    // untouched.
    void handleHighlightedAddBits(uint32_t bits) { setHandleHighlighted(m_handleHighlighted | bits); }
    void handleHighlightedDelBits(uint32_t bits) { setHandleHighlighted(m_handleHighlighted & ~bits); }
    // Recognition is kept in three separate masks, for centre, body and resonance, so one gesture
    // can end without clearing another's state.
    uint32_t centerGestureRecognized() const { return m_centerRecognized; }
    void setCenterGestureRecognized(uint32_t bits);
    uint32_t bodyGestureRecognized() const { return m_bodyRecognized; }
    void setBodyGestureRecognized(uint32_t bits);
    uint32_t resonanceGestureRecognized() const { return m_resonanceRecognized; }
    void setResonanceGestureRecognized(uint32_t bits);
    bool gestureRecognized() const;
    bool gestureRecognizedOrHighlighting() const;

    int32_t handleForLocationInSelf(const QPointF& point) const;
    bool controlWasTappedLocationInSelf(const QPointF& point, int numberOfTaps);
    void centerTappedNumberOfTaps(int numberOfTaps);
    bool bodyTappedLocationInSelf(const QPointF& pointInBody);
    bool centerGesture(int32_t state, const QPointF& translation);
    // The location is in the body's coordinates, unlike the points of the InSelf calls, so convert
    // before passing one on to the other.
    bool bodyGesture(int32_t state, const QPointF& locationInBody, const QPointF& translation, double scale);
    bool resonanceGesture(int32_t state, const QPointF& translation);
    bool frequencyLockedOrBasicShowNotice(bool show);
    bool bandwidthLockedOrBasicShowNotice(bool show);
    void notifyBasicModeLockWithText(const QString& text);

    // ----- texts of the parameter kinds
    static QString parameterToString(int kind);
    static QString parameterToShortString(int kind);
    static QString parameterToFirstLetter(int kind);
    static QString parameterToDetail(int kind);
    static QString parameterToString(int kind, bool abbreviated) {
        return abbreviated ? parameterToShortString(kind) : parameterToString(kind);
    }
    static int parameterForChanges(uint32_t changes);

private:
    void observeFilter();
    void positionSubviews(bool animated);
    void updateHighlightFlags();
    void setImage(QImage& member, const QImage& image, bool resetSize, bool update, bool layout);

    FilterPtr m_filter;
    std::weak_ptr<CVNEqualizerControlDataSource> m_dataSource;
    CVNEqualizerControlHelperDelegate* m_delegate = nullptr;
    std::shared_ptr<CVNKVOManager> m_kvoManager;

    bool m_selected = false;
    int32_t m_mode = 0;
    int32_t m_bandwidthHandlePosition = 0;
    int32_t m_bandwidthUnits = 0;
    uint32_t m_changingParameters = 0;
    int32_t m_handleTouched = 0, m_prevHandleTouched = 0;
    uint32_t m_handleHighlighted = 0, m_centerRecognized = 0, m_bodyRecognized = 0, m_resonanceRecognized = 0;
    double m_gestureThreshold = 2.0;
    double m_resonanceDisplayLastGainValue = 0;
    bool m_prevSideHandleOnTopEdge = false;

    QImage m_centerNormal, m_centerHighlighted, m_centerSelected, m_centerBypassed, m_centerBypassedSelected;
    // m_centerImage has a getter but no setter: callers supply the five centre images above and
    // read this one.
    QImage m_centerImage, m_sideImage, m_sideHighlighted, m_horizontalLine, m_verticalLine;
    double m_sideHandleGap = 0;
    // A default QColor is invalid, so there is no usable area colour until one is set.
    QColor m_gainAreaColor;
    // Zero is spelled out because a default QSizeF is (-1, -1), which counts as invalid; (0, 0) is
    // valid but empty.
    QSizeF m_handleSize{0, 0};

    Layout m_layout;
    bool m_centerHighlightedFlag = false, m_leftHighlightedFlag = false, m_rightHighlightedFlag = false,
         m_resonanceHighlightedFlag = false;
};

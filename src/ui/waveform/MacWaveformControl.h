#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "ui/waveform/MacLineSliderCell.h"
#include "utilities/CVNKeyValueObserver.h"

#include <QHash>
#include <QPointer>
#include <QVariantList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMouseEvent;
namespace appkit {
class RunLoopTimer;
}

// What the control tells its owner. Locations are global (screen) coordinates.
class MacWaveformControlDelegate {
public:
    virtual ~MacWaveformControlDelegate() = default;
    virtual void macWaveformControlUserDidRightClickOnBackgroundAtLocation(const QPointF& location, double time) = 0;
    virtual void macWaveformControlUserDidRightClickOnLoopPositionAatLocation(const QPointF& location) = 0;
    virtual void macWaveformControlUserDidRightClickOnLoopPositionBatLocation(const QPointF& location) = 0;
    virtual void macWaveformControlUserDidRightClickOnMark(const platform::ObjectPtr& mark, double time,
                                                           const QPointF& location) = 0;
    virtual void macWaveformControlUserDidStartLeftDragWithEvent(QMouseEvent* event) { Q_UNUSED(event); }
    virtual void macWaveformControlUserDidLeftDragWithEvent(QMouseEvent* event) { Q_UNUSED(event); }
};

// A mark's handle: its type and label come from the mark. The marks interface installs the cell that follows the
// mark as it changes (`setMaker`); until then this one reads the mark once.
class MacWaveformMarkCell : public MacLineSliderCell {
    Q_OBJECT
public:
    using Maker = std::function<std::unique_ptr<MacWaveformMarkCell>()>;
    static void setMaker(Maker maker);
    static std::unique_ptr<MacWaveformMarkCell> make();

    // The handle type of a mark of the type: loop-mark A or B, skip mark, or mark.
    static int32_t handleTypeForMarkType(int markType, bool loopMarkB);

    virtual void setAudioMark(const platform::ObjectPtr& mark);
    platform::ObjectPtr audioMark() const { return representedObject(); }
    bool loopMarkB() const { return m_loopMarkB; }
    void setLoopMarkB(bool b) { m_loopMarkB = b; }
    void drawSliderWithContext(QPainter& painter, const QRectF& handleRect, const QRectF& lineRect, double handleWidth,
                               double lineWidth) override;

private:
    bool m_loopMarkB = false;
    QString m_shortLabel;
};

// The transparent control over a waveform view carrying the draggable handles of the current song: the playhead,
// loop A and B, the repeat point and one handle per mark (two for a loop mark). Values in seconds map to x through
// the duration, the width less the drawing offset on both sides, and the horizontal content offset.
class MacWaveformControl : public QWidget, public MacLineSliderCellProtocol {
    Q_OBJECT
public:
    // The playback controller the four fixed cells bind to (null: nothing is bound, for tests of geometry).
    explicit MacWaveformControl(const platform::ObjectPtr& playbackController, QWidget* parent = nullptr);
    ~MacWaveformControl() override;

    MacWaveformControlDelegate* delegate() const { return m_delegate; }
    void setDelegate(MacWaveformControlDelegate* delegate) { m_delegate = delegate; }

    bool showPlayhead() const { return m_showPlayhead; }
    void setShowPlayhead(bool show);
    bool showLoopHandles() const { return m_showLoopHandles; }
    void setShowLoopHandles(bool show);
    bool showRepeatPointHandle() const { return m_showRepeatPointHandle; }
    void setShowRepeatPointHandle(bool show);
    void setPlayheadHandleSize(const QSizeF& size);
    void setRepeatPointHandleSize(const QSizeF& size);
    void setRepeatPointHandlePosition(const QPointF& anchor);
    void setLoopHandleSize(const QSizeF& size);
    QSizeF markHandleSize() const { return m_markHandleSize; }
    // Also resizes the mark cells already made: a pane configures its control after the first marks arrive.
    void setMarkHandleSize(const QSizeF& size);
    QSizeF loopMarkHandleSize() const { return m_loopMarkHandleSize; }
    void setLoopMarkHandleSize(const QSizeF& size);
    bool largeHandles() const { return m_largeHandles; }
    void setLargeHandles(bool large) { m_largeHandles = large; }

    double minimumValue() const { return m_minimumValue; }
    void setMinimumValue(double value);
    double maximumValue() const { return m_maximumValue; }
    void setMaximumValue(double value);
    QSizeF contentSize() const { return m_contentSize; }
    void setContentSize(const QSizeF& size);
    QPointF contentOffset() const { return m_contentOffset; }
    void setContentOffset(const QPointF& offset);
    QPointF drawingOffset() const { return m_drawingOffset; }
    void setDrawingOffset(const QPointF& offset);
    double widthWithDrawingOffset() const { return m_widthWithDrawingOffset; }

    // A playhead drag seeks at most once per display frame: at once on the first move, then to where the pointer
    // last was; the release seeks to where it ended. The handle follows the pointer meanwhile.
    static constexpr double kSeekInterval = 1.0 / 60.0;
    bool seekPending() const { return m_pendingSeek.has_value(); }

    double currentValue() const;
    void setCurrentValue(double value);
    double repeatPointPosition() const;
    bool userIsScrubbing() const { return m_userIsScrubbing; }
    bool abortMouseTracking() const { return m_abortMouseTracking; }

    MacLineSliderCell* playheadSlider() const { return m_playheadSlider.get(); }
    MacLineSliderCell* loopASlider() const { return m_loopASlider.get(); }
    MacLineSliderCell* loopBSlider() const { return m_loopBSlider.get(); }
    MacLineSliderCell* repeatPointCell() const { return m_repeatPointCell.get(); }
    const std::vector<MacLineSliderCell*>& allCellsArray() const { return m_allCellsArray; }
    const QVariantList& audioMarkTimeArray() const { return m_audioMarkTimeArray; }
    std::vector<MacWaveformMarkCell*> audioMarkCellsArray() const;
    MacLineSliderCell* trackingCell() const { return m_trackingCell; }

    double valueToXInViewForCell(const MacLineSliderCell* cell) const;
    double valueToX(double value) const;
    double valueFromX(double x) const;
    QRectF frameForCell(const MacLineSliderCell* cell) const;
    QRectF lineFrameForCell(const MacLineSliderCell* cell) const;

    std::vector<std::unique_ptr<MacWaveformMarkCell>> cellsForAudioMark(const platform::ObjectPtr& mark);
    void setAudioMarkTimeArray(const QVariantList& marks);
    // Places the cell and repaints what it covered and covers; unmoved, only when `redraw` (or the repeat point).
    void markCellForUpdate(MacLineSliderCell* cell, bool redraw = false);
    void markAllCellsForUpdate();
    // A cell that asks to be redrawn (a new label or shape) is repainted where it stands, moved or not.
    void macLineSliderCellNeedsRedraw(MacLineSliderCell* cell) override { markCellForUpdate(cell, true); }
    void cellValueChanged(MacLineSliderCell* cell);

    void playbackControllerWillChangeProperties(const platform::Notification& notification);

    // The value tip of the dragged handle (the shared tip, when the application installed one).
    void showValueTipForCell(MacLineSliderCell* cell, bool showIfNotShowing);
    void hideValueTipNow(bool now);
    static QString formattedTime(double seconds);

    // Mouse handling, callable with synthetic events.
    void mouseDownEvent(QMouseEvent* event);
    void mouseDraggedEvent(QMouseEvent* event);
    void mouseUpEvent(QMouseEvent* event);
    void rightMouseDownEvent(QMouseEvent* event);
    // A drag whose pointer has left the enclosing scroll view scrolls it by as much, so that what is dragged stays
    // in sight; false when nothing scrolled.
    bool autoscroll(const QPointF& globalPosition);
    // Logs where the mark and loop handles rest, for whoever drives the window from outside (not while playing).
    void logRestingHandles();

signals:
    void userIsScrubbingChanged(bool scrubbing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void logRestingHandle(const MacLineSliderCell* cell, const QString& what);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Follows the size of the waveform view it lies over.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupFixedCell(MacLineSliderCell& cell, int32_t type, const QString& minKey, const QString& maxKey,
                        const QString& valueKey);
    void setTrackingCell(MacLineSliderCell* cell);
    void setUserIsScrubbing(bool scrubbing);
    void recomputeWidth();
    void dragToPoint(QMouseEvent* event, int clickCount);
    void seekPlayheadTo(double value);
    void seekFrameElapsed();
    void cancelSeekFrame();

    platform::ObjectPtr m_playbackController;
    platform::ObjectPtr m_observer; // owns the observations' callbacks
    std::vector<CVNKeyValueObserver::Ptr> m_kvos;
    platform::NotificationCenter::TokenPtr m_willChangeToken;
    MacWaveformControlDelegate* m_delegate = nullptr;

    double m_minimumValue = 0, m_maximumValue = 0;
    QSizeF m_contentSize;
    QPointF m_contentOffset, m_drawingOffset;
    double m_widthWithDrawingOffset = 0;
    std::unique_ptr<MacLineSliderCell> m_playheadSlider, m_loopASlider, m_loopBSlider, m_repeatPointCell;
    std::vector<MacLineSliderCell*> m_allCellsArray;
    QVariantList m_audioMarkTimeArray;
    std::vector<std::unique_ptr<MacWaveformMarkCell>> m_audioMarkCells;
    MacLineSliderCell* m_trackingCell = nullptr;
    QHash<QString, QPoint> m_loggedHandles;
    double m_mouseDownOffset = 0;
    bool m_showPlayhead = false, m_showLoopHandles = false, m_showRepeatPointHandle = false;
    bool m_largeHandles = false;
    bool m_userIsScrubbing = false;
    bool m_abortMouseTracking = false;
    bool m_attemptToSnapToMarks = false;
    int m_clickCount = 0;
    QSizeF m_markHandleSize, m_loopMarkHandleSize;
    std::optional<double> m_pendingSeek;
    std::shared_ptr<appkit::RunLoopTimer> m_seekFrame;
};

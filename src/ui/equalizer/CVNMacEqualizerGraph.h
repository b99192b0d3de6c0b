#pragma once

#include "ui/equalizer/CVNEqualizerGraphHelper.h"
#include "ui/toolkit/CVNMacUIView.h"

#include <QImage>
#include <memory>

class CVNEqualizerControlManager;
class CVNMacEqualizerControl;

// The view of the response graph. Draws the grid (kept as a picture until the size or look changes) and the
// curve through its helper, hands mouse events to the filter controls that lie over it as child views, keeps
// the manager's readout of frequency and gain up to date, deselects on a click into empty space and reports a
// double click there to the helper's delegate. Main thread.
class CVNMacEqualizerGraph : public CVNMacUIView {
    Q_OBJECT
public:
    explicit CVNMacEqualizerGraph(QWidget* parent = nullptr);
    ~CVNMacEqualizerGraph() override;

    CVNEqualizerGraphHelper* helper() const { return m_helper.get(); }
    std::shared_ptr<CVNEqualizerControlManager> controlManager() const { return m_controlManager.lock(); }
    void setControlManager(const std::shared_ptr<CVNEqualizerControlManager>& manager) { m_controlManager = manager; }
    // The grid must be drawn again (a colour, font or list changed).
    void invalidateGrid();
    // The click count of the last press, counted on beyond two.
    int clickCount() const { return m_clickCount; }

    void setCursorFrequencyGainFromControl(CVNMacEqualizerControl* control, const QPointF& windowPoint);
    void mouseDown(const QPointF& windowPoint);
    void mouseDragged(const QPointF& windowPoint);
    void mouseUp(const QPointF& windowPoint, int clickCount);
    void mouseMoved(const QPointF& windowPoint);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The wheel steps the selected filter as its handle's keys do: up and down its gain (the width of a band
    // without gain), sideways or with Shift its width.
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setupCVNMacEqualizerGraph();
    void countPress(const QMouseEvent* event);
    void logPointer(const QString& phase, const QMouseEvent* event);
    // A press on the graph takes the keyboard from the selected filter's handle; this gives it back.
    void giveKeysToSelectedControl();

    std::unique_ptr<CVNEqualizerGraphHelper> m_helper;
    std::weak_ptr<CVNEqualizerControlManager> m_controlManager;
    QImage m_grid;
    bool m_gridValid = false;
    int m_clickCount = 0;
    quint64 m_lastPressTime = 0;
    QPointF m_lastPressPoint;
    bool m_pressCounted = false;
    // The last press landed on a filter's handle.
    bool m_pressTaken = false;
    // Wheel movement short of a whole step, per direction (eighths of a degree).
    QPoint m_wheelRemainder;
};

/*
 * Paints the response graph and routes pointer, wheel and pinch input to the filter controls lying
 * over it. Mouse events are first turned into window points and a click count, then offered to the
 * selected control and, for presses and releases, to the others until one takes them. Each of
 * these paths ends by updating the manager's frequency and gain readout. The manager is held
 * weakly, so each handler locks it anew and copes with its absence. The click count is set on the
 * press and used by the release that follows.
 */
#include "ui/equalizer/CVNMacEqualizerGraph.h"

#include "equalizer/CVNEqualizerFilter.h"
#include "platform/foundation/Log.h"
#include "ui/equalizer/CVNEqualizerControlManager.h"
#include "ui/equalizer/CVNMacEqualizerControl.h"
#include "ui/equalizer/CVNMacEqualizerHandle.h"
#include "ui/equalizer/MacEqualizerAddFilterViewController.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QStyleHints>
#include <QToolTip>
#include <QWheelEvent>

namespace {
// How far apart two presses of one multiple click may lie.
constexpr double kClickSlop = 4.0;
// Limits are inclusive: a value equal to either end comes back unchanged.
double clampTo(double v, const CVNRange& r) {
    return v < r.min ? r.min : v > r.max ? r.max : v;
}
} // namespace

CVNMacEqualizerGraph::CVNMacEqualizerGraph(QWidget* parent) : CVNMacUIView(parent) {
    setupCVNMacEqualizerGraph();
}

CVNMacEqualizerGraph::~CVNMacEqualizerGraph() = default;

void CVNMacEqualizerGraph::setupCVNMacEqualizerGraph() {
    m_helper = std::make_unique<CVNEqualizerGraphHelper>();
    setObjectName(QStringLiteral("equalizerGraph"));
    setAccessibleName(tr("Equalizer frequency response"));
    // Without tracking, moves would arrive only while a button is held and the readout would not
    // follow a hovering pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

void CVNMacEqualizerGraph::invalidateGrid() {
    // Only marks the picture as stale; the next drawRect() rebuilds it, so several calls in a row
    // cost one redraw.
    m_gridValid = false;
    update();
}

void CVNMacEqualizerGraph::resizeEvent(QResizeEvent* event) {
    CVNMacUIView::resizeEvent(event);
    m_helper->setGraphSize(QSizeF(size()), false);
    m_gridValid = false;
    // The controls cover the graph and resize with it.
    for (QObject* child : children())
        if (auto* control = qobject_cast<CVNMacEqualizerControl*>(child))
            control->setGeometry(rect());
}

void CVNMacEqualizerGraph::drawRect(QPainter& painter, const QRectF&) {
    m_helper->setGraphSize(QSizeF(size()), false);
    const qreal dpr = devicePixelRatioF();
    // The size is compared in device pixels, so a change of pixel ratio also rebuilds the picture.
    // A 400 by 200 view at ratio 2 needs an 800 by 400 image.
    if (!m_gridValid || m_grid.size() != size() * dpr) {
        m_grid = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        // Must be set before the painter opens, so that the helper draws in the view's own
        // coordinates and not in device pixels.
        m_grid.setDevicePixelRatio(dpr);
        m_grid.fill(Qt::transparent);
        QPainter gridPainter(&m_grid);
        gridPainter.setRenderHint(QPainter::Antialiasing);
        m_helper->drawGrid(gridPainter, true);
        m_gridValid = true;
    }
    painter.drawImage(QPointF(0, 0), m_grid);
    // The curve is drawn on every paint, over the kept grid, so a changed filter needs only
    // update() and not invalidateGrid().
    m_helper->drawCurve(painter, false);
}

// ----- mouse

void CVNMacEqualizerGraph::countPress(const QMouseEvent* event) {
    const quint64 interval = quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    const QPointF p = event->position();
    const bool near =
        std::abs(p.x() - m_lastPressPoint.x()) <= kClickSlop && std::abs(p.y() - m_lastPressPoint.y()) <= kClickSlop;
    // The count check keeps the very first press from being compared with the initial zero time
    // and point. The order check matters because timestamps are unsigned: an earlier one would
    // otherwise wrap to a huge difference.
    const bool soon =
        m_clickCount > 0 && event->timestamp() >= m_lastPressTime && event->timestamp() - m_lastPressTime <= interval;
    // Time and distance are measured from the previous press, not the first. With an interval of
    // 500, presses in one spot at 1000, 1200 and 1400 count 1, 2, 3, and one at 2000 starts again
    // at 1.
    m_clickCount = near && soon ? m_clickCount + 1 : 1;
    m_lastPressTime = event->timestamp();
    m_lastPressPoint = p;
}

void CVNMacEqualizerGraph::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return CVNMacUIView::mousePressEvent(event);
    countPress(event);
    // Tells a double-click event that comes straight after this press that the press is already
    // counted and delivered. A move or a release in between clears it.
    m_pressCounted = true;
    mouseDown(event->scenePosition());
    giveKeysToSelectedControl();
    logPointer(QStringLiteral("pressed"), event);
}

// The windowing system reports the second press of a double click as this event, after or instead of a press;
// presses beyond the second are counted from their timing.
void CVNMacEqualizerGraph::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return CVNMacUIView::mouseDoubleClickEvent(event);
    // The press was already handed to the controls, so only the count is raised; calling
    // mouseDown() again would deliver it twice.
    if (m_pressCounted) {
        m_clickCount = std::max(m_clickCount, 2);
        m_pressCounted = false;
        return;
    }
    // The usual path: after press and release, the double-click event stands in for the second
    // press and must do its work.
    countPress(event);
    // The system may judge a double click more generously than countPress(). A second press 5
    // pixels away counts as 1 there and is raised to 2 here.
    m_clickCount = std::max(m_clickCount, 2);
    mouseDown(event->scenePosition());
}

void CVNMacEqualizerGraph::mouseMoveEvent(QMouseEvent* event) {
    m_pressCounted = false;
    if (event->buttons() & Qt::LeftButton) {
        mouseDragged(event->scenePosition());
        logPointer(QStringLiteral("dragged"), event);
    } else {
        mouseMoved(event->scenePosition());
    }
}

void CVNMacEqualizerGraph::mouseReleaseEvent(QMouseEvent* event) {
    m_pressCounted = false;
    if (event->button() != Qt::LeftButton)
        return CVNMacUIView::mouseReleaseEvent(event);
    // Passes the count taken at the press, so a long hold does not change whether this is a single
    // or a double click.
    mouseUp(event->scenePosition(), m_clickCount);
    giveKeysToSelectedControl();
    logPointer(QStringLiteral("released"), event);
}

void CVNMacEqualizerGraph::giveKeysToSelectedControl() {
    const auto manager = controlManager();
    CVNMacEqualizerControl* selected = manager ? manager->selectedControl() : nullptr;
    // The focus moves only when the graph itself holds it, so a focus that went elsewhere during
    // the press is not taken away.
    if (selected && hasFocus() && selected->centerHandle())
        selected->centerHandle()->setFocus(Qt::MouseFocusReason);
}

void CVNMacEqualizerGraph::wheelEvent(QWheelEvent* event) {
    const auto manager = controlManager();
    CVNMacEqualizerControl* selected = manager ? manager->selectedControl() : nullptr;
    const auto filter = selected ? selected->helper()->filter() : nullptr;
    if (!filter) {
        // Movement gathered for an earlier filter is dropped, so it cannot complete a step on the
        // next one selected.
        m_wheelRemainder = {};
        return CVNMacUIView::wheelEvent(event);
    }
    event->accept();
    constexpr int kStep = QWheelEvent::DefaultDeltasPerStep;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const QPoint delta = event->angleDelta();
    // Shift turns the wheel's own movement sideways (some systems send it so already).
    const int sideways = shift ? delta.x() + delta.y() : delta.x();
    const int upwards = shift ? 0 : delta.y();
    // Small movements add up until they make a step of 120. Three deltas of 50 give 50, 100 and
    // 150: the third makes one step and leaves 30.
    m_wheelRemainder += QPoint(sideways, upwards);
    // Division rounds towards zero, so both directions need the same movement: -50 gives no step,
    // and -150 gives one step down and leaves -30.
    const int width = m_wheelRemainder.x() / kStep, height = m_wheelRemainder.y() / kStep;
    m_wheelRemainder -= QPoint(width * kStep, height * kStep);
    // Upward movement must always have something to change, so a filter without gain gets its
    // bandwidth stepped instead.
    const int upwardsKind = filter->gainSupported() ? CVNEqualizerParameterGain : CVNEqualizerParameterBandwidth;
    for (int i = 0; i < std::abs(height); ++i)
        filter->parameterIncrease(upwardsKind, height > 0);
    for (int i = 0; i < std::abs(width); ++i)
        filter->parameterIncrease(CVNEqualizerParameterBandwidth, width > 0);
}

// Where the pointer was seen and what the selected filter holds once the graph has handled it, so a run that
// drives the pointer from outside can tell which of its moves arrived.
void CVNMacEqualizerGraph::logPointer(const QString& phase, const QMouseEvent* event) {
    // Logged in screen coordinates, unlike the window points that the controls are given.
    const QPoint at = event->globalPosition().toPoint();
    const auto manager = controlManager();
    const CVNMacEqualizerControl* selected = manager ? manager->selectedControl() : nullptr;
    const auto filter = selected ? selected->helper()->filter() : nullptr;
    const QString holds = filter ? QStringLiteral("%1 %2 Hz %3 dB %4 Hz wide")
                                       .arg(CVNEqualizerFilterTypeObject::typeToString(filter->type()))
                                       .arg(filter->frequency(), 0, 'f', 1)
                                       .arg(filter->gain(), 0, 'f', 2)
                                       .arg(filter->bandwidthHz(), 0, 'f', 2)
                                 : QStringLiteral("no filter");
    CVNTrace(QStringLiteral("equalizerGraph %1 at %2,%3 %4 %5")
               .arg(phase)
               .arg(at.x())
               .arg(at.y())
               .arg(m_pressTaken ? QStringLiteral("holding") : QStringLiteral("beside"))
               .arg(holds));
}

void CVNMacEqualizerGraph::mouseDown(const QPointF& windowPoint) {
    const auto manager = controlManager();
    CVNMacEqualizerControl* taken = nullptr;
    if (manager) {
        CVNMacEqualizerControl* selected = manager->selectedControl();
        // The selected control is asked first, so where handles overlap it keeps the press. The
        // others follow in the manager's order, and the first to accept ends the search.
        if (selected && selected->handleMouseDown(windowPoint))
            taken = selected;
        else
            for (CVNMacEqualizerControl* control : manager->equalizerControls())
                if (control != selected && control->handleMouseDown(windowPoint)) {
                    taken = control;
                    break;
                }
    }
    // Kept for the log lines of the drags and the release that follow this press.
    m_pressTaken = taken != nullptr;
    setCursorFrequencyGainFromControl(taken, windowPoint);
}

void CVNMacEqualizerGraph::mouseDragged(const QPointF& windowPoint) {
    const auto manager = controlManager();
    // A drag goes to the selected control alone, so passing over another handle cannot switch
    // filters halfway. If it is not taken, the readout follows the pointer.
    CVNMacEqualizerControl* selected = manager ? manager->selectedControl() : nullptr;
    const bool taken = selected && selected->handleMouseDragged(windowPoint);
    setCursorFrequencyGainFromControl(taken ? selected : nullptr, windowPoint);
}

void CVNMacEqualizerGraph::mouseUp(const QPointF& windowPoint, int clickCount) {
    const auto manager = controlManager();
    CVNMacEqualizerControl* taken = nullptr;
    if (manager) {
        CVNMacEqualizerControl* selected = manager->selectedControl();
        if (selected && selected->handleMouseUp(windowPoint, clickCount))
            taken = selected;
        else
            for (CVNMacEqualizerControl* control : manager->equalizerControls())
                if (control != selected && control->handleMouseUp(windowPoint, clickCount)) {
                    taken = control;
                    break;
                }
        if (!taken) {
            // A release that no control takes lies in empty space. In a double click there, the
            // first release has count 1 and deselects, and the second has count 2 and goes to the
            // delegate, with the point in the graph's own coordinates. A third quick click, with
            // count 3, goes to the delegate again.
            if (clickCount == 1)
                manager->setSelectedControl(nullptr);
            else if (clickCount > 1 && m_helper->delegate())
                m_helper->delegate()->equalizerGraphDoubleTapAtPoint(mapFrom(window(), windowPoint));
        }
    }
    setCursorFrequencyGainFromControl(taken, windowPoint);
}

void CVNMacEqualizerGraph::mouseMoved(const QPointF& windowPoint) {
    setCursorFrequencyGainFromControl(nullptr, windowPoint);
}

void CVNMacEqualizerGraph::setCursorFrequencyGainFromControl(CVNMacEqualizerControl* control,
                                                             const QPointF& windowPoint) {
    const auto manager = controlManager();
    const auto source = m_helper->dataSource();
    if (!manager)
        return;
    // The helper converts points relative to this view, so the window point is mapped first.
    const QPointF p = mapFrom(window(), windowPoint);
    const auto filter = control ? control->helper()->filter() : nullptr;
    const CVNRange fr = source ? source->equalizerFrequencyRange() : CVNRange{};
    const CVNRange gr = source ? source->equalizerGainRange() : CVNRange{};
    // A control that took the event shows its filter's own values; otherwise the pointer's
    // position is converted. The two are decided separately: a filter without gain gives its
    // frequency, while the gain still comes from the pointer's height. Both are held within the
    // data source's ranges.
    manager->setCursorPositionFrequency(clampTo(filter ? filter->frequency() : m_helper->frequencyForPoint(p.x()), fr));
    manager->setCursorPositionGain(
        clampTo(filter && filter->gainSupported() ? filter->gain() : m_helper->gainForPoint(p.y()), gr));
}

bool CVNMacEqualizerGraph::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        // A trackpad pinch resizes the selected band.
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const auto manager = controlManager();
        CVNMacEqualizerControl* selected = manager ? manager->selectedControl() : nullptr;
        // With nothing to resize, the gesture is left to the base class instead of being accepted.
        if (!selected)
            return CVNMacUIView::event(event);
        const QPointF at = gesture->scenePosition();
        // The gesture's value is a relative change, so 0.1 becomes a scale of 1.1. The end event
        // carries no change and passes the neutral 1.0. Other native gestures are accepted without
        // effect while a control is selected.
        if (gesture->gestureType() == Qt::ZoomNativeGesture)
            selected->handleGestureWithState(CVNEqualizerGestureStateChanged, at, 1.0 + gesture->value());
        else if (gesture->gestureType() == Qt::EndNativeGesture)
            selected->handleGestureWithState(CVNEqualizerGestureStateEnded, at, 1.0);
        event->accept();
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const auto manager = controlManager();
        CVNMacEqualizerControl* selected = manager ? manager->selectedControl() : nullptr;
        // No selection and a point without a tip both give empty text, which hides a tip still on
        // screen.
        const QString text = selected ? selected->toolTipAtPoint(QPointF(help->pos())) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return CVNMacUIView::event(event);
}

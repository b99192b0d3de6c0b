/*
 * Turns a scroll position and a time scale into ruler ticks, labels and mouse times. tickWalk and
 * timeAtPoint share one mapping: visible origin minus origin offset plus x, divided by points per
 * second, so a tick and a click at the same x agree. The setters store state and call update();
 * paintEvent then walks the ticks afresh. Mouse events feed a click count and a press time into
 * the three mouse steps, which report to the delegate.
 */
#include "ui/toolkit/VelloraSecondsRulerView.h"

#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNAccessibility.h"
#include "ui/toolkit/CVNDrawing.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

VelloraSecondsRulerView::VelloraSecondsRulerView(QWidget* parent) : QWidget(parent) {
    CVNAccessibility::install();
    setMouseTracking(true);
    // Qt does not clear the background under this attribute, so paintEvent must fill the exposed
    // rectangle before it can return early.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

namespace {
QHash<QString, VelloraSecondsRulerView::Unit>& units() {
    static QHash<QString, VelloraSecondsRulerView::Unit> registered;
    return registered;
}
} // namespace

void VelloraSecondsRulerView::registerUnit(const Unit& unit) {
    // An empty name or a scale of zero or less is dropped silently, so a unit found later has a
    // positive scale.
    if (!unit.name.isEmpty() && unit.pointsPerUnit > 0)
        units().insert(unit.name, unit);
}

std::optional<VelloraSecondsRulerView::Unit> VelloraSecondsRulerView::registeredUnit(const QString& name) {
    const auto it = units().constFind(name);
    if (it == units().cend())
        return std::nullopt;
    return *it;
}

void VelloraSecondsRulerView::setMeasurementUnits(const QString& unitName) {
    m_units = unitName;
    // The name is compared directly, not looked up among the registered units; any other name
    // leaves a plain background strip.
    m_useCustomDrawing = unitName == kSecondsUnit;
    if (m_useCustomDrawing) {
        m_labelFont = QFont(QStringLiteral("Helvetica Neue"));
        m_labelFont.setPointSizeF(11);
        m_labelColor = palette().color(QPalette::Active, QPalette::Text);
    }
    update();
}

void VelloraSecondsRulerView::setSecondsPerPoint(double secondsPerPoint) {
    m_secondsPerPoint = secondsPerPoint;
    // At 0.009 s per point this gives about 111.1 points per second and 11.1 per tenth. Zero gives
    // infinity, which tickWalk answers with no ticks.
    m_pointsPerSecond = 1 / secondsPerPoint;
    m_pointsPerTenthSecond = (1 / secondsPerPoint) / 10;
    update();
}

void VelloraSecondsRulerView::setOriginOffset(double offset) {
    m_originOffset = offset;
    update();
}

void VelloraSecondsRulerView::setVisibleOriginX(double x) {
    m_visibleOriginX = x;
    update();
}

double VelloraSecondsRulerView::timeAtPoint(double x) const {
    return (m_visibleOriginX - m_originOffset + x) / m_pointsPerSecond;
}

QString VelloraSecondsRulerView::labelForSeconds(double seconds) const {
    if (m_timeFormatter)
        return m_timeFormatter(seconds);
    const long long whole = std::llround(std::abs(seconds));
    // 125 s becomes "2:05". The sign needs a nonzero rounded value, so -0.4 s reads "0:00" and not
    // "-0:00".
    return QStringLiteral("%1%2:%3")
        .arg(seconds < 0 && whole > 0 ? "-" : "")
        .arg(whole / 60)
        .arg(whole % 60, 2, 10, QChar('0'));
}

QList<CVNRulerTick> VelloraSecondsRulerView::tickWalk(double width, double height) const {
    QList<CVNRulerTick> ticks;
    // A time scale that gives no finite spacing draws nothing rather than walking forever.
    if (!(m_pointsPerSecond > 0) || !std::isfinite(m_pointsPerSecond) || !(m_pointsPerTenthSecond > 0))
        return ticks;
    const double s = m_visibleOriginX - m_originOffset;
    // With s = 250 and 100 points per second, fmod gives 50, so the walk starts at x = -50 (time
    // 2) and goes on to x = 50 (time 3). Starting left of the edge lets a label that began off
    // screen still show its tail.
    for (double x = 0 - std::fmod(s, m_pointsPerSecond); x < width; x += m_pointsPerSecond) {
        CVNRulerTick tick;
        tick.x = std::round(x) - 0.5;
        tick.y0 = 0.2 * height;
        tick.y1 = height;
        tick.isSecond = true;
        const double time = (s + x) / m_pointsPerSecond;
        // The slack of 0.1 s keeps the label at time 0 when rounding makes it slightly negative,
        // while the tick at -1 s stays bare.
        tick.hasLabel = time >= -0.1;
        tick.labelSeconds = std::round(time);
        ticks.append(tick);
    }
    for (double x = 0 - std::fmod(s, m_pointsPerTenthSecond); x < width; x += m_pointsPerTenthSecond) {
        CVNRulerTick tick;
        tick.x = std::round(x) - 0.5;
        tick.y0 = 0.85 * height;
        tick.y1 = height;
        ticks.append(tick);
    }
    return ticks;
}

void VelloraSecondsRulerView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The strip follows the desktop's scheme; the numbers and ticks are drawn to read on it.
    const QColor background = AppColors::subToolbarBackgroundColor(palette());
    painter.fillRect(event->rect(), background);
    if (!m_useCustomDrawing)
        return;
    const QColor label =
        AppColors::readableTextColor(background, palette().color(QPalette::Active, QPalette::Text));
    QColor secondsTick = label, tenthsTick = label;
    secondsTick.setAlphaF(0.8f);
    tenthsTick.setAlphaF(0.6f);
    QPainterPath seconds, tenths;
    for (const CVNRulerTick& tick : tickWalk(width(), height())) {
        // Ticks are gathered into two paths because the two kinds are stroked with different
        // opacity.
        QPainterPath& path = tick.isSecond ? seconds : tenths;
        path.moveTo(tick.x, tick.y0);
        path.lineTo(tick.x, tick.y1);
        if (tick.hasLabel)
            CVNStringDrawing::drawAtPoint(painter, labelForSeconds(tick.labelSeconds), QPointF(tick.x + 3, -1),
                                          m_labelFont, label);
    }
    painter.strokePath(seconds, QPen(secondsTick, 1.0));
    painter.strokePath(tenths, QPen(tenthsTick, 1.0));
}

void VelloraSecondsRulerView::mouseDownAt(double x) {
    m_mouseDownTime = timeAtPoint(x);
}

void VelloraSecondsRulerView::mouseDraggedTo(double x, QMouseEvent* event) {
    const double t = timeAtPoint(x);
    if (m_delegate)
        m_delegate->velloraRulerMouseDownAtTimeDraggedToTime(m_mouseDownTime, t, event);
}

void VelloraSecondsRulerView::mouseUpAt(double x, int clickCount) {
    // A third click reports nothing, since the double click was already reported at the second
    // release.
    if (clickCount > 2)
        return;
    if (clickCount == 2) {
        if (m_delegate)
            m_delegate->velloraRulerDidDoubleClickAtTime(m_mouseDownTime);
        return;
    }
    const double t = timeAtPoint(x);
    // Movement of 0.001 s or less counts as a plain click and is not reported; at 0.009 s per
    // point, one point is already enough.
    if (std::abs(t - m_mouseDownTime) > 0.001 && m_delegate)
        m_delegate->velloraRulerMouseDownAtTimeUpAtTime(m_mouseDownTime, t);
}

void VelloraSecondsRulerView::mousePressEvent(QMouseEvent* event) {
    // A press soon after a double click counts as the third click.
    const bool soon = m_sinceRelease.isValid() && m_sinceRelease.elapsed() < QApplication::doubleClickInterval();
    // Qt delivers the third press as an ordinary one, so it is recognised by the previous count of
    // 2 and the time since the last release.
    m_clickCount = m_clickCount == 2 && soon ? 3 : 1;
    mouseDownAt(event->position().x());
}

void VelloraSecondsRulerView::mouseDoubleClickEvent(QMouseEvent* event) {
    m_clickCount = 2;
    mouseDownAt(event->position().x());
}

void VelloraSecondsRulerView::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking also delivers moves with no button held; those just refresh the cursor.
    if (event->buttons() & Qt::LeftButton)
        mouseDraggedTo(event->position().x(), event);
    updateCursor();
}

void VelloraSecondsRulerView::mouseReleaseEvent(QMouseEvent* event) {
    mouseUpAt(event->position().x(), m_clickCount);
    m_sinceRelease.start();
}

void VelloraSecondsRulerView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    updateCursor();
}

void VelloraSecondsRulerView::updateCursor() {
    const bool allowed = !m_delegate || m_delegate->velloraRulerShouldShowCursor();
    setCursor(allowed ? Qt::IBeamCursor : Qt::ForbiddenCursor);
}

#include "ui/toolkit/CVNMacScrollViews.h"

#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNAccessibility.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>

CVNMacScrollableView::CVNMacScrollableView(QWidget* parent) : CVNMacUIView(parent) {}

void CVNMacScrollableView::wheelEvent(QWheelEvent* event) {
    m_scrollingEvent = CVNScrollWheelEvent{event->angleDelta(), event->pixelDelta(), event->phase(), event->position()};
    emit scrollingEventChanged();
    event->accept(); // the owner decides what the wheel does
}

void CVNMacScrollableView::layout() { m_layoutJustRan = true; }

void CVNMacScrollableView::resizeEvent(QResizeEvent* event) {
    CVNMacUIView::resizeEvent(event);
    layout();
}

QRectF CVNMacScrollableView::visibleRect() const {
    QWidget* viewport = parentWidget();
    if (!viewport)
        return QRectF(rect());
    return QRectF(QPointF(-pos()), QSizeF(viewport->size()));
}

QRectF CVNMacScrollableView::adjustScroll(const QRectF& proposed) {
    if (m_layoutJustRan) {
        m_layoutJustRan = false;
        return proposed;
    }
    const QRectF current = visibleRect();
    if (proposed.x() != current.x() || proposed.y() != current.y()) {
        m_newVisibleRect = proposed;
        emit newVisibleRectChanged(proposed);
    }
    return proposed;
}

CVNMacScroller::CVNMacScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    CVNAccessibility::install();
    setScrollerStyle(CVNScrollerStyleLegacy);
}

void CVNMacScroller::setScrollerStyle(int style) {
    m_style = style;
    const double height = style != CVNScrollerStyleLegacy ? 0.0 : double(this->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    if (height != m_scrollerHeight) {
        m_scrollerHeight = height;
        emit scrollerHeightChanged(height);
    }
}

void CVNMacScroller::mousePressEvent(QMouseEvent* event) {
    m_userIsScrolling = true;
    emit userIsScrollingChanged(true);
    QScrollBar::mousePressEvent(event);
}

void CVNMacScroller::mouseReleaseEvent(QMouseEvent* event) {
    QScrollBar::mouseReleaseEvent(event);
    m_userIsScrolling = false;
    emit userIsScrollingChanged(false);
}

void CVNMacScroller::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    QPainter p(this);
    p.setPen(QPen(AppColors::velloraMacToolbarLineColor(), 0.5));
    p.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25)); // the slot's top line
}

namespace {
int& preferredStyle() {
    static int style = CVNScrollerStyleLegacy;
    return style;
}
} // namespace

CVNMacScrollView::CVNMacScrollView(QWidget* parent) : QScrollArea(parent) {
    setProperty("wantsLayer", true);
    setHorizontalScrollBar(new CVNMacScroller(Qt::Horizontal, this));
    setVerticalScrollBar(new CVNMacScroller(Qt::Vertical, this));
}

int CVNMacScrollView::preferredScrollerStyle() { return preferredStyle(); }
void CVNMacScrollView::setPreferredScrollerStyle(int style) { preferredStyle() = style; }

void CVNMacScrollView::setScrollerStyle(int style) {
    if (style != preferredScrollerStyle())
        return;
    m_style = style;
    for (auto* bar : {horizontalScrollBar(), verticalScrollBar()})
        if (auto* scroller = qobject_cast<CVNMacScroller*>(bar))
            scroller->setScrollerStyle(style);
}

CVNMacScroller* CVNMacScrollView::horizontalScroller() const { return qobject_cast<CVNMacScroller*>(horizontalScrollBar()); }

void CVNMacScrollView::scrollContentsBy(int dx, int dy) {
    if (auto* document = qobject_cast<CVNMacScrollableView*>(widget())) {
        const QRectF proposed(horizontalScrollBar()->value(), verticalScrollBar()->value(), viewport()->width(),
                              viewport()->height());
        document->adjustScroll(proposed);
    }
    QScrollArea::scrollContentsBy(dx, dy);
}

void CVNMacScrollSliderContentView::mousePressEvent(QMouseEvent* event) {
    if (auto c = m_controller.lock())
        c->mouseDown(event);
    else
        CVNMacUIView::mousePressEvent(event);
}

void CVNMacScrollSliderContentView::mouseMoveEvent(QMouseEvent* event) {
    if (auto c = m_controller.lock())
        c->mouseDragged(event);
    else
        CVNMacUIView::mouseMoveEvent(event);
}

void CVNMacScrollSliderContentView::mouseReleaseEvent(QMouseEvent* event) {
    if (auto c = m_controller.lock())
        c->mouseUp(event);
    else
        CVNMacUIView::mouseReleaseEvent(event);
}

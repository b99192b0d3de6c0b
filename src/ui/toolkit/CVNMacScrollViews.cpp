/*
 * Passes wheel, scroll bar, mouse and key input on to owners that decide what it does. When a
 * scroll bar moves, the scroll view shows its document the proposed rectangle before the content
 * shifts, and the document signals it unless a layout pass came just before. The slider face holds
 * its controller weakly, forwards input while the controller lives and otherwise falls back to the
 * base class. The preferred scroller style is shared by the whole process and decides which style
 * a scroll view accepts.
 */
#include "ui/toolkit/CVNMacScrollViews.h"

#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNAccessibility.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QStyleOptionSlider>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

CVNMacScrollableView::CVNMacScrollableView(QWidget* parent) : CVNMacUIView(parent) {}

void CVNMacScrollableView::wheelEvent(QWheelEvent* event) {
    // Copied because the Qt event lives only for this call, and stored before the signal so that
    // slots read the new values.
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
    // The scroll area moves its child to negative positions: a view at x -120 shows its content
    // from x 120 on.
    return QRectF(QPointF(-pos()), QSizeF(viewport->size()));
}

QRectF CVNMacScrollableView::adjustScroll(const QRectF& proposed) {
    // One layout pass silences one proposal. The flag stays set until the next proposal arrives,
    // and several passes before it count as one.
    if (m_layoutJustRan) {
        m_layoutJustRan = false;
        return proposed;
    }
    const QRectF current = visibleRect();
    // Only the origin is compared, so a proposal that differs just in size sends no signal.
    if (proposed.x() != current.x() || proposed.y() != current.y()) {
        m_newVisibleRect = proposed;
        emit newVisibleRectChanged(proposed);
    }
    return proposed;
}

CVNMacScroller::CVNMacScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    CVNAccessibility::install();
    // Works out the first thickness. Nobody can be connected yet, so owners read scrollerHeight()
    // for the starting value.
    setScrollerStyle(CVNScrollerStyleLegacy);
}

void CVNMacScroller::setScrollerStyle(int style) {
    m_style = style;
    // The parameter hides QWidget::style(), hence this->style(). A non-legacy scroller takes no
    // room, so its thickness is 0.
    const double height = style != CVNScrollerStyleLegacy ? 0.0 : double(this->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    if (height != m_scrollerHeight) {
        m_scrollerHeight = height;
        emit scrollerHeightChanged(height);
    }
}

void CVNMacScroller::mousePressEvent(QMouseEvent* event) {
    // Set before the base class handles the press, so value changes it makes already count as the
    // user's.
    m_userIsScrolling = true;
    emit userIsScrollingChanged(true);
    QScrollBar::mousePressEvent(event);
}

void CVNMacScroller::mouseReleaseEvent(QMouseEvent* event) {
    // The base class goes first here, so changes made during the release still count as the user's
    // scrolling.
    QScrollBar::mouseReleaseEvent(event);
    m_userIsScrolling = false;
    emit userIsScrollingChanged(false);
}

void CVNMacScroller::paintEvent(QPaintEvent*) {
    // Drawn here in a few plain fills: the style's own scroll bar strokes its groove and knob in runs the raster
    // engine hands to Qt's thread pool, which woke a dozen threads at every frame the close view glides.
    QStyleOptionSlider option;
    // The style still decides where the parts lie, which keeps the painted parts in line with
    // where the scroll bar reacts to the mouse.
    initStyleOption(&option);
    const auto part = [&](QStyle::SubControl control) {
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
    };
    QPainter p(this);
    const QPalette& colors = palette();
    p.fillRect(rect(), colors.color(QPalette::Window).darker(108)); // the slot
    p.setRenderHint(QPainter::Antialiasing);
    const bool horizontal = orientation() == Qt::Horizontal;
    // The step buttons' arrows, pointing the way each steps.
    p.setPen(Qt::NoPen);
    p.setBrush(colors.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    for (const auto& [control, towardsEnd] : {std::pair{QStyle::SC_ScrollBarSubLine, false},
                                              std::pair{QStyle::SC_ScrollBarAddLine, true}}) {
        const QRectF button = part(control);
        // Styles without step buttons give empty rectangles.
        if (button.isEmpty())
            continue;
        const QPointF c = button.center();
        const double r = std::min(button.width(), button.height()) * 0.2;
        // The sign turns the arrow round. A 16 x 16 button gives r = 3.2, so the tip lies 3.2 from
        // the centre on one side and the base 3.2 on the other.
        const double tip = towardsEnd ? r : -r;
        const QPolygonF arrow =
            horizontal ? QPolygonF({QPointF(c.x() + tip, c.y()), QPointF(c.x() - tip, c.y() - r),
                                    QPointF(c.x() - tip, c.y() + r)})
                       : QPolygonF({QPointF(c.x(), c.y() + tip), QPointF(c.x() - r, c.y() - tip),
                                    QPointF(c.x() + r, c.y() - tip)});
        p.drawPolygon(arrow);
    }
    // The knob, where there is something to scroll.
    const QRectF knob = part(QStyle::SC_ScrollBarSlider);
    if (maximum() > minimum() && !knob.isEmpty()) {
        p.setPen(QPen(colors.color(QPalette::Mid), 1));
        p.setBrush(colors.color(isSliderDown() ? QPalette::Midlight : QPalette::Button));
        p.drawRoundedRect(knob.adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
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
    // The scroll area takes ownership of the new bar and deletes the one it replaces.
    setHorizontalScrollBar(new CVNMacScroller(Qt::Horizontal, this));
    setVerticalScrollBar(new CVNMacScroller(Qt::Vertical, this));
}

int CVNMacScrollView::preferredScrollerStyle() { return preferredStyle(); }
void CVNMacScrollView::setPreferredScrollerStyle(int style) { preferredStyle() = style; }

void CVNMacScrollView::setScrollerStyle(int style) {
    // Call setPreferredScrollerStyle first, as a differing style is ignored. Changing the
    // preference alone does not restyle existing views.
    if (style != preferredScrollerStyle())
        return;
    m_style = style;
    for (auto* bar : {horizontalScrollBar(), verticalScrollBar()})
        if (auto* scroller = qobject_cast<CVNMacScroller*>(bar))
            scroller->setScrollerStyle(style);
}

CVNMacScroller* CVNMacScrollView::horizontalScroller() const { return qobject_cast<CVNMacScroller*>(horizontalScrollBar()); }

void CVNMacScrollView::scrollContentsBy(int dx, int dy) {
    // The bars already hold the new values while the document still sits at its old position, so
    // adjustScroll can compare the two. This must stay ahead of the base call, which moves the
    // document. Widgets of another class simply scroll.
    if (auto* document = qobject_cast<CVNMacScrollableView*>(widget())) {
        const QRectF proposed(horizontalScrollBar()->value(), verticalScrollBar()->value(), viewport()->width(),
                              viewport()->height());
        document->adjustScroll(proposed);
    }
    QScrollArea::scrollContentsBy(dx, dy);
}

namespace {
// Drawn over the wheel while it has the keyboard focus, in the desktop's highlight colour.
class WheelFocusRing : public QWidget {
public:
    explicit WheelFocusRing(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("wheelFocusRing"));
        // The ring covers the whole face, so mouse events have to pass through it. It must not
        // take the focus either, since the wheel losing focus hides the ring.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2.0));
        p.setBrush(Qt::NoBrush);
        // Inset by half the pen width: on a face 100 wide the outline runs from 1 to 99 and its
        // stroke reaches exactly 0 and 100.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
};
} // namespace

CVNMacScrollSliderContentView::CVNMacScrollSliderContentView(QWidget* parent) : CVNMacUIView(parent) {
    CVNAccessibility::install();
    setFocusPolicy(Qt::StrongFocus);
}

bool CVNMacScrollSliderContentView::isWheelKey(const QKeyEvent& event) {
    // Shift and the keypad flag are allowed; with Ctrl, Alt or Meta the key stays free for
    // shortcuts.
    if (event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))
        return false;
    switch (event.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

bool CVNMacScrollSliderContentView::event(QEvent* event) {
    // Qt asks this before it matches shortcuts. Without a controller, or with the wheel disabled,
    // the question goes on to the base class and a shortcut may take the key.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto controller = m_controller.lock();
        if (controller && controller->wheelEnabled() && isWheelKey(*key)) {
            key->accept(); // the key comes to the wheel, not to the window's shortcut
            return true;
        }
    }
    return CVNMacUIView::event(event);
}

void CVNMacScrollSliderContentView::keyPressEvent(QKeyEvent* event) {
    // The locked pointer keeps the controller alive until the call returns. If it answers false,
    // the base class gets the key.
    const auto controller = m_controller.lock();
    if (controller && isWheelKey(*event) && controller->keyPressed(*event)) {
        event->accept();
        return;
    }
    CVNMacUIView::keyPressEvent(event);
}

// Reads the value from the controller, so call it after the value has changed; without a
// controller it reports 0.
void CVNMacScrollSliderContentView::announceValueChange() {
    if (!QAccessible::isActive())
        return;
    QAccessibleValueChangeEvent change(this, m_controller.lock() ? m_controller.lock()->wheelValue() : 0.0);
    QAccessible::updateAccessibility(&change);
}

void CVNMacScrollSliderContentView::focusInEvent(QFocusEvent* event) {
    CVNMacUIView::focusInEvent(event);
    // Created at the first focus and owned by this view as its child. The geometry is set each
    // time because resizes before that had no ring to adjust, and raise() puts it above children
    // added later.
    if (!m_focusRing)
        m_focusRing = new WheelFocusRing(this);
    m_focusRing->setGeometry(rect());
    m_focusRing->raise();
    m_focusRing->show();
}

void CVNMacScrollSliderContentView::focusOutEvent(QFocusEvent* event) {
    CVNMacUIView::focusOutEvent(event);
    if (m_focusRing)
        m_focusRing->hide();
}

void CVNMacScrollSliderContentView::resizeEvent(QResizeEvent* event) {
    CVNMacUIView::resizeEvent(event);
    if (m_focusRing)
        m_focusRing->setGeometry(rect());
}

void CVNMacScrollSliderContentView::mousePressEvent(QMouseEvent* event) {
    // With a controller the base class does not see the event. The pointer is locked anew for each
    // event, so a drag that outlives the controller continues in the base class.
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

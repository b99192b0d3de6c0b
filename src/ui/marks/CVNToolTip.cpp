/*
 * Shows short value texts in a small floating window near the pointer and removes them on request
 * or after a timeout. Requests are queued through onMain; on the main queue setupWindowForSender
 * builds the window if there is none, doSetString sizes, places and fades it in, and
 * setupCloseTimer restarts the countdown. Closing depends on m_closeWindow: a close request or the
 * expired timer sets it, a show clears it, and doClose acts only if it is still set. m_lock guards
 * that flag and the sender, which can be touched outside the main queue.
 */
#include "ui/marks/CVNToolTip.h"

#include "platform/appkit/Animation.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/marks/CVNToolTipTextField.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace {

QColor defaultBackgroundColor() {
    return QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f);
}
// Read from the application palette on each call, so a window built later takes the palette of
// that moment.
QColor defaultTextColor() {
    return QApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

// Queues the work with a weak reference, so a tip destroyed before its turn is skipped rather than
// kept alive. This needs the tip to be owned by a shared_ptr: otherwise weak_from_this() is empty
// and the work is silently dropped.
void onMain(const std::weak_ptr<CVNToolTip>& weak, std::function<void(CVNToolTip&)> work) {
    platform::DispatchQueue::main()->async([weak, work = std::move(work)] {
        if (const auto tip = weak.lock())
            work(*tip);
    });
}

} // namespace

std::shared_ptr<CVNToolTip> CVNToolTip::sharedToolTip() {
    static const std::shared_ptr<CVNToolTip> tip = std::make_shared<CVNToolTip>();
    return tip;
}

void CVNToolTip::install() {
    CVNValueTipPresenter::setShared(sharedToolTip());
    // The shared tip lives on past the application object: its window and timer go while the application quits.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { sharedToolTip()->tearDown(); });
}

void CVNToolTip::tearDown() {
    // The timer goes first, so it cannot fire a close for a window that is being dropped.
    if (m_closeTimer) {
        m_closeTimer->invalidate();
        m_closeTimer.reset();
    }
    QPointer<QWidget> window;
    {
        std::lock_guard lock(m_lock);
        window = m_window;
        m_window.clear();
        m_textField.clear();
        m_sender.clear();
        m_closeWindow = false;
    }
    // Deleted outside the lock, since m_lock is not recursive and destroying a widget runs other
    // code. The delete is direct because deleteLater would depend on an event loop that is ending.
    delete window.data();
}

CVNToolTip::CVNToolTip() : m_backgroundColor(defaultBackgroundColor()) {}

CVNToolTip::~CVNToolTip() {
    // The shared tip outlives the application object at exit; by then its window and timer are gone with it.
    if (QCoreApplication::instance())
        tearDown();
}

// Without an event the current pointer position is used.
QPointF CVNToolTip::cursorScreenPositionFromEvent(const QMouseEvent* event) {
    return event ? event->globalPosition() : QPointF(QCursor::pos());
}

// Without a view the point is taken as already being in screen coordinates.
QPointF CVNToolTip::cursorScreenPositionFromPoint(const QPointF& point, const QWidget* view) {
    return view ? QPointF(view->mapToGlobal(point)) : point;
}

// ----- showing

void CVNToolTip::setString(const QString& text, const QPointF& screenPoint, QObject* sender) {
    setString(text, screenPoint, true, m_defaultCursorPosition, m_defaultCursorOffset, sender);
}

void CVNToolTip::setString(const QString& text, const QPointF& screenPoint, int32_t cursorPosition,
                           const QPointF& cursorOffset, QObject* sender) {
    setString(text, screenPoint, true, cursorPosition, cursorOffset, sender);
}

void CVNToolTip::setString(const QString& text, const QPointF& screenPoint, bool resetSize, int32_t cursorPosition,
                           const QPointF& cursorOffset, QObject* sender) {
    // The raw pointer and the guard are both captured to tell two cases apart: a raw pointer with
    // an empty guard means the sender has died, while both null means a show without a sender,
    // which is allowed.
    QPointer<QObject> guard(sender);
    onMain(weak_from_this(), [=](CVNToolTip& tip) {
        // A sender that went away before the show runs shows nothing.
        if (sender && !guard)
            return;
        tip.doSetString(text, screenPoint, resetSize, cursorPosition, cursorOffset, guard.data());
    });
}

void CVNToolTip::updateWithString(const QString& text, const QPointF& screenPoint, QObject* sender) {
    QPointer<QObject> guard(sender);
    onMain(weak_from_this(), [=](CVNToolTip& tip) {
        // Checked on the main queue, not in the caller, so shows queued earlier have already taken
        // effect. A null sender never matches here, even if the tip was shown without one.
        if (!tip.isVisible() || !guard || tip.m_sender.data() != guard.data())
            return;
        tip.doSetString(text, screenPoint, false, tip.m_cursorPosition, tip.m_cursorOffset, guard.data());
    });
}

void CVNToolTip::moveForCursorScreenPosition(const QPointF& screenPoint) {
    onMain(weak_from_this(), [screenPoint](CVNToolTip& tip) {
        if (!tip.isVisible())
            return;
        tip.m_window->move(tip.originKeptOnScreen(tip.originFromPointInScreen(screenPoint), screenPoint).toPoint());
        tip.setupCloseTimer();
    });
}

const QObject* CVNToolTip::sender() const {
    std::lock_guard lock(m_lock);
    return m_sender.data();
}

// The const_cast is there because QPointer<QObject> takes a non-const pointer; the sender is not
// modified through it.
void CVNToolTip::setString(const QString& text, const QObject* sender) {
    setString(text, QPointF(QCursor::pos()), const_cast<QObject*>(sender));
}

void CVNToolTip::updateWithString(const QString& text, const QObject* sender) {
    updateWithString(text, QPointF(QCursor::pos()), const_cast<QObject*>(sender));
}

bool CVNToolTip::isVisible() const {
    return m_window && m_window->isVisible();
}

// Makes the sender the current one and ensures that a window exists. An existing window keeps its
// size and close timeout; a new one starts again from the defaults, which ends the effect of an
// earlier closeAfterDelay.
void CVNToolTip::setupWindowForSender(QObject* sender) {
    QPointer<QWidget> window;
    {
        std::lock_guard lock(m_lock);
        window = m_window;
        // Withdraws a close that was requested but has not run yet; doClose then finds the flag
        // cleared and leaves the window alone.
        m_closeWindow = false;
        m_sender = sender;
    }
    if (window)
        return;
    m_cursorPosition = m_defaultCursorPosition;
    m_cursorOffset = m_defaultCursorOffset;
    m_closeTimeout = m_defaultCloseTimeout;
    m_windowContentSize = QSizeF(0, 0);

    auto* created = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                             Qt::WindowDoesNotAcceptFocus);
    created->setObjectName(QStringLiteral("CVNToolTip"));
    created->setAttribute(Qt::WA_ShowWithoutActivating);
    // The tip lies close to the pointer, so mouse events must pass through to the control being
    // dragged.
    created->setAttribute(Qt::WA_TransparentForMouseEvents);
    created->setAutoFillBackground(true);
    QPalette palette = created->palette();
    palette.setColor(QPalette::Window, m_backgroundColor);
    created->setPalette(palette);
    // Starts fully transparent, because doSetString fades in from the current opacity.
    created->setWindowOpacity(0);
    created->resize(100, 20);
    auto* field = new CVNToolTipTextField(created);
    field->setObjectName(QStringLiteral("CVNToolTipTextField"));
    field->setAlignment(Qt::AlignCenter);
    field->setFont(QToolTip::font());
    field->setOutlineColor(m_outlineColor);
    QPalette fieldPalette = field->palette();
    fieldPalette.setColor(QPalette::WindowText, m_textColor.isValid() ? m_textColor : defaultTextColor());
    field->setPalette(fieldPalette);
    auto* layout = new QVBoxLayout(created);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field);
    field->setText(QStringLiteral(" "));
    // doSetString measures with this font, so it has to be the one the field really draws with.
    m_font = field->font();
    std::lock_guard lock(m_lock);
    m_window = created;
    m_textField = field;
}

void CVNToolTip::doSetString(const QString& text, const QPointF& screenPoint, bool resetSize, int32_t cursorPosition,
                             const QPointF& cursorOffset, QObject* sender) {
    setupWindowForSender(sender);
    // Set after setupWindowForSender, which overwrites both with the defaults when it builds a
    // window.
    m_cursorPosition = cursorPosition;
    m_cursorOffset = cursorOffset;
    const QFontMetricsF metrics(m_font);
    m_textSize = metrics.size(0, text.isNull() ? QString() : text);
    const QSizeF wanted(m_textSize.width() + 20, m_textSize.height() + 1);
    // Without a reset the window keeps its size while the text fits, so it does not jitter during
    // a drag. A text 50 wide wants 70 and stays in a window 80 wide; a text 70 wide wants 90 and
    // replaces both dimensions.
    if (resetSize || wanted.width() > m_windowContentSize.width() || wanted.height() > m_windowContentSize.height())
        m_windowContentSize = wanted;
    QRect frame = m_window->geometry();
    // Must follow the size update, because the placement is computed from m_windowContentSize. If
    // either coordinate is kNoPoint the window stays where it is.
    if (screenPoint.x() != kNoPoint && screenPoint.y() != kNoPoint)
        frame.moveTopLeft(originKeptOnScreen(originFromPointInScreen(screenPoint), screenPoint).toPoint());
    frame.setSize(m_windowContentSize.toSize());
    m_window->setGeometry(frame);
    m_textField->setText(text);
    m_window->update();
    if (!m_window->isVisible()) {
        m_window->show();
        m_window->raise();
        // The animation may outlast the window, so its callback holds a QPointer and checks it.
        QPointer<QWidget> window = m_window;
        appkit::AnimationContext::animate(m_window, "windowOpacity", m_window->windowOpacity(), kShownAlpha,
                                          [window](double alpha) {
                                              if (window)
                                                  window->setWindowOpacity(alpha);
                                          });
    }
    setupCloseTimer();
}

QPointF CVNToolTip::originFromPointInScreen(const QPointF& point) const {
    // The placements are those of a y-up screen: work there, then turn the lower-left corner into Qt's top-left.
    const double w = m_windowContentSize.width(), h = m_windowContentSize.height();
    const double px = point.x(), py = -point.y();
    QPointF origin;
    // Each case gives the tip's lower-left corner with y growing upwards; AboveLeft, for example,
    // puts the lower-right corner on the point.
    switch (m_cursorPosition) {
    case AboveLeft:
        origin = {px - w, py};
        break;
    case Above:
        origin = {px - w / 2, py};
        break;
    case AboveRight:
        origin = {px, py};
        break;
    case Right:
        origin = {px, py - h / 2};
        break;
    case BelowRight:
        origin = {px, py - h};
        break;
    case Below:
        origin = {px - w / 2, py - h};
        break;
    case BelowLeft:
        origin = {px - w, py - h};
        break;
    case Left:
        origin = {px - w, py - h / 2};
        break;
    // A value outside the enum ignores the point and places the tip relative to the screen origin.
    default:
        origin = {0, 0};
        break;
    }
    if (m_cursorPosition != Above)
        origin -= m_cursorOffset;
    // Example: point (100, 200), size 60 by 20, AboveLeft, offset (15, -15). The corner (40, -200)
    // becomes (25, -185) after the offset, and the result is (25, 165), so the tip ends 15 left of
    // and 15 above the pointer.
    return {origin.x(), -(origin.y() + h)};
}

QPointF CVNToolTip::originKeptOnScreen(const QPointF& origin, const QPointF& point) const {
    // A point outside all screens falls back to the primary one; with no screen at all the origin
    // is returned unchanged.
    const QScreen* screen = QGuiApplication::screenAt(point.toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return origin;
    const QRectF area = screen->availableGeometry();
    const double w = m_windowContentSize.width(), h = m_windowContentSize.height();
    double x = origin.x(), y = origin.y();
    // Past an edge the tip goes to the other side of the pointer, where it can be read whole, and at worst along
    // the edge itself.
    if (x < area.left() || x + w > area.left() + area.width())
        x = 2 * point.x() - x - w;
    // Mirrors about the pointer and so keeps the gap. The same sum in x: pointer 20, width 60 and
    // origin -55 give 40 + 55 - 60 = 35, which is 15 to the right of the pointer.
    if (y < area.top() || y + h > area.top() + area.height())
        y = 2 * point.y() - y - h;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a tip wider than the area lines up with its left edge.
    x = std::clamp(x, area.left(), std::max(area.left(), area.left() + area.width() - w));
    y = std::clamp(y, area.top(), std::max(area.top(), area.top() + area.height() - h));
    return {x, y};
}

// ----- closing

void CVNToolTip::setupCloseTimer() {
    {
        std::lock_guard lock(m_lock);
        m_closeWindow = false;
    }
    onMain(weak_from_this(), [](CVNToolTip& tip) {
        if (tip.m_closeTimer)
            tip.m_closeTimer->invalidate();
        // A weak reference, so a pending timer does not keep the tip alive.
        const std::weak_ptr<CVNToolTip> weak = tip.weak_from_this();
        // Replaces the timer invalidated above, so repeated updates and moves keep postponing the
        // close.
        tip.m_closeTimer = appkit::RunLoopClock::main().schedule(tip.m_closeTimeout, [weak] {
            if (const auto strong = weak.lock())
                strong->closeTimerExpired();
        });
    });
}

void CVNToolTip::closeTimerExpired() {
    m_closeTimer.reset();
    {
        std::lock_guard lock(m_lock);
        // doClose does nothing unless the flag is set, so the expired timer has to raise it just
        // as a request does.
        m_closeWindow = true;
    }
    doClose();
}

void CVNToolTip::closeAfterDelay(double seconds) {
    if (seconds == 0) {
        requestClose();
        return;
    }
    // Queued before setupCloseTimer queues its own work, so the new timer already uses this delay.
    onMain(weak_from_this(), [seconds](CVNToolTip& tip) { tip.m_closeTimeout = seconds; });
    setupCloseTimer();
}

void CVNToolTip::requestClose() {
    {
        std::lock_guard lock(m_lock);
        m_closeWindow = true;
    }
    onMain(weak_from_this(), [](CVNToolTip& tip) {
        if (tip.m_closeTimer) {
            tip.m_closeTimer->invalidate();
            tip.m_closeTimer.reset();
        }
        tip.doClose();
    });
}

void CVNToolTip::closeNow() {
    onMain(weak_from_this(), [](CVNToolTip& tip) {
        if (!tip.m_window)
            return;
        // Stops a running fade-in first, as its next step would raise the opacity again. The
        // window is kept for the next show to reuse.
        appkit::AnimationContext::cancel(tip.m_window, "windowOpacity");
        tip.m_window->setWindowOpacity(0);
        tip.m_window->hide();
    });
}

void CVNToolTip::doClose() {
    QPointer<QWidget> window;
    {
        std::lock_guard lock(m_lock);
        if (!m_closeWindow)
            return; // a show since the request cancelled it
        // The window is detached before the fade begins, so a show during the fade builds a new
        // window instead of reusing one that is about to be deleted.
        window = m_window;
        m_window.clear();
        m_textField.clear();
        m_closeWindow = false;
        m_sender.clear();
    }
    if (!window)
        return;
    appkit::AnimationContext::runAnimationGroup(
        [window](appkit::AnimationContext& context) {
            context.setDuration(kFadeOutSeconds);
            appkit::AnimationContext::animate(window, "windowOpacity", window->windowOpacity(), 0,
                                              [window](double alpha) {
                                                  if (window)
                                                      window->setWindowOpacity(alpha);
                                              });
        },
        [window] {
            if (window) {
                window->close();
                // Deferred, so the window is not destroyed while the animation's completion is
                // still running.
                window->deleteLater();
            }
        });
}

// ----- settings

void CVNToolTip::setDefaultCloseTimeout(double seconds) {
    // Zero and negative values restore the built-in default. A window that already exists keeps
    // its timeout; the next one built takes the new value.
    m_defaultCloseTimeout = seconds <= 0 ? kDefaultCloseTimeout : seconds;
}

void CVNToolTip::setBackgroundColor(const std::optional<QColor>& color) {
    m_backgroundColor = color.value_or(defaultBackgroundColor());
    if (m_window) {
        QPalette palette = m_window->palette();
        palette.setColor(QPalette::Window, m_backgroundColor);
        m_window->setPalette(palette);
    }
}

void CVNToolTip::setOutlineColor(const std::optional<QColor>& color) {
    m_outlineColor = color;
    if (m_textField)
        m_textField->setOutlineColor(color);
}

void CVNToolTip::setTextColor(const std::optional<QColor>& color) {
    // No colour is stored as an invalid QColor, which means the palette's text colour is looked up
    // when it is applied, here or when the next window is built.
    m_textColor = color.value_or(QColor());
    if (m_textField) {
        QPalette palette = m_textField->palette();
        palette.setColor(QPalette::WindowText, m_textColor.isValid() ? m_textColor : defaultTextColor());
        m_textField->setPalette(palette);
    }
}

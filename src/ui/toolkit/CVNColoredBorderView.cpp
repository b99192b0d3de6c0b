/*
 * Paints the notice panel's nested borders and runs its life on screen: shown, counted down,
 * faded, hidden, then its block run. A positive duration arms one timer; when it fires,
 * doFadeViewAndExecuteBlock fades the view and executeFadeBlock queues the block on the main
 * queue. m_fadeBlock holds the one pending block and a running fade refers to it weakly, so
 * replacing it cancels the old one. Starting and stopping the timer goes through onMainThread, and
 * the timer callback checks m_alive before it touches the view.
 */
#include "ui/toolkit/CVNColoredBorderView.h"

#include "platform/foundation/DispatchQueue.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

CVNColoredBorderView::CVNColoredBorderView(QWidget* parent) : CVNMacGradientView(parent) { commonInitWithFrame(); }

CVNColoredBorderView::~CVNColoredBorderView() {
    *m_alive = false;
    if (m_fadeTimer)
        m_fadeTimer->invalidate();
}

QList<QColor> CVNColoredBorderView::defaultGradientColors() {
    QList<QColor> colors;
    for (double grey : {0.02, 0.06, 0.15, 0.06, 0.02})
        colors.append(QColor::fromRgbF(float(grey), float(grey), float(grey), 0.8f));
    return colors;
}

QColor CVNColoredBorderView::defaultBorderColor() { return QColor(0, 122, 255); }

void CVNColoredBorderView::commonInitWithFrame() {
    if (gradientColors().isEmpty())
        setGradientWithColors(defaultGradientColors());
    setBackgroundColor(Qt::transparent);
    // An invalid border colour and a radius of 0 both count as unset here.
    if (!m_borderColor.isValid())
        m_borderColor = defaultBorderColor();
    if (m_cornerRadius == 0)
        m_cornerRadius = defaultCornerRadius;
    setLayerCornerRadius(m_cornerRadius);
    m_enableShadows = false;
    configureShadows();
    update();
    setAnimateAlphaChanges(true);
    updateShowing();
}

void CVNColoredBorderView::setupAsHelpBubble() { setBorderColor(QColor(255, 204, 0)); }

void CVNColoredBorderView::setGradientWithColors(const QList<QColor>& colors) {
    CVNMacGradientView::setGradientWithColors(colors);
}

void CVNColoredBorderView::setCornerRadius(double radius) {
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius; // the layer keeps the radius set-up gave it
    update();
}

void CVNColoredBorderView::setBorderColor(const QColor& color) {
    if (color == m_borderColor)
        return;
    m_borderColor = color;
    update();
}

void CVNColoredBorderView::setEnableShadows(bool enable) {
    m_enableShadows = enable;
    configureShadows();
}

void CVNColoredBorderView::configureShadows() {
    if (m_enableShadows) {
        m_shadowOffset = QPointF(1, 2);
        m_shadowRadius = 3;
        m_shadowOpacity = 0.5;
    } else {
        m_shadowOffset = QPointF(0, 0);
        m_shadowRadius = 0;
        m_shadowOpacity = 0;
    }
    update();
}

void CVNColoredBorderView::setHideInnerBlackBorder(bool hide) {
    m_hideInnerBlackBorder = hide;
    update();
}

void CVNColoredBorderView::setHideOuterBlackBorder(bool hide) {
    m_hideOuterBlackBorder = hide;
    update();
}

void CVNColoredBorderView::onMainThread(std::function<void()> work) {
    if (platform::isMainThread()) {
        work();
        return;
    }
    // Work from another thread runs later, so its caller can't count on the effect yet. The weak
    // pointer drops the work if the view has gone, which holds as long as widgets are destroyed on
    // the main thread.
    std::weak_ptr<bool> alive = m_alive;
    platform::DispatchQueue::main()->async([alive, work = std::move(work)] {
        if (auto a = alive.lock(); a && *a)
            work();
    });
}

void CVNColoredBorderView::showForDuration(double duration, Block block, bool animated) {
    // Without a positive duration no fade is planned, so a block passed in is not kept and one
    // still pending is dropped.
    if (duration > 0)
        fadeTimerStartWithDuration(duration, block ? std::make_shared<Block>(std::move(block)) : nullptr, animated);
    else
        fadeTimerStop(); // stays until faded explicitly
    if (animated) {
        if (m_sizeHeightToTextLabel)
            layoutSubviews();
        if (!m_showing || isHidden()) {
            // Set before the animation starts, so a fade still running finds it true when it ends
            // and does not hide the view again.
            m_showing = true;
            CVNMacUIView::animateWithDuration(0.2, 0, 0x10002, [this] {
                setHidden(false);
                CVNMacUIView::setAlpha(1.0);
            }, {});
        }
    } else {
        if (m_sizeHeightToTextLabel)
            layoutSubviews();
        setAlpha(1.0);
    }
}

void CVNColoredBorderView::fadeTimerStartWithDuration(double duration, BlockPtr block, bool animated) {
    onMainThread([this, duration, block = std::move(block), animated] {
        if (m_fadeTimer)
            m_fadeTimer->invalidate();
        // Letting go of the old block also ends a running fade's weak hold on it. extendDuration
        // passes the same pointer, so its block survives.
        m_fadeBlock = block;
        m_willFade = true;
        m_fadeIsAnimated = animated;
        std::weak_ptr<bool> alive = m_alive;
        m_fadeTimer = appkit::RunLoopClock::main().schedule(duration, [this, alive] {
            if (auto a = alive.lock(); a && *a)
                fadeTimerExpired();
        });
    });
}

void CVNColoredBorderView::fadeTimerStop() {
    onMainThread([this] {
        if (m_fadeTimer) {
            m_fadeTimer->invalidate();
            m_fadeTimer.reset();
        }
        m_willFade = false;
        m_fadeBlock.reset();
    });
}

void CVNColoredBorderView::fadeTimerExpired() {
    m_fadeTimer.reset();
    m_willFade = false;
    doFadeViewAndExecuteBlock();
}

void CVNColoredBorderView::extendDuration(double seconds) {
    // Counts from now instead of adding to the time left: with 2 seconds to go, 5 means a fade in
    // 5 seconds, not 7. The block and the animated flag carry over.
    fadeTimerStartWithDuration(seconds, m_fadeBlock, m_fadeIsAnimated);
}

double CVNColoredBorderView::durationRemaining() const {
    if (!m_fadeTimer || !m_fadeTimer->isValid())
        return -1;
    const double remaining = m_fadeTimer->fireDate() - appkit::RunLoopClock::main().now();
    return remaining > 0 ? remaining : -1;
}

void CVNColoredBorderView::fadeViewAfterDuration(double duration, Block block, bool animated) {
    BlockPtr ptr = block ? std::make_shared<Block>(std::move(block)) : nullptr;
    if (duration > 0) {
        fadeTimerStartWithDuration(duration, std::move(ptr), animated);
        return;
    }
    // Stopping comes first because it clears m_fadeBlock; after the next line it would throw away
    // the new block. It takes effect at once only on the main thread.
    fadeTimerStop();
    m_fadeBlock = std::move(ptr);
    m_fadeIsAnimated = animated;
    doFadeViewAndExecuteBlock();
}

void CVNColoredBorderView::doFadeViewAndExecuteBlock() {
    // Remembered weakly: a block replaced or cleared in the meantime does not run.
    std::weak_ptr<Block> remembered = m_fadeBlock;
    if (!m_fadeIsAnimated) {
        setAlpha(0);
        executeFadeBlock(remembered.lock());
        return;
    }
    if (m_showing) {
        // Marked as gone when the fade starts, so a second call during it skips the animation and
        // queues its block straight away.
        m_showing = false;
        std::weak_ptr<bool> alive = m_alive;
        // The base setAlpha is used because the override would hide the view as soon as the alpha
        // is set to 0, before the fade could be seen.
        CVNMacUIView::animateWithDuration(0.2, 0, 0x20002, [this] { CVNMacUIView::setAlpha(0.0); },
                                          [this, alive, remembered](bool finished) {
                                              if (auto a = alive.lock(); !a || !*a)
                                                  return;
                                              // A fade cut short neither hides the view nor runs
                                              // the block, which stays pending.
                                              if (!finished || m_showing)
                                                  return; // shown again meanwhile
                                              setHidden(true);
                                              if (auto block = remembered.lock())
                                                  executeFadeBlock(block);
                                          });
        return;
    }
    if (auto block = remembered.lock())
        executeFadeBlock(block);
}

void CVNColoredBorderView::executeFadeBlock(const BlockPtr& block) {
    // Only the block still pending may run, and it is cleared before it is queued, so it runs at
    // most once. The queue gets its own copy, which runs even if the view is deleted first.
    if (!block || m_fadeBlock != block)
        return;
    Block copy = *block;
    m_fadeBlock.reset();
    platform::DispatchQueue::main()->async(std::move(copy));
}

void CVNColoredBorderView::setAlpha(double alpha) {
    CVNMacUIView::setAlpha(alpha);
    // Only an exact 0 hides the view. updateShowing comes last because it reads the new alpha
    // back.
    setHidden(alpha == 0);
    updateShowing();
}

void CVNColoredBorderView::setEnableTapToFade(bool enable) {
    if (enable == m_enableTapToFade)
        return;
    m_enableTapToFade = enable;
    if (!enable)
        m_mouseDownReceived = false;
}

void CVNColoredBorderView::mousePressEvent(QMouseEvent* event) {
    if (m_enableTapToFade)
        m_mouseDownReceived = true;
    event->accept(); // not passed on either way
}

void CVNColoredBorderView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_mouseDownReceived) {
        // fadeView passes no block, so a click drops the pending one instead of running it.
        fadeView();
        m_mouseDownReceived = false;
    }
    event->accept();
}

QPainterPath CVNColoredBorderView::roundedRectPath(const QRectF& r, double radius, double o) {
    // Only the origin is rounded down; the size stays. With an offset of 0.5, 100 by 40 at (0, 0)
    // becomes 99 by 39 at (0.5, 0.5). A negative radius, as r - 2 can give for small corners, is
    // raised to 0.
    const QRectF rect(std::floor(r.x()), std::floor(r.y()), r.width(), r.height());
    const QRectF inner = rect.adjusted(o, o, -o, -o);
    QPainterPath path;
    path.addRoundedRect(inner, std::max(0.0, radius), std::max(0.0, radius));
    return path;
}

void CVNColoredBorderView::drawRect(QPainter& painter, const QRectF&) {
    // The lines nest one pixel apart: outer black at 0.5, colour at 1.5, inner black at 2.5, with
    // radii 10, 9 and 8 by default so that the curves stay parallel.
    const double r = m_cornerRadius;
    const QRectF bounds(rect());
    painter.save();
    painter.setBrush(Qt::NoBrush);
    if (!m_hideOuterBlackBorder) {
        painter.setPen(QPen(Qt::black, 1));
        painter.drawPath(roundedRectPath(bounds, r, 0.5));
    }
    if (!m_hideInnerBlackBorder) {
        painter.setPen(QPen(Qt::black, 1));
        painter.drawPath(roundedRectPath(bounds.adjusted(2, 2, -2, -2), r - 2, 0.5));
    }
    painter.setPen(QPen(m_borderColor, 1));
    painter.drawPath(roundedRectPath(bounds.adjusted(1, 1, -1, -1), r - 1, 0.5));
    painter.restore();
}

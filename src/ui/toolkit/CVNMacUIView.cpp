/*
 * Gives widgets a place in a responder chain and a layer-like look: background, opacity, animated
 * frame and content mode. The base class links a view controller in behind the view. In
 * CVNMacUIView, setFrame and setAlpha either apply at once or hand AnimationContext a step
 * function, under the keys "frame" and "alpha". animateWithDuration opens a group in which
 * setFrame animates without being asked. Painting runs drawLayer first, then the subclass's
 * drawRect.
 */
#include "ui/toolkit/CVNMacUIView.h"

#include "platform/appkit/Animation.h"
#include "platform/appkit/RunLoopClock.h"

#include <QGraphicsOpacityEffect>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

using appkit::AnimationContext;

CVNResponderVCView::CVNResponderVCView(QWidget* parent) : QWidget(parent) {
    attachToWidget(this);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CVNResponderVCView::~CVNResponderVCView() = default;

void CVNResponderVCView::setViewController(const std::shared_ptr<appkit::ViewController>& controller) {
    // The controller is remembered but the chain is left alone.
    if (!needsToAddToResponderChain()) {
        m_viewController = controller;
        return;
    }
    if (auto old = m_viewController.lock()) {
        // Takes the old controller out before linking the new one: view, A, window becomes view,
        // window and then view, B, window. The calls name Responder:: because this class's own
        // setNextResponder would pass the link on to the controller.
        Responder::setNextResponder(old->explicitNextResponder());
        old->setNextResponder(nullptr);
    }
    m_viewController = controller;
    if (controller) {
        controller->setNextResponder(explicitNextResponder());
        Responder::setNextResponder(controller.get());
    }
}

// With a controller linked in, the view's next responder must stay the controller, so the new one
// is attached behind it.
void CVNResponderVCView::setNextResponder(appkit::Responder* responder) {
    auto controller = m_viewController.lock();
    if (needsToAddToResponderChain() && controller)
        controller->setNextResponder(responder);
    else
        Responder::setNextResponder(responder);
}

CVNMacUIView::CVNMacUIView(QWidget* parent) : CVNResponderVCView(parent) { cvnMacUiViewCommonInit(); }

CVNMacUIView::~CVNMacUIView() {
    // The animation steps capture this, so they must be stopped before the view goes. An animation
    // under a new key needs its own cancel here.
    AnimationContext::cancel(this, "alpha");
    AnimationContext::cancel(this, "frame");
}

void CVNMacUIView::cvnMacUiViewCommonInit() {
    setProperty("wantsLayer", true);
    m_contentMode = CVNPlacementScaleAxesIndependently;
}

void CVNMacUIView::setCanBeFirstResponder(bool can) {
    m_canBeFirstResponder = can;
    setFocusPolicy(can ? Qt::StrongFocus : Qt::NoFocus);
}

void CVNMacUIView::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    update();
}

void CVNMacUIView::setContentMode(int64_t mode) {
    m_contentMode = mode;
    update();
}

void CVNMacUIView::setContentMode(int64_t mode, bool) { setContentMode(mode); } // placements do not tween

QPointF CVNMacUIView::center() const {
    const QRect f = geometry();
    // Halves are kept: a frame at (10, 20) sized 5 x 4 has its centre at (12.5, 22). setFrame
    // rounds to whole pixels, so a centre that was set can read back slightly different.
    return QPointF(f.x() + f.width() / 2.0, f.y() + f.height() / 2.0);
}

void CVNMacUIView::setCenter(const QPointF& center) { setCenter(center, false); }
void CVNMacUIView::setCenter(const QPointF& center, bool animated) {
    setFrameFromCenter(center, QRectF(geometry()), animated);
}

void CVNMacUIView::setFrameFromCenter(const QPointF& center, const QRectF& bounds, bool animated) {
    const QRectF frame(center.x() - bounds.width() / 2.0, center.y() - bounds.height() / 2.0, bounds.width(),
                       bounds.height());
    setFrame(frame, animated);
}

void CVNMacUIView::setFrame(const QRectF& frame, bool animated) {
    const QRect target = frame.toRect();
    // Inside an animateWithDuration block this is true, so the frame animates even when animated
    // is false.
    const bool implicit = AnimationContext::current() && AnimationContext::current()->allowsImplicitAnimation();
    if (!(animated || implicit)) {
        // A running animation would otherwise overwrite the new geometry at its next step.
        AnimationContext::cancel(this, "frame");
        setGeometry(target);
        return;
    }
    const QRectF from(geometry());
    // The step runs from 0 to 1 and blends from the geometry at the time of the call: from x 0 to
    // 100, p 0.25 gives 25. Until it ends, geometry() and center() report the values in between.
    AnimationContext::animate(this, "frame", 0.0, 1.0, [this, from, frame](double p) {
        const QRectF r(from.x() + (frame.x() - from.x()) * p, from.y() + (frame.y() - from.y()) * p,
                       from.width() + (frame.width() - from.width()) * p,
                       from.height() + (frame.height() - from.height()) * p);
        setGeometry(r.toRect());
    });
}

void CVNMacUIView::setAlpha(double alpha) { setAlpha(alpha, m_animateAlphaChanges); }

// m_alpha takes the target at once while m_presentedAlpha follows on screen. A new fade starts
// from the presented value, so interrupting one does not jump. Unlike setFrame, this does not look
// at the implicit animation setting.
void CVNMacUIView::setAlpha(double alpha, bool animated) {
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    if (!animated) {
        AnimationContext::cancel(this, "alpha");
        presentAlpha(m_alpha);
        return;
    }
    AnimationContext::animate(this, "alpha", m_presentedAlpha, m_alpha, [this](double a) { presentAlpha(a); });
}

void CVNMacUIView::presentAlpha(double alpha) {
    m_presentedAlpha = std::clamp(alpha, 0.0, 1.0);
    if (m_presentedAlpha >= 1.0) {
        // At full opacity the effect is removed, and Qt deletes it, so the view is no longer drawn
        // through an offscreen copy. The widget has one effect slot and the alpha claims it:
        // another kind of effect set on the view is deleted here or replaced below.
        if (graphicsEffect())
            setGraphicsEffect(nullptr);
    } else {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(m_presentedAlpha);
    }
    update();
}

void CVNMacUIView::animateWithDuration(double duration, double delay, uint64_t options,
                                       std::function<void()> animations, std::function<void(bool)> completion) {
    if (delay > 0) {
        // Whole nanoseconds, as the dispatch time is given.
        const double wait = std::trunc(delay * 1e9) / 1e9;
        // Nothing ties the wait to a view, so whatever the blocks capture must still be valid when
        // it ends. The second call passes delay 0 and goes straight to the group.
        appkit::RunLoopClock::main().after(wait, [duration, options, animations, completion] {
            animateWithDuration(duration, 0, options, animations, completion);
        });
        return;
    }
    std::function<void()> done;
    if (completion)
        done = [completion] { completion(true); };
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(duration);
            context.setAllowsImplicitAnimation(true);
            // Ease-in wins if both bits are set; with neither, the context keeps its own timing
            // function.
            if (options & CVNViewAnimationOptionCurveEaseIn)
                context.setTimingFunction(appkit::TimingFunction::EaseIn);
            else if (options & CVNViewAnimationOptionCurveEaseOut)
                context.setTimingFunction(appkit::TimingFunction::EaseOut);
            if (animations)
                animations();
        },
        std::move(done));
}

void CVNMacUIView::animateWithDuration(double duration, std::function<void()> animations,
                                       std::function<void(bool)> completion) {
    animateWithDuration(duration, 0, 0, std::move(animations), std::move(completion));
}

void CVNMacUIView::animateWithDuration(double duration, std::function<void()> animations) {
    animateWithDuration(duration, 0, 0, std::move(animations), {});
}

void CVNMacUIView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Both calls share one painter, so a pen, clip or transform left set by drawLayer carries over
    // into drawRect.
    drawLayer(painter);
    drawRect(painter, QRectF(event->rect()));
}

void CVNMacUIView::setBackgroundColorForPalette(std::function<QColor(const QPalette&)> color) {
    m_backgroundColorForPalette = std::move(color);
    // Evaluated at once so that backgroundColor() and isOpaque() are right before the first paint.
    // Passing an empty function stops the following and leaves the last colour in place.
    if (m_backgroundColorForPalette)
        m_backgroundColor = m_backgroundColorForPalette(palette());
    update();
}

void CVNMacUIView::drawLayer(QPainter& painter) {
    if (m_backgroundColorForPalette)
        m_backgroundColor = m_backgroundColorForPalette(palette());
    if (m_backgroundColor.isValid() && m_backgroundColor.alpha() > 0)
        painter.fillRect(rect(), m_backgroundColor);
}

void CVNMacUIView::drawRect(QPainter&, const QRectF&) {}

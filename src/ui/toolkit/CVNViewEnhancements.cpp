#include "ui/toolkit/CVNViewEnhancements.h"

#include <QEvent>
#include <QPixmap>
#include <QPointer>
#include <functional>

using appkit::AnimationContext;

namespace CVNViewEnhancements {

namespace {

// Keeps the receiver's filling subviews at its edges as it resizes.
class EdgePinner : public QObject {
public:
    enum class Pin { Fill, Left };
    EdgePinner(QWidget* receiver, QWidget* subview, Pin pin) : QObject(subview), m_receiver(receiver), m_pin(pin) {
        receiver->installEventFilter(this);
        apply();
    }
    void apply() {
        auto* subview = static_cast<QWidget*>(parent());
        if (!m_receiver || subview->parentWidget() != m_receiver)
            return;
        if (m_pin == Pin::Fill)
            subview->setGeometry(m_receiver->rect());
        else
            subview->setGeometry(0, 0, subview->width(), m_receiver->height());
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_receiver && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            apply();
        return false;
    }

private:
    QPointer<QWidget> m_receiver;
    Pin m_pin;
};

void pin(QWidget* receiver, QWidget* subview, EdgePinner::Pin how, Ordering ordering) {
    if (!receiver || !subview)
        return;
    // The pinner has no meta-object of its own, so a typed child search would match every child (the view's
    // layout among them): pick the pinners out by their C++ type.
    const QObjectList children = subview->children();
    for (QObject* child : children)
        if (auto* old = dynamic_cast<EdgePinner*>(child))
            delete old;
    subview->setParent(receiver);
    if (ordering == Ordering::Above)
        subview->raise();
    else
        subview->lower();
    new EdgePinner(receiver, subview, how);
    subview->show();
}

} // namespace

void addAutoLayoutSubview(QWidget* receiver, QWidget* subview, Ordering ordering) {
    pin(receiver, subview, EdgePinner::Pin::Fill, ordering);
}

void addAutoLayoutSubviewPinnedToLeft(QWidget* receiver, QWidget* subview) {
    pin(receiver, subview, EdgePinner::Pin::Left, Ordering::Above);
}

namespace {
// One 0.2-second frame animation of the view; each step gets the progress from 0 to 1.
void animateFrame(QWidget* view, std::function<void(QWidget&, double)> step) {
    QPointer<QWidget> guard(view);
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(0.2);
        context.setAllowsImplicitAnimation(true);
        AnimationContext::animate(view, "frame", 0.0, 1.0, [guard, step](double p) {
            if (guard)
                step(*guard, p);
        });
    });
}

void animateGeometry(QWidget* view, const QRect& target) {
    const QRect from = view->geometry();
    animateFrame(view, [from, target](QWidget& w, double p) {
        w.setGeometry(int(std::lround(from.x() + (target.x() - from.x()) * p)),
                      int(std::lround(from.y() + (target.y() - from.y()) * p)),
                      int(std::lround(from.width() + (target.width() - from.width()) * p)),
                      int(std::lround(from.height() + (target.height() - from.height()) * p)));
    });
}
} // namespace

void animateViewToHeight(QWidget* view, double height) {
    if (!view)
        return;
    const int h = int(std::lround(float(height)));
    const int from = view->height();
    // The height is a constraint the layout must keep, during the animation and after it: each step fixes it.
    animateFrame(view, [from, h](QWidget& w, double p) { w.setFixedHeight(int(std::lround(from + (h - from) * p))); });
}

void animateViewBottomSuperViewDistance(QWidget* view, double distance) {
    if (!view || !view->parentWidget())
        return;
    QRect target = view->geometry();
    target.moveBottom(view->parentWidget()->height() - 1 - int(std::lround(distance)));
    animateGeometry(view, target);
}

QPointF convertTranslationFromView(const QWidget* receiver, const QPointF& translation, const QWidget* view) {
    if (!receiver || !view)
        return translation;
    const QPointF a = receiver->mapFromGlobal(view->mapToGlobal(translation));
    const QPointF zero = receiver->mapFromGlobal(view->mapToGlobal(QPointF(0, 0)));
    return a - zero;
}

QPointF convertTranslationToView(const QWidget* receiver, const QPointF& translation, const QWidget* view) {
    if (!receiver || !view)
        return translation;
    const QPointF a = view->mapFromGlobal(receiver->mapToGlobal(translation));
    const QPointF zero = view->mapFromGlobal(receiver->mapToGlobal(QPointF(0, 0)));
    return a - zero;
}

QRectF convertRectFromLayer(const QWidget* receiver, const QRectF& rect, const QWidget* layerView) {
    if (!receiver)
        return {};
    if (!layerView)
        return QRectF(0, 0, 0, 0);
    const QPointF origin = receiver->mapFromGlobal(layerView->mapToGlobal(rect.topLeft()));
    return QRectF(origin, rect.size());
}

void bringSubviewToFront(QWidget* receiver, QWidget* subview) {
    if (!receiver || !subview)
        return;
    if (subview->parentWidget() != receiver) {
        const bool visible = !subview->isHidden();
        subview->setParent(receiver);
        subview->setVisible(visible);
    }
    subview->raise();
}

void sendSubviewToBack(QWidget* receiver, QWidget* subview) {
    if (!receiver || !subview)
        return;
    if (subview->parentWidget() != receiver) {
        const bool visible = !subview->isHidden();
        subview->setParent(receiver);
        subview->setVisible(visible);
    }
    subview->lower();
}

bool hasLayer(const QWidget* view) { return view && view->property("wantsLayer").toBool(); }

void transitionWithType(appkit::TransitionType type, QWidget* from, QWidget* to, appkit::TransitionSubtype direction,
                        double duration) {
    QPixmap outgoing;
    if (from && to && from->geometry() == to->geometry() && from->parentWidget() == to->parentWidget() &&
        !from->size().isEmpty())
        outgoing = from->grab();
    if (to)
        to->show();
    if (from)
        appkit::addTransition(from, type, direction, duration, false);
    if (to)
        appkit::addTransition(to, type, direction, duration, true, outgoing);
    if (from)
        from->hide();
}

void transitionWithType(appkit::TransitionType type, QWidget* from, QWidget* to, appkit::TransitionSubtype direction,
                        double duration, std::function<void()> completion) {
    if (!hasLayer(from) || !hasLayer(to)) {
        if (to)
            to->show();
        if (from)
            from->hide();
        if (completion)
            completion();
        return;
    }
    QPointer<QWidget> incoming(to);
    appkit::LayerTransaction::begin();
    appkit::LayerTransaction::setCompletionBlock([incoming, completion] {
        // The transition's layer goes and the view stays shown. It is never hidden and shown again for that: the
        // hide would take the keyboard focus from inside it, and close an editor opened while the view came in. A
        // later switch may have taken the view away meanwhile (hidden, out of its container), and a parentless
        // widget that is shown becomes a window.
        if (incoming && incoming->parentWidget() && !incoming->isHidden())
            appkit::endTransition(incoming);
        if (completion)
            completion();
    });
    transitionWithType(type, from, to, direction, duration);
    appkit::LayerTransaction::commit();
}

} // namespace CVNViewEnhancements

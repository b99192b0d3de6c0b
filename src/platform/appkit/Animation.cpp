/*
 * Moves plain numbers over time on the main run loop clock and builds view transitions on that.
 * Each animated value becomes a tween in one shared list, and a frame timer hands its setter an
 * eased value until the tween's duration has passed. A stack of contexts gives duration and timing
 * to animations started while a group's changes run; a stack of transactions collects the longest
 * duration for one completion. A transition is an overlay child painting grabbed pixmaps, its
 * progress driven by a tween. The list and stacks are statics without locks, so use them from one
 * thread.
 */
#include "platform/appkit/Animation.h"

#include "platform/appkit/RunLoopClock.h"

#include <QEasingCurve>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace appkit {

// Progress outside 0 to 1 is clamped, so a late frame cannot overshoot. At t = 0.5, EaseIn gives
// 0.25 and EaseOut 0.75; at t = 0.25, Default and EaseInEaseOut both give 0.125.
double applyTiming(TimingFunction timing, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (timing) {
    case TimingFunction::Linear:
        return t;
    case TimingFunction::EaseIn:
        return QEasingCurve(QEasingCurve::InQuad).valueForProgress(t);
    case TimingFunction::EaseOut:
        return QEasingCurve(QEasingCurve::OutQuad).valueForProgress(t);
    case TimingFunction::Default:
    case TimingFunction::EaseInEaseOut:
        return QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
    }
    return t;
}

namespace {

struct Tween {
    QPointer<QObject> target;
    // Only compared, never dereferenced: it still identifies the tween after the guarded target
    // has become null.
    const QObject* targetId;
    QByteArray key;
    double from, to, start, duration;
    TimingFunction timing;
    std::function<void(double)> set;
};

struct Animator {
    std::vector<std::shared_ptr<Tween>> tweens;
    RunLoopTimerPtr frameTimer;

    void tick() {
        // Cleared first, so that scheduleFrame below, or a setter starting an animation, can ask
        // for the next frame.
        frameTimer.reset();
        const double now = RunLoopClock::main().now();
        auto running = tweens; // setters may start or cancel animations
        for (const auto& t : running) {
            // A setter earlier in this pass may have cancelled or replaced this one; the copy
            // still holds it.
            if (std::find(tweens.begin(), tweens.end(), t) == tweens.end())
                continue;
            if (!t->target) {
                std::erase(tweens, t);
                continue;
            }
            // Progress comes from the clock, not from counting frames, so a delayed frame catches
            // up. With start 10.0, duration 0.25 and now 10.1 it is 0.4; EaseInEaseOut makes that
            // 0.32, so a move from 100 to 200 sets 132.
            const double progress = t->duration <= 0 ? 1.0 : (now - t->start) / t->duration;
            // The tolerance absorbs rounding. The tween leaves the list before its last call, so
            // isAnimating no longer counts it inside the setter, which gets exactly `to`.
            if (progress >= 1.0 - 1e-9) {
                std::erase(tweens, t);
                t->set(t->to);
            } else {
                t->set(t->from + (t->to - t->from) * applyTiming(t->timing, progress));
            }
        }
        scheduleFrame();
    }
    void scheduleFrame() {
        // A frame waiting on a clock that is no longer the main one (a test's virtual clock replaced) never comes.
        if (frameTimer && !frameTimer->isScheduledOn(RunLoopClock::main()))
            frameTimer.reset();
        if (!tweens.empty() && !frameTimer)
            frameTimer = RunLoopClock::main().schedule(AnimationContext::kFrameInterval, [this] { tick(); });
    }
};

Animator& animator() {
    static Animator* a = new Animator;
    return *a;
}

std::vector<AnimationContext*>& contextStack() {
    static std::vector<AnimationContext*> stack;
    return stack;
}

struct Transaction {
    double duration = 0;
    std::function<void()> completion;
};
std::vector<Transaction>& transactions() {
    static std::vector<Transaction> stack;
    return stack;
}

} // namespace

void AnimationContext::runAnimationGroup(const std::function<void(AnimationContext& context)>& changes,
                                         std::function<void()> completion) {
    // Starts from the defaults, not from an enclosing group's values. It lives on this stack
    // frame, so `changes` must not keep the reference.
    AnimationContext context;
    contextStack().push_back(&context);
    if (changes)
        changes(context);
    contextStack().pop_back();
    // Read after `changes`, so a duration set there counts. The completion waits on the clock
    // alone and runs even when the group's animations were cancelled.
    LayerTransaction::addDuration(context.m_duration);
    if (completion)
        RunLoopClock::main().after(context.m_duration, std::move(completion));
}

AnimationContext* AnimationContext::current() { return contextStack().empty() ? nullptr : contextStack().back(); }

void AnimationContext::animate(QObject* target, const QByteArray& key, double from, double to,
                               std::function<void(double)> set) {
    cancel(target, key);
    AnimationContext* context = current();
    // Taken at the moment of the call: setDuration and setTimingFunction affect only animations
    // started after them.
    const double duration = context ? context->duration() : kDefaultDuration;
    const TimingFunction timing = context ? context->timingFunction() : TimingFunction::Default;
    if (duration <= 0 || !target) {
        if (set)
            set(to);
        return;
    }
    auto& a = animator();
    a.tweens.push_back(std::make_shared<Tween>(
        Tween{target, target, key, from, to, RunLoopClock::main().now(), duration, timing, std::move(set)}));
    a.scheduleFrame();
}

void AnimationContext::cancel(QObject* target, const QByteArray& key) {
    std::erase_if(animator().tweens,
                  [target, &key](const std::shared_ptr<Tween>& t) { return t->targetId == target && t->key == key; });
}

bool AnimationContext::isAnimating(const QObject* target, const QByteArray& key) {
    const auto& tweens = animator().tweens;
    return std::any_of(tweens.begin(), tweens.end(),
                       [target, &key](const auto& t) { return t->targetId == target && t->key == key; });
}

void LayerTransaction::begin() { transactions().push_back({}); }

void LayerTransaction::setCompletionBlock(std::function<void()> completion) {
    if (!transactions().empty())
        transactions().back().completion = std::move(completion);
}

void LayerTransaction::addDuration(double seconds) {
    if (!transactions().empty())
        transactions().back().duration = std::max(transactions().back().duration, seconds);
}

void LayerTransaction::commit() {
    if (transactions().empty())
        return;
    Transaction t = std::move(transactions().back());
    // Popped before addDuration, which would otherwise add to this transaction rather than the
    // enclosing one. An inner 0.4 s inside an outer 0.25 s makes the outer completion wait 0.4 s
    // from its own commit.
    transactions().pop_back();
    addDuration(t.duration); // an enclosing transaction waits for this one too
    if (t.completion)
        RunLoopClock::main().after(t.duration, std::move(t.completion));
}

namespace {

// Paints a snapshot of a view moving, revealed, pushed or faded while the transition runs.
class TransitionOverlay : public QWidget {
public:
    TransitionOverlay(QWidget* view, TransitionType type, TransitionSubtype subtype, bool incoming)
        : QWidget(view), m_type(type), m_subtype(subtype), m_incoming(incoming) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // endTransition and hasRunningTransition find the overlay by this name, so all three must
        // agree.
        setObjectName(QStringLiteral("cvnTransitionOverlay"));
        setGeometry(view->rect());
    }
    void setProgress(double p) {
        m_progress = p;
        update();
    }
    void setSnapshot(const QPixmap& pixmap) { m_snapshot = pixmap; }
    void setOutgoing(const QPixmap& pixmap) { m_outgoing = pixmap; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!m_outgoing.isNull()) {
            // The outgoing content first, drawn opaque over the incoming view's own.
            p.fillRect(rect(), palette().color(QPalette::Window));
            paintLayer(p, m_outgoing, false);
        }
        if (!m_snapshot.isNull())
            paintLayer(p, m_snapshot, m_incoming);
    }

private:
    void paintLayer(QPainter& p, const QPixmap& pixmap, bool incoming) {
        const double shown = incoming ? m_progress : 1.0 - m_progress;
        if (m_type == TransitionType::Fade) {
            p.save();
            // The outgoing pixmap stays opaque beneath the incoming one; fading both would let the
            // background show through midway.
            p.setOpacity(incoming ? shown : 1.0);
            p.drawPixmap(0, 0, pixmap);
            p.restore();
            return;
        }
        // Move in and push slide the incoming view in; reveal and push slide the outgoing one out.
        const bool slides = incoming ? m_type != TransitionType::Reveal : m_type != TransitionType::MoveIn;
        QPoint offset;
        if (slides) {
            // A push FromLeft on a view 400 wide at progress 0.25: the incoming pixmap is 0.75
            // away, at x = -300, and the outgoing one 0.25 away, at x = 100, so their edges meet.
            const double away = 1.0 - shown;
            const int dx = int(width() * away), dy = int(height() * away);
            switch (m_subtype) {
            case TransitionSubtype::FromLeft:
                offset = QPoint(incoming ? -dx : dx, 0);
                break;
            case TransitionSubtype::FromRight:
                offset = QPoint(incoming ? dx : -dx, 0);
                break;
            case TransitionSubtype::FromTop:
                offset = QPoint(0, incoming ? -dy : dy);
                break;
            case TransitionSubtype::FromBottom:
                offset = QPoint(0, incoming ? dy : -dy);
                break;
            }
        }
        p.drawPixmap(offset, pixmap);
    }

    TransitionType m_type;
    TransitionSubtype m_subtype;
    bool m_incoming;
    double m_progress = 0;
    QPixmap m_snapshot;
    QPixmap m_outgoing;
};

} // namespace

void addTransition(QWidget* view, TransitionType type, TransitionSubtype subtype, double duration, bool incoming,
                   const QPixmap& outgoing) {
    if (!view)
        return;
    // An older overlay would otherwise be grabbed into the new snapshot.
    endTransition(view);
    auto* overlay = new TransitionOverlay(view, type, subtype, incoming);
    if (!view->size().isEmpty())
        overlay->setSnapshot(view->grab());
    overlay->setOutgoing(outgoing);
    overlay->raise();
    overlay->show();
    // endTransition can delete the overlay before the group's time is up, so the setter and the
    // completion go through this guard; deleting null then does nothing.
    QPointer<TransitionOverlay> guard(overlay);
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(duration);
            context.setTimingFunction(TimingFunction::EaseInEaseOut);
            AnimationContext::animate(overlay, "transition", 0.0, 1.0, [guard](double p) {
                if (guard)
                    guard->setProgress(p);
            });
        },
        [guard] {
            delete guard.data();
        });
}

void endTransition(QWidget* view) {
    if (!view)
        return;
    // Direct children only, so transitions on nested views keep running. The overlay's tween is
    // dropped on the next frame, when its target reads null.
    for (auto* overlay :
         view->findChildren<QWidget*>(QStringLiteral("cvnTransitionOverlay"), Qt::FindDirectChildrenOnly))
        delete overlay;
}

bool hasRunningTransition(const QWidget* view) {
    return view && !view->findChildren<QWidget*>(QStringLiteral("cvnTransitionOverlay"), Qt::FindDirectChildrenOnly)
                         .isEmpty();
}

} // namespace appkit

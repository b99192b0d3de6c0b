#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QObject;

class QWidget;

namespace appkit {

enum class TimingFunction { Default, Linear, EaseIn, EaseOut, EaseInEaseOut };
double applyTiming(TimingFunction timing, double t);

// A group of animated changes: values set through `animate` while the group's changes run move to their targets
// over the group's duration on the main clock; the completion runs once the duration has passed.
class AnimationContext {
public:
    static void runAnimationGroup(const std::function<void(AnimationContext& context)>& changes,
                                  std::function<void()> completion = {});
    // The innermost group whose changes are running, or null.
    static AnimationContext* current();

    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    TimingFunction timingFunction() const { return m_timing; }
    void setTimingFunction(TimingFunction timing) { m_timing = timing; }
    bool allowsImplicitAnimation() const { return m_allowsImplicitAnimation; }
    void setAllowsImplicitAnimation(bool allow) { m_allowsImplicitAnimation = allow; }

    // Moves a value from `from` to `to`: over the current group's duration inside a group (0.25 s outside one),
    // calling `set` on every frame and finally with `to`. A newer animation of the same target and key replaces
    // the running one, which then stops where it is.
    static void animate(QObject* target, const QByteArray& key, double from, double to, std::function<void(double)> set);
    // Stops the running animation of that key, leaving the value where it is.
    static void cancel(QObject* target, const QByteArray& key);
    static bool isAnimating(const QObject* target, const QByteArray& key);
    static constexpr double kDefaultDuration = 0.25;
    static constexpr double kFrameInterval = 1.0 / 60.0;

private:
    double m_duration = kDefaultDuration;
    TimingFunction m_timing = TimingFunction::Default;
    bool m_allowsImplicitAnimation = false;
};

// Layer transitions between two views, in the manner of a layer transition: the old content moves, is revealed,
// pushed or faded as the new one comes in. Each view shows a transition overlay for the duration.
enum class TransitionType { MoveIn, Reveal, Push, Fade };
enum class TransitionSubtype { FromTop, FromBottom, FromLeft, FromRight };

// A group of transitions whose completion runs once all of them (and all animations they start) have finished.
class LayerTransaction {
public:
    static void begin();
    static void setCompletionBlock(std::function<void()> completion);
    static void commit();
    // Registers work of the given length with the open transaction, if any.
    static void addDuration(double seconds);
};

// Adds a transition to a view: an overlay paints the view's snapshot moving, revealed, pushed or faded for the
// progress of the transition. An incoming view given the outgoing view's snapshot paints that one beneath, so the
// pair reads right where the two views share a place.
void addTransition(QWidget* view, TransitionType type, TransitionSubtype subtype, double duration, bool incoming,
                   const QPixmap& outgoing = QPixmap());
// Takes the view's transition overlay away, showing the view itself at once.
void endTransition(QWidget* view);
// Whether a transition overlay is running on the view.
bool hasRunningTransition(const QWidget* view);

} // namespace appkit

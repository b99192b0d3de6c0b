#pragma once

#include "ui/equalizer/CVNEqualizerControlProtocols.h"

#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>

class QMouseEvent;
class QNativeGestureEvent;
class QTimer;
class QWidget;

// A small target-action recognizer of mouse presses and trackpad magnification with the gesture states of
// the editing rules. It keeps its target (weakly) and its action, and reports every state change to them.
class CVNMacEqualizerGestureRecognizer {
public:
    using Action = std::function<void(QObject* target, CVNMacEqualizerGestureRecognizer& recognizer)>;

    CVNMacEqualizerGestureRecognizer();
    CVNMacEqualizerGestureRecognizer(QObject* target, Action action);
    ~CVNMacEqualizerGestureRecognizer();

    QObject* target() const { return m_target; }
    void setTarget(QObject* target) { m_target = target; }
    const Action& action() const { return m_action; }
    void setAction(Action action) { m_action = std::move(action); }

    int32_t state() const { return m_state; }
    void setStateAndNotify(int32_t state);
    void reset();
    QPointF location() const { return m_location; }
    double scale() const { return m_scale; }
    QPointF translation() const { return m_translation; }
    const QSet<int>& touches() const { return m_touches; }

    // Locations are in window coordinates.
    void mouseDown(const QPointF& locationInWindow);
    void mouseDragged(const QPointF& locationInWindow);
    void mouseUp() {}
    void magnify(const QPointF& locationInWindow, double magnification);
    void mouseDown(QMouseEvent* event);
    void mouseDragged(QMouseEvent* event);
    void magnifyWithEvent(QNativeGestureEvent* event);

    QPointF locationInView(const QWidget* view) const;
    QPointF translationInView(const QWidget* view) const;
    void setTranslation(const QPointF& translation, const QWidget* view);

    static QString stateToString(int32_t state);

private:
    // Cancels a gesture in progress; false when the recognizer ignores events in its state.
    bool prepareForNewGesture();

    QPointer<QObject> m_target;
    Action m_action;
    int32_t m_state = CVNEqualizerGestureStatePossible;
    QPointF m_location;
    QPointF m_translation;
    double m_scale = 1.0;
    QSet<int> m_touches;
    QTimer* m_timer = nullptr;
};

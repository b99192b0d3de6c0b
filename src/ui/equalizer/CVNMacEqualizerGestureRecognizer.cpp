/*
 * Turns presses, drags and magnification in window coordinates into gesture states and passes them
 * to one action. Both gesture entry points first go through prepareForNewGesture(), which ends an
 * unfinished gesture as cancelled. A press then stays in the began state while drags only move the
 * stored location; a magnification is a whole gesture within one call.
 */
#include "ui/equalizer/CVNMacEqualizerGestureRecognizer.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTimer>
#include <QWidget>

namespace {
QPointF windowPoint(const QSinglePointEvent* event) {
    return event->scenePosition();
}
} // namespace

CVNMacEqualizerGestureRecognizer::CVNMacEqualizerGestureRecognizer() {
    m_touches.reserve(4);
}

CVNMacEqualizerGestureRecognizer::CVNMacEqualizerGestureRecognizer(QObject* target, Action action)
    : CVNMacEqualizerGestureRecognizer() {
    m_target = target;
    m_action = std::move(action);
}

CVNMacEqualizerGestureRecognizer::~CVNMacEqualizerGestureRecognizer() {
    delete m_timer;
}

// The state is stored before the action runs, so the action reads the new value from the
// recognizer. The target is held weakly: once it is destroyed, the state still changes but nothing
// is called.
void CVNMacEqualizerGestureRecognizer::setStateAndNotify(int32_t state) {
    m_state = state;
    if (m_action && m_target)
        m_action(m_target, *this);
}

// Returns to the possible state without notifying. The location is kept, so it can still be read
// afterwards.
void CVNMacEqualizerGestureRecognizer::reset() {
    m_state = CVNEqualizerGestureStatePossible;
    delete m_timer;
    m_timer = nullptr;
    m_touches.clear();
    m_scale = 1.0;
    m_translation = QPointF();
}

bool CVNMacEqualizerGestureRecognizer::prepareForNewGesture() {
    if (m_state == CVNEqualizerGestureStateBegan || m_state == CVNEqualizerGestureStateChanged) {
        // The action sees the cancelled state with the old scale and translation, since reset()
        // comes only after it.
        setStateAndNotify(CVNEqualizerGestureStateCancelled);
        reset();
    }
    return m_state <= CVNEqualizerGestureStateFailed;
}

void CVNMacEqualizerGestureRecognizer::mouseDown(const QPointF& locationInWindow) {
    if (!prepareForNewGesture())
        return;
    m_location = locationInWindow;
    setStateAndNotify(CVNEqualizerGestureStateBegan);
}

void CVNMacEqualizerGestureRecognizer::mouseDragged(const QPointF& locationInWindow) {
    if (m_state == CVNEqualizerGestureStateBegan || m_state == CVNEqualizerGestureStateChanged)
        m_location = locationInWindow;
}

void CVNMacEqualizerGestureRecognizer::magnify(const QPointF& locationInWindow, double magnification) {
    if (!prepareForNewGesture())
        return;
    m_location = locationInWindow;
    // A magnification of 0.25 gives a scale of 1.25. The action must read it during the call,
    // because reset() puts 1.0 back right after.
    m_scale = magnification + 1;
    setStateAndNotify(CVNEqualizerGestureStateEnded);
    reset();
}

void CVNMacEqualizerGestureRecognizer::mouseDown(QMouseEvent* event) {
    mouseDown(windowPoint(event));
}
void CVNMacEqualizerGestureRecognizer::mouseDragged(QMouseEvent* event) {
    mouseDragged(windowPoint(event));
}
void CVNMacEqualizerGestureRecognizer::magnifyWithEvent(QNativeGestureEvent* event) {
    magnify(windowPoint(event), event->value());
}

QPointF CVNMacEqualizerGestureRecognizer::locationInView(const QWidget* view) const {
    return view ? view->mapFrom(view->window(), m_location) : m_location;
}

QPointF CVNMacEqualizerGestureRecognizer::translationInView(const QWidget* view) const {
    if (!view)
        return m_translation;
    // Subtracting the mapped origin removes the view's offset. With the view at (30, 20) in its
    // window, a translation of (5, 0) maps to (-25, -20) less (-30, -20), which is (5, 0) again.
    return view->mapFrom(view->window(), m_translation) - view->mapFrom(view->window(), QPointF());
}

void CVNMacEqualizerGestureRecognizer::setTranslation(const QPointF& translation, const QWidget* view) {
    m_translation =
        view ? view->mapTo(view->window(), translation) - view->mapTo(view->window(), QPointF()) : translation;
}

QString CVNMacEqualizerGestureRecognizer::stateToString(int32_t state) {
    switch (state) {
    case CVNEqualizerGestureStatePossible:
        return QStringLiteral("possible");
    case CVNEqualizerGestureStateBegan:
        return QStringLiteral("began");
    case CVNEqualizerGestureStateChanged:
        return QStringLiteral("changed");
    case CVNEqualizerGestureStateEnded:
        return QStringLiteral("ended");
    case CVNEqualizerGestureStateCancelled:
        return QStringLiteral("cancelled");
    case CVNEqualizerGestureStateFailed:
        return QStringLiteral("failed");
    default:
        return {};
    }
}

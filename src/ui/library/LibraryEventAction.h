#pragma once
// Runs an action when the watched object receives one type of event (a double click, the focus).

#include <QEvent>
#include <QObject>
#include <functional>

class LibraryEventAction : public QObject {
public:
    // With `consume` the event goes no further.
    LibraryEventAction(QObject* watched, QEvent::Type type, std::function<void()> action, bool consume)
        : QObject(watched), m_type(type), m_action(std::move(action)), m_consume(consume) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != m_type)
            return false;
        m_action();
        return m_consume;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_action;
    bool m_consume;
};

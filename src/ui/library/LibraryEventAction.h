#pragma once
// Runs an action when the watched object receives one type of event (a double click, the focus).

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QString>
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

// Space is the play command of the menus too; a list that takes it as its own key claims it before the menus'
// shortcut does. True when the event was that claim (the filter has nothing more to do with it).
inline bool claimSpaceFromTheMenus(QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier)
        event->accept();
    return true;
}

// Space (without modifiers) goes to the list's own rule, asked with " "; a false answer takes the key. Other keys
// go on to the list.
class LibrarySpaceKeyFilter : public QObject {
public:
    LibrarySpaceKeyFilter(QObject* parent, std::function<bool(const QString&)> ask)
        : QObject(parent), m_ask(std::move(ask)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (claimSpaceFromTheMenus(event))
            return false;
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        return key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && !m_ask(QStringLiteral(" "));
    }

private:
    std::function<bool(const QString&)> m_ask;
};

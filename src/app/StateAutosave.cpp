/*
 * Runs the save callback once the application has been quiet for the set delay. The
 * application-wide event filter and outside callers both end in noteChange, which restarts one
 * single-shot timer.
 */
#include "app/StateAutosave.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

StateAutosave::StateAutosave(QWidget* window, std::function<void()> save, int delayMs)
    : m_window(window), m_save(std::move(save)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_save)
            m_save();
    });
    if (qApp)
        qApp->installEventFilter(this);
}

StateAutosave::~StateAutosave() {
    // A save still waiting on the timer is dropped here, not run.
    if (qApp)
        qApp->removeEventFilter(this);
}

void StateAutosave::noteChange() {
    m_timer.start(); // restarts: a burst of changes is one save
}

bool StateAutosave::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
        noteChange();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // The filter sees every widget's events, and child widgets move and resize too.
        if (watched == m_window)
            noteChange();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

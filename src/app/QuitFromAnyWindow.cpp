#include "app/QuitFromAnyWindow.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

void QuitFromAnyWindow::install(QAction* quitItem, QWidget* menuWindow, std::function<void()> quit) {
    static QPointer<QuitFromAnyWindow> filter;
    if (!qApp)
        return;
    if (!filter) {
        filter = new QuitFromAnyWindow;
        filter->setParent(qApp);
        qApp->installEventFilter(filter);
    }
    filter->m_item = quitItem;
    filter->m_menuWindow = menuWindow;
    filter->m_quit = std::move(quit);
}

bool QuitFromAnyWindow::eventFilter(QObject* watched, QEvent* event) {
    // The override comes first and goes to the control with the focus in the window that has the keys.
    if (event->type() != QEvent::ShortcutOverride || !m_item || !m_quit)
        return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    if (!m_item->shortcuts().contains(pressed))
        return QObject::eventFilter(watched, event);
    // In the window that holds the menu bar, the item's own shortcut does it.
    if (widget->window() == m_menuWindow)
        return QObject::eventFilter(watched, event);
    key->accept();
    // After the key's delivery: the quit ends the window the key is going to.
    QTimer::singleShot(0, this, [quit = m_quit] { quit(); });
    return true;
}

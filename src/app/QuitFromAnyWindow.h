#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QWidget;

// The quit item's shortcut quits from every window of the application. The item belongs to the main window's menu
// bar, so its shortcut alone does nothing while a sheet, an alert or another window (preferences, get-info) has the
// keys.
class QuitFromAnyWindow : public QObject {
public:
    // One filter on the application; a later call replaces the item, its window and the quit.
    static void install(QAction* quitItem, QWidget* menuWindow, std::function<void()> quit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QAction> m_item;
    QPointer<QWidget> m_menuWindow;
    std::function<void()> m_quit;
};

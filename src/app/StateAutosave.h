#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QWidget;

// Saves the window state soon after it may have changed, so that a crash loses nothing of the layout: a click or a
// key anywhere in the application, the main window moved or resized, or a change announced from outside (a new play
// queue) starts a short delay, and the save at its end writes only what differs from the last write.
class StateAutosave : public QObject {
public:
    StateAutosave(QWidget* window, std::function<void()> save, int delayMs = 1500);
    ~StateAutosave() override;
    // Something changed that no input event shows.
    void noteChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_save;
    QTimer m_timer;
};

#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a clean quit: the handler only writes to a pipe, and the event loop reads it and
// runs the quit it was given (QCoreApplication::quit() by default).
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }
    ~QuitOnSignal() override;

private:
    void handle();
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_quit;
};

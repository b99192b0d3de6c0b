#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a clean quit of the Qt event loop: the handler only writes to a pipe, and the
// event loop reads it and calls QCoreApplication::quit().
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    void handle();
    QSocketNotifier* m_notifier = nullptr;
};

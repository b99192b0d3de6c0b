#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QFileSystemWatcher;

// Watches one file by path on the main thread (inotify through Qt's file watcher). The events of one change
// (a save writes, truncates and closes) come in a burst and are reported once, after the file has been quiet
// for a moment. A file that leaves its path (deleted, renamed away, or replaced by another file) is waited for
// at that path, with pauses, and the change is reported once the file there can be opened again; from then on
// the new file is watched.
class CVNILibraryFileWatcher : public QObject {
public:
    struct Handlers {
        std::function<void()> changed;
        std::function<void(bool gone)> gone; // the file left its path (true), or is back (false)
    };
    // Null when the file cannot be opened now: nothing is watched then.
    static std::shared_ptr<CVNILibraryFileWatcher> start(const QString& path, Handlers handlers);
    ~CVNILibraryFileWatcher() override;

    const QString& path() const { return m_path; }
    bool isWaitingForFile() const { return m_waiting; }

    static constexpr int kSettleMs = 150;
    static constexpr int kFirstRetryMs = 50;
    static constexpr int kLongestRetryMs = 1000;

private:
    CVNILibraryFileWatcher(QString path, Handlers handlers);
    void watch();
    void eventArrived();
    void settled();
    void retry();

    QString m_path;
    Handlers m_handlers;
    QFileSystemWatcher* m_watcher = nullptr; // child
    QTimer m_settle;
    QTimer m_retry;
    quint64 m_inode = 0;
    bool m_waiting = false;
};

#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QSocketNotifier;

// Watches one file on the main thread through inotify. The watch follows the file itself, not its name: writes,
// a change of its link count and a rename are reported, and a file renamed elsewhere goes on being watched there.
// Attribute changes alone (mode, owner, times) are not reported. The events of one change (a save writes,
// truncates and closes) come in a burst and are reported once, after the file has been quiet for a moment.
// A file that is deleted (or replaced by another file renamed over it) is waited for at the watched path, with
// pauses, and the change is reported once the file there can be opened again; from then on the new file is
// watched. No descriptor of the file is kept open, so the watch never keeps its volume from being unmounted.
class CVNILibraryFileWatcher : public QObject {
public:
    struct Handlers {
        std::function<void()> changed;
        std::function<void(bool gone)> gone; // the file was deleted (true), or one is back at its path (false)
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
    struct Identity {
        quint64 device = 0;
        quint64 inode = 0;
        quint64 links = 0;
        bool sameFile(const Identity& o) const { return inode != 0 && device == o.device && inode == o.inode; }
    };

    CVNILibraryFileWatcher(QString path, Handlers handlers, int inotify);
    bool watch();
    void unwatch();
    void readEvents();
    void attributesChanged();
    void moved();
    void deleted();
    void eventArrived();
    void settled();
    void retry();

    QString m_path;
    Handlers m_handlers;
    int m_inotify = -1;
    QSocketNotifier* m_notifier = nullptr; // child
    int m_watch = -1;
    Identity m_file;
    QString m_knownPath; // where the watched file is now; empty once it was renamed to a place we do not know
    QTimer m_settle;
    QTimer m_retry;
    bool m_waiting = false;
};

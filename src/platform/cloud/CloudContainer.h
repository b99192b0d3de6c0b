#pragma once

#include "platform/cloud/CloudKeyValueStore.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace platform {

// The backup container: a folder. By default it lies in the application's data folder; the user may point it
// at a folder that their own sync tool keeps, so that the backups of another machine show up here. The folder
// "appears" when it exists and "disappears" when it goes away (an unmounted drive, a removed sync folder).
//
// The metadata query is a scan of the folder; changes seen by a file watcher are batched (8 s by default) into
// one `metadataDidUpdate`, so a burst of synced files starts few listing passes. Lives on the thread whose event
// loop runs it (the main thread); `entries` and the key-value store may be used from any thread.
class CloudContainer : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultBatchingIntervalMs = 8000;

    explicit CloudContainer(QObject* parent = nullptr);

    // The synced folder, or empty for none; a change re-arms the watcher and reports availability.
    void setFolder(const QString& folder);
    QString folder() const { return m_folder; }
    // Whether the folder exists now.
    bool isAvailable() const;
    // Names of the folder's files whose name ends with the suffix (case-insensitive), sorted; none when the
    // folder cannot be listed.
    QStringList entries(const QString& suffix = {}) const;

    void setBatchingInterval(int milliseconds) { m_batch.setInterval(milliseconds); }
    int batchingInterval() const { return m_batch.interval(); }
    // Starts and stops the watching (the query's start and stop).
    void start();
    void stop();
    bool isStarted() const { return m_started; }

    // Kept as a JSON file inside the folder; in memory while there is no folder.
    CloudKeyValueStore& keyValueStore() { return m_store; }

    // Re-checks availability at once (watchers of parent folders miss some unmounts).
    void checkAvailability();

signals:
    void metadataDidUpdate();
    void availabilityChanged(bool available);

private:
    void rearm();
    void changed();

    QString m_folder;
    bool m_started = false;
    bool m_available = false;
    QFileSystemWatcher m_watcher;
    QTimer m_batch;
    CloudKeyValueStore m_store;
};

} // namespace platform

#pragma once

#include "backup/VelloraCloudBackupData.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class VelloraAutomaticBackupCoverage;
class VelloraCloudSyncController;

// Writes the automatic backup of a large library while the application runs, so that the quit has none to write:
// a while after the last save that changed what a backup holds (and at a start that finds the newest backup
// behind the store), a pass on a thread of its own copies the saved store, exports it and writes the backup as the
// quit would (an equivalent newest one is kept instead). The backups of one run replace each other, so that the
// automatic backups kept still span as many runs as before. Only a backup read while nothing changed is noted as
// holding the store. A pass the quit meets stops at its next step and leaves nothing half written: the store is
// saved, the backup is written at the next start. Driven on the main thread; small libraries are left to the quit.
class VelloraAutomaticBackupWriter {
public:
    enum class Step { Copying, Writing };
    struct Settings {
        std::function<QString()> storePath; // the saved store's file; empty: no store to read yet
        std::function<qint64()> songCount;  // the store's songs; below `smallestLibrary` nothing is done here
        QString scratchFolder;              // where the store is copied while a pass reads it
        qint64 smallestLibrary = 500;
        std::chrono::milliseconds settle = std::chrono::seconds(10);
        std::function<void(Step)> stepReached; // called on the pass's thread before each step (tests hold it)
    };
    struct Pass {
        bool cancelled = false;
        QString failure;                   // why nothing was written or found
        VelloraCloudBackupDataPtr holding; // the backup that holds the copy read (written or equivalent)
        VelloraCloudBackupDataPtr written; // the one written, if any
        bool heldStore = false;            // nothing changed while the pass read: `holding` covers the store
        quint64 changesAtStart = 0;        // the coverage's change count when the pass began
        bool ofThisRun = false;            // for this run's changes: the next such pass replaces its backup
    };

    VelloraAutomaticBackupWriter(VelloraCloudSyncController& service, VelloraAutomaticBackupCoverage& coverage,
                                 Settings settings);
    ~VelloraAutomaticBackupWriter();

    // Whether this library's automatic backup is written here rather than at the quit.
    bool writesInBackground() const;
    // A save changed what a backup holds: a pass follows once the changes have settled.
    void storeChanged();
    // The run begins: a pass follows when the newest backup does not hold the store (the last run ended first).
    void runStarted();
    // Starts a pass now unless one runs (then another follows it). `replacing`: a pass for this run's changes.
    void startPass(bool replacing = true);
    bool passRunning() const { return m_thread.joinable(); }
    // The quit: a running pass stops at its next step; returns after it has.
    void stop();
    // Waits for the running pass to end on its own and takes its result (none when no pass ran).
    std::optional<Pass> waitForPass();
    // The last pass taken (by the main queue, stop or waitForPass).
    const std::optional<Pass>& lastPass() const { return m_lastPass; }

private:
    void run(QString storePath, bool ofThisRun, QString replacing, quint64 changesAtStart);
    void collect();
    void scheduleAfterSettling(bool replacing);
    QString newestBackupKey() const;

    VelloraCloudSyncController& m_service;
    VelloraAutomaticBackupCoverage& m_coverage;
    Settings m_settings;
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::mutex m_resultLock;
    std::optional<Pass> m_result; // the ended pass, until collected
    std::optional<Pass> m_lastPass;
    QString m_runKey; // the backup this run's passes wrote last, replaced by the next one
    bool m_again = false;
    quint64 m_timer = 0; // the settling delay running; an older one is ignored
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <QString>
#include <functional>

namespace platform {
class UserDefaults;
}

// Whether the newest backup already holds the configuration as the store has it, so that an automatic backup would
// be found equivalent and write nothing: then the quit need not export 20,000 songs only to compare them with that
// backup. The backup found or written is remembered in the defaults across runs; the first save that changes what a
// backup compares (in any context) forgets it, before anything else can happen, so a run that ends without its quit
// (a crash) never leaves it standing over changes. Created and used on the main thread.
class VelloraAutomaticBackupCoverage {
public:
    static inline const QString kCoveringBackupKey =
        QStringLiteral("com.corvanetech.VelloraCloudSyncController.backupHoldingTheStore");

    explicit VelloraAutomaticBackupCoverage(platform::UserDefaults& defaults);

    // The newest backup file in `folder` by the creation time its name carries (empty: none), read from the folder
    // itself: the listing of the backups may still be running at a quit.
    static QString newestBackupIn(const QString& folder);
    // True when nothing changed the store since `newestKey` was found to hold it (an empty key: there is none).
    bool covers(const QString& newestKey) const;
    // `key` holds the store as it is now (empty: unknown, nothing is remembered).
    void noteCoveredBy(const QString& key);
    bool storeChanged() const { return m_changed; }
    // How many saves changed what a backup compares in this run: a backup read from the store is known to hold
    // it as it is only while this number has not moved since the reading began.
    quint64 changeCount() const { return m_changes; }
    // Called after each such save (on the saving thread, before the save is written).
    void setChangeSeen(std::function<void()> block) { m_changeSeen = std::move(block); }

private:
    void storeWillSave(const platform::Notification& notification);

    platform::UserDefaults& m_defaults;
    bool m_changed = false;
    quint64 m_changes = 0;
    std::function<void()> m_changeSeen;
    platform::NotificationCenter::TokenPtr m_saves;
};

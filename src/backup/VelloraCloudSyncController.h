#pragma once

#include "backup/VelloraCloudBackupData.h"
#include "platform/cloud/CloudKeyValueStore.h"
#include "platform/foundation/DispatchQueue.h"
#include "store/VelloraCloudRestoreStats.h"

#include <QHash>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class CVNMediaController;
class CVNMediaItemLocalData;

// The backup service: where backup files live, the list of the backups found there, making, pruning, removing
// and converting backups. Listing passes run on their own queue, one at a time. A backup file that cannot be
// read is never deleted: a transient failure (the file cannot be opened yet, a sync tool is still writing it) is
// retried by the next pass; a file that is damaged, or whose decompression was interrupted twice, moves to the
// quarantine folder beside the backups and kBadFileExistsNotificationName is posted on the main queue with the
// file's name (kBadFileNameKey) and the folder it was kept in (kBadFileFolderKey).
class VelloraCloudSyncController {
public:
    static inline const QString kBadFileExistsNotificationName =
        QStringLiteral("kVelloraCloudSyncControllerBadFileExistsNotificationName");
    static inline const QString kBadFileNameKey = QStringLiteral("fileName");
    static inline const QString kBadFileFolderKey = QStringLiteral("folder");
    static inline const QString kQuarantineFolderName = QStringLiteral("Config Export Quarantine");
    static inline const QString kNumUserBackupsKey = QStringLiteral("kVelloraCloudSyncNumUserBackupsKey");
    // Posted on the main queue after the list of available backups may have changed (a listing pass ended, a
    // backup was made or removed).
    static inline const QString kAvailableConfigBackupsDidChangeNotification =
        QStringLiteral("VelloraCloudSyncControllerAvailableConfigBackupsDidChange");
    static constexpr quint32 kMaxAutomaticBackupsPerHost = 3;

    struct Machine {
        QString deviceName, deviceModel, shortUUID;
        QString hostName; // without its last extension
        QString devicePlatformString = QStringLiteral("Mac");
        static Machine current();
    };
    struct Settings {
        QString backupFolder; // the container folder ("Config Export")
        // Where unreadable files are kept; empty: "Config Export Quarantine" beside the backup folder.
        QString quarantineFolder;
        VelloraCloudBackupDocument::Places places = VelloraCloudBackupDocument::Places::standard();
        Machine machine = Machine::current();
        // The configuration export of the store: "trackData", "configData", "playlists" and the sort keys.
        std::function<QVariantMap()> currentConfiguration;
        // The shared key-value store of the container; none keeps the counter in memory.
        platform::CloudKeyValueStore* keyValueStore = nullptr;
        // The clock, seconds since 1 January 2001.
        std::function<double()> now;
        // Reads a backup file for a listing pass; none: the document's own reading.
        std::function<bool(VelloraCloudBackupDocument& document, platform::Error* error)> readDocument;
        // The store that restores write into and that the restorable status searches; none: the shared one.
        std::function<std::shared_ptr<CVNMediaController>()> mediaController;
    };

    explicit VelloraCloudSyncController(Settings settings);
    ~VelloraCloudSyncController();

    QString backupFolder() const;
    void setBackupFolder(const QString& folder);

    // Moves the backup files of one folder into another (the synced folder appearing, or the user going back to
    // the local folder). A name that exists at the destination is left where it is, never overwritten. Returns
    // how many files moved.
    static int migrateFiles(const QString& fromFolder, const QString& toFolder);
    // Switches to the folder after moving the current folder's backups there, then lists it.
    void moveBackupsToFolder(const QString& folder);

    // ----- list
    void updateAvailableConfigBackups();
    bool loadingAvailableConfigBackups() const;
    // Waits until no listing pass runs; false when the time ran out.
    bool waitForListing(std::chrono::milliseconds timeout);
    QList<VelloraCloudBackupDataPtr> availableConfigBackups() const; // newest first
    void removeBackupForKey(const QString& key);
    void flushBackupItems();
    // The backup list's filter: name or creation date containing the text, ignoring case and diacritics; none for
    // the empty text. Evaluated on `backupDataFilterValues`.
    static std::optional<platform::Predicate> backupDataFilterPredicateForString(const QString& text);
    static QVariantMap backupDataFilterValues(const VelloraCloudBackupData& data);

    // ----- creation
    // The whole configuration, or with a song only that song's settings.
    QVariantMap currentConfigDictionaryWithName(const QString& name,
                                                const std::shared_ptr<CVNMediaItemLocalData>& song = nullptr) const;
    // Writes a backup unless it is empty or (with a limit) repeats the newest one; a failed save gives none
    // with the error. `holding` (when given) gets the backup that holds the dictionary now: the one written, or
    // the equivalent newest one; none when it is empty or failed.
    VelloraCloudBackupDataPtr createBackup(const QString& prefix, const QVariantMap& dictionary, quint32 limit,
                                           platform::Error* error = nullptr,
                                           VelloraCloudBackupDataPtr* holding = nullptr);
    // Waits (bounded) for a running listing pass instead of being skipped. `configuration` (when given) is the
    // store's export read elsewhere (a copy of the saved store, off the main thread), used instead of the
    // current one; `limit` how many automatic backups of this installation stay.
    VelloraCloudBackupDataPtr createAutomatedConfigBackup(std::chrono::milliseconds wait = std::chrono::seconds(10),
                                                          VelloraCloudBackupDataPtr* holding = nullptr,
                                                          const QVariantMap* configuration = nullptr,
                                                          quint32 limit = kMaxAutomaticBackupsPerHost);
    VelloraCloudBackupDataPtr createUserConfigBackupWithName(const QString& name, platform::Error* error = nullptr);
    VelloraCloudBackupDataPtr importUserConfig(const QString& filePath, const QString& name,
                                               platform::Error* error = nullptr);
    VelloraCloudBackupDataPtr addUserBackupFromImportedConfigDictionary(const QVariant& parsed, const QString& name,
                                                                        platform::Error* error = nullptr);
    // A user backup of one song's settings; the user-backup counter does not change.
    VelloraCloudBackupDataPtr createCurrentSongConfigBackupWithName(const QString& name,
                                                                    const std::shared_ptr<CVNMediaItemLocalData>& song,
                                                                    platform::Error* error = nullptr);
    qint64 numUserConfigBackups() const;
    QString devicePlatformString() const { return m_settings.machine.devicePlatformString; }
    // Keeps the newest `limit` automatic backups of each installation (by its identifier; by host name for
    // backups that carry none). The backup `keep` (just written) is never pruned, whatever its date says.
    void purgeOldAutomaticBackups(quint32 limit, const QString& keep = {});
    void migrateOldKVSUserBackups();

    static bool isTrackArrayEqual(const QVariant& a, const QVariant& b);
    static bool isPlaylistArrayEqual(const QVariant& a, const QVariant& b);
    // The newest backup when the dictionary would repeat it; *empty when it holds no song.
    VelloraCloudBackupDataPtr doesEquivalentBackupExist(const QVariantMap& dictionary, const QString& prefix,
                                                        bool* empty);

    // ----- restore
    // The options, kept in the user defaults.
    static inline const QString kRemoveExtraSongsDefaultsKey = QStringLiteral("removeExtraSongsFromPlaylists");
    bool autoImportIfNecessary() const;
    void setAutoImportIfNecessary(bool on);
    bool removeExtraSongsFromPlaylists() const;
    void setRemoveExtraSongsFromPlaylists(bool on);
    // Restores the chosen playlists (with only the chosen songs, or every song for none) on a background queue.
    // The progress block hears the percent done, 1 once the restore is complete; the backup's restorable status
    // is then worked out again.
    // The completion hears the summary of what was done (on the restore's queue, after the last progress).
    using RestoreCompletion = std::function<void(const QString& resultsString)>;
    void restoreFromCloudBackupData(const VelloraCloudBackupDataPtr& data,
                                    const QList<VelloraCloudBackupPlaylistPtr>& playlists,
                                    const QList<VelloraCloudBackupItemPtr>& items,
                                    VelloraCloudRestoreStats::ProgressBlock progress,
                                    RestoreCompletion completion = {});
    // Loads the backup's equalizer presets as user presets at once: {"presetsUpdated", "presetsStatusString"}.
    QVariantMap restoreEqualizerPresetsFromCloudBackupData(const VelloraCloudBackupDataPtr& data);
    static QString resultCounterString(quint64 count, const QString& manyFormat, const QString& one);

    // ----- bad files
    QString quarantineFolder() const;
    // The names of the files kept in the quarantine folder, in name order.
    QStringList setAsideFileNames() const;

private:
    void listingPass(const QString& folder);
    void setAside(const VelloraCloudBackupDocument& document);
    QString freeKeyFor(const QString& prefix, double dateCreated) const;
    QString pathForKey(const QString& key) const;
    // The dictionary with the version, creation time, machine and name of a backup made now.
    QVariantMap withIdentity(QVariantMap dictionary, const QString& name) const;
    void finishListing();
    static void announceListChange();
    // A backup known to the service: bad documents are set aside, its restorable status searches the store.
    VelloraCloudBackupDataPtr makeBackupData(const QString& key, const QVariantMap& dictionary);
    std::shared_ptr<CVNMediaController> mediaController() const;

    Settings m_settings;
    platform::CloudKeyValueStore m_ownStore;
    std::shared_ptr<platform::DispatchQueue> m_listingQueue;
    std::atomic<bool> m_closing{false};
    std::shared_ptr<platform::DispatchQueue> m_statusQueue;
    // Cleared when the service goes: the status passes of backups that outlive it search nothing.
    std::shared_ptr<std::atomic<bool>> m_statusSourceOpen = std::make_shared<std::atomic<bool>>(true);

    mutable std::mutex m_backupsLock; // the known backups, by file path, and the folder
    QHash<QString, VelloraCloudBackupDataPtr> m_backups;
    QString m_folder;

    mutable std::mutex m_listingLock;
    std::condition_variable m_listingDone;
    bool m_loading = false;
    bool m_listAgain = false;
};

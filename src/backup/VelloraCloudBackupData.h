#pragma once

#include "backup/VelloraCloudBackupDocument.h"
#include "store/VelloraCloudBackupPlaylist.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/objectstore/Predicate.h"

#include <QHash>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// One backup in memory. A backup read from a file keeps its dictionary without the song list, which is read
// again from the file when first needed; its items and playlist tree are made on first use and dropped by
// `flushBackupItems`. The lazy state is guarded by one lock, so the restore window, a status pass and a restore
// may use one backup from their own threads.
//
// The restorable status tells for every song whether it is in the store (2), can be imported from the music
// library (1) or cannot be restored (0). It is worked out by passes on the status queue while a client wants it;
// a newer request, or the last client leaving, makes a running pass stop at its next song.
class VelloraCloudBackupData : public std::enable_shared_from_this<VelloraCloudBackupData> {
public:
    using ItemPtr = VelloraCloudBackupItemPtr;
    using PlaylistPtr = VelloraCloudBackupPlaylistPtr;
    // A document of this backup that failed to read again with a document-domain error (a lock file left).
    using BadDocumentHandler = std::function<void(const QString& filePath, const platform::Error& error)>;

    static inline const QString kTrackDataKey = QStringLiteral("trackData");
    static inline const QString kPlaylistsKey = QStringLiteral("playlists");
    static inline const QString kConfigDataKey = QStringLiteral("configData");

    VelloraCloudBackupData(QString key, const QVariantMap& dictionary,
                           VelloraCloudBackupDocument::Places places = VelloraCloudBackupDocument::Places::standard());

    QString key() const { return m_key; }
    QVariantMap backupDictionary() const { return m_dictionary; }
    QString backupName() const;
    double dateCreated() const; // seconds since 1 January 2001
    QString hostName() const;
    // The identifier of the installation that made the backup; empty in backups of older releases.
    QString shortUUID() const;
    QVariantMap configDataDictionary() const;
    quint64 numberOfEqualizerPresets() const;
    bool isReadFromFile() const { return m_dictionary.contains(VelloraCloudBackupDocument::kCompressedFileURLKey); }
    // The creation date in the user's short date and time form.
    QString dateCreatedFormatted() const;
    static QString formattedDate(double secondsSinceReferenceDate);
    // Set by the restore window for the backup it has opened.
    bool selected() const { return m_selected; }
    void setSelected(bool on) { m_selected = on; }

    // The song table's filter: title, artist or album title containing the text, ignoring case and diacritics;
    // none for the empty text. Evaluated on `backupItemFilterValues`.
    static std::optional<platform::Predicate> backupItemFilterPredicateForString(const QString& text);
    static QVariantMap backupItemFilterValues(const VelloraCloudBackupItem& item);
    // What a song's restorable status means, for its tool tip.
    static QString restorationTypeToolTip(int restorationType);

    // "trackData", read again from the backup file when it is not in memory; empty without a song list.
    QVariantList trackDataArray();
    // The same, read from the file when it is not kept, and not kept afterwards.
    QVariantList trackDataArrayWithoutKeeping();
    // One item per distinct song, in the song list's order.
    QList<ItemPtr> backupItems();
    // The tree's top level, the all-songs root first, then by sort index.
    QList<PlaylistPtr> backupPlaylists();
    PlaylistPtr allTunesPlaylist();
    QList<PlaylistPtr> backupPlaylistsNoAllTunes();
    // Drops the song data of a backup read from a file; it is rebuilt on next use.
    void flushBackupItems();

    void setBadDocumentHandler(BadDocumentHandler handler) { m_badDocument = std::move(handler); }

    // ----- restorable status
    // The candidates of a backed-up song on this computer, best first (see CVNBackupSongMatching), searching
    // the music library too when asked; none once there is nothing to search any more, which ends the pass.
    using Matcher = std::function<std::optional<QVariantList>(const VelloraCloudBackupItem& item, bool searchLibrary)>;
    void setStatusSource(std::shared_ptr<platform::DispatchQueue> queue, Matcher matcher);
    // Heard on the status queue, each time the progress changes.
    void setProgressObserver(std::function<void(float progress)> observer);
    qint64 needRestorableStatus() const { return m_needRestorableStatus; }
    // How many clients want the status: the first one starts a pass, none stops a running one.
    void setNeedRestorableStatus(qint64 count);
    void updateIsRestorableStatusOnBackupItems();
    float restorableStatusUpdateProgress() const { return m_progress; }
    quint64 restorableStatusUpdateLoop() const { return m_statusLoop; }
    // The lists of the top level (folders count the lists inside them) and those with an unrestorable song.
    quint64 playlistCount() const { return m_playlistCount; }
    quint64 incompletePlaylistsCount() const { return m_incompletePlaylistsCount; }
    bool autoImportIfNecessary() const { return m_autoImportIfNecessary; }
    void setAutoImportIfNecessary(bool on);
    static inline const QString kAutoImportDefaultsKey = QStringLiteral("automaticallyImportMissingSongsFromiTunes");

    // A song item read from its dictionary (a null counts as absent).
    static ItemPtr itemFromDictionary(const QVariantMap& song);
    // Equal persistent identifiers when both have one, else equal title, album title and artist.
    static bool sameSong(const VelloraCloudBackupItem& a, const VelloraCloudBackupItem& b);
    // The playlists of the "playlists" list; none when it is absent, not a list, or an entry lacks its identifier.
    static QList<PlaylistPtr> playlistsFromDictionary(const QVariantMap& dictionary, const QList<ItemPtr>& items);
    // One node with its descendants, or none (see the rules in the source).
    static PlaylistPtr playlistFromDictionary(const QVariantMap& playlist, const PlaylistPtr& parent,
                                              const QHash<qint64, ItemPtr>& itemsByID, quint64* sortIndex);

private:
    void restorableStatusPass(quint64 generation);
    void setProgress(float progress);
    QVariantList trackDataLocked();
    QList<ItemPtr> itemsLocked();
    QList<PlaylistPtr> playlistsLocked();

    QString m_key;
    QVariantMap m_dictionary;
    VelloraCloudBackupDocument::Places m_places;
    BadDocumentHandler m_badDocument;

    std::mutex m_lock;
    std::optional<QVariantList> m_trackData;
    std::optional<QList<ItemPtr>> m_items;
    std::optional<QList<PlaylistPtr>> m_playlists;

    std::shared_ptr<platform::DispatchQueue> m_statusQueue;
    Matcher m_matcher;
    std::mutex m_observerLock;
    std::function<void(float)> m_progressObserver;
    std::atomic<qint64> m_needRestorableStatus{0};
    std::atomic<quint64> m_statusLoop{0};
    std::atomic<float> m_progress{0.0f};
    std::atomic<quint64> m_playlistCount{0};
    std::atomic<quint64> m_incompletePlaylistsCount{0};
    std::atomic<bool> m_autoImportIfNecessary{true};
    bool m_selected = false; // main thread
};

using VelloraCloudBackupDataPtr = std::shared_ptr<VelloraCloudBackupData>;

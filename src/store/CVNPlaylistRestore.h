#pragma once

#include "store/CVNBackupSongMatching.h"
#include "store/CVNMediaController.h"
#include "store/VelloraCloudBackupPlaylist.h"
#include "store/VelloraCloudRestoreStats.h"

// Posted on the main queue once a restore has changed the playlists, so that lists shown of them are read again.
inline const QString kCVNMediaPlaylistsRestoredNotification = QStringLiteral("kCVNMediaPlaylistsRestoredNotification");

// Brings the store's playlist tree in line with a backup's: local nodes are found by persistent identifier and
// renamed, missing folders and playlists are made under the backed-up identifiers, each list gets the backed-up
// songs at its front in the backed-up order, and, when asked, plain playlists lose the songs the backup does
// not list. Everything is counted in the statistics; nothing is reported by error.
//
// The entry runs on a background queue: node lookups and edits wait for the context's (main) queue, the song
// lookups do their own perform blocks, so the backed-up objects and the statistics are used by one queue at a
// time.
class CVNPlaylistRestore {
public:
    using Playlists = QList<VelloraCloudBackupPlaylistPtr>;
    // The backed-up songs chosen for the restore; empty: every song of the backup.
    using Items = QList<VelloraCloudBackupItemPtr>;
    using NodePtr = CVNMediaController::NodePtr;

    explicit CVNPlaylistRestore(std::shared_ptr<CVNMediaController> controller);

    // Returns when the restore is done; the save runs asynchronously. The caller then marks the statistics
    // complete.
    void updateMediaPlaylistsFromCloud(const Playlists& playlists, const Items& items, bool autoImportIfNecessary,
                                       bool removeExtraSongsFromPlaylists, VelloraCloudRestoreStats& stats);
    void updateFromCloudResetItemsForPlaylists(const Playlists& playlists, const Items& items,
                                               bool clearRestorationValue);
    void updateFromCloudSetupStats(VelloraCloudRestoreStats& stats, const Playlists& playlists, const Items& items);
    void doUpdateMediaPlaylistsFromCloud(const Playlists& playlists, const Items& items, bool autoImportIfNecessary,
                                         bool removeExtraSongsFromPlaylists,
                                         const std::shared_ptr<CVNConfigData>& configData,
                                         VelloraCloudRestoreStats& stats);
    void doUpdateMediaPlaylistFromCloud(const VelloraCloudBackupPlaylistPtr& playlist, const Items& items,
                                        bool autoImportIfNecessary, bool removeExtraSongsFromPlaylists,
                                        const std::shared_ptr<CVNConfigData>& configData,
                                        VelloraCloudRestoreStats& stats);
    // On the context queue: the local node of a backed-up one (the Playlists root for none), made when missing.
    NodePtr mediaPlaylistForCloudPlaylist(const VelloraCloudBackupPlaylistPtr& playlist,
                                          const std::shared_ptr<CVNConfigData>& configData,
                                          VelloraCloudRestoreStats& stats);
    void doMediaPlaylistContainsSongsFromCloudPlaylist(const NodePtr& node,
                                                       const VelloraCloudBackupPlaylistPtr& playlist,
                                                       const Items& items, bool autoImportIfNecessary,
                                                       bool removeExtraSongsFromPlaylists,
                                                       VelloraCloudRestoreStats& stats);

private:
    // The list's songs, limited to the selection when there is one.
    static Items songsOf(const VelloraCloudBackupPlaylist& playlist, const Items& items);

    std::shared_ptr<CVNMediaController> m_controller;
    CVNBackupSongMatching m_matching;
};

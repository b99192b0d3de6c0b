/*
 * Restores backed-up playlists in two walks over the same tree. The first adds up the expected
 * work; the second finds or makes each local node, applies its sort settings and then merges its
 * songs. The restoration counts kept on the backed-up items are shared by both walks, so they are
 * reset before each one. Folders are handled before their children, and node edits run in blocks
 * on the context's queue that the caller waits for. Failures are counted in the statistics and the
 * walk goes on with the next entry.
 */
#include "store/CVNPlaylistRestore.h"

#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/LocalizedString.h"
#include "utilities/CVNPerformBlock.h"

#include <QSet>

using Stats = VelloraCloudRestoreStats;

namespace {

// A type that is neither a list nor a holder of entries is passed over by both walks and counts as
// nothing.
bool isList(int type) {
    return type == CVNMediaPlaylistTypePlaylist || type == CVNMediaPlaylistTypeAllTunes ||
           type == CVNMediaPlaylistTypeAllTunesWithMarks;
}

bool holdsEntries(int type) {
    return type == CVNMediaPlaylistTypeFolder || type == CVNMediaPlaylistTypeGroup;
}

// Nil-safe: two missing names are the same, a missing one differs from any text.
bool sameName(const QString& a, const QString& b) {
    return a.isNull() || b.isNull() ? a.isNull() == b.isNull() : a == b;
}

// Why a backed-up song found no song to restore into, and what the musician can do about it.
QString failureReason(const VelloraCloudBackupItem& item, bool autoImportIfNecessary) {
    // With importing already switched on, advice to tick it would not help, so that case only
    // names the failure.
    if (item.restorationType() == 1)
        return autoImportIfNecessary
                   ? platform::localizedString(QStringLiteral("it could not be imported from the music library"))
                   : platform::localizedString(QStringLiteral("it is in the music library: tick “Import missing "
                                                              "songs from the music library”, then restore"));
    return platform::localizedString(QStringLiteral("its file is gone: import it again, then restore"));
}

// The backup's sort order and direction for the node, when it holds them; whether anything changed.
bool applySort(CVNMediaPlaylist& node, const VelloraCloudBackupPlaylist& playlist) {
    bool changed = false;
    // Read back after setting: an order that the node does not take on is not reported as a
    // change.
    if (const QVariant order = playlist.mediaSortOrder(); order.isValid() && node.mediaSortOrder() != order) {
        node.setMediaSortOrder(order);
        changed = node.mediaSortOrder() == order;
    }
    const QString ascendingKey = QStringLiteral("mediaSortAscending");
    if (const QVariant ascending = playlist.mediaSortAscending();
        ascending.isValid() && node.stored(ascendingKey) != ascending) {
        node.setValueForKey(ascending, ascendingKey);
        changed = true;
    }
    return changed;
}

void countIn(VelloraCloudBackupItem& item) {
    // The count is 8 bits wide: held at its top rather than wrapping back to "no list yet".
    if (item.restorationPlaylistCount() < UINT8_MAX)
        item.setRestorationPlaylistCount(uint8_t(item.restorationPlaylistCount() + 1));
}

} // namespace

// The matching is built from the member because the parameter has been moved from by then. This
// relies on m_controller being declared before m_matching.
CVNPlaylistRestore::CVNPlaylistRestore(std::shared_ptr<CVNMediaController> controller)
    : m_controller(std::move(controller)), m_matching(m_controller) {}

// Walks the playlist rather than the selection, so the backup's order holds whatever order the
// songs were chosen in. Items are matched by identity, so the selection must hold the playlist's
// own objects. A selection with none of this list's songs gives an empty list, whereas an empty
// selection gives all of them.
CVNPlaylistRestore::Items CVNPlaylistRestore::songsOf(const VelloraCloudBackupPlaylist& playlist, const Items& items) {
    if (items.isEmpty())
        return playlist.backupItems();
    const QSet<VelloraCloudBackupItemPtr> chosen(items.begin(), items.end());
    Items out;
    for (const auto& item : playlist.backupItems())
        if (chosen.contains(item))
            out.append(item);
    return out;
}

void CVNPlaylistRestore::updateMediaPlaylistsFromCloud(const Playlists& playlists, const Items& items,
                                                       bool autoImportIfNecessary, bool removeExtraSongsFromPlaylists,
                                                       Stats& stats) {
    const auto configData = m_controller->configData();
    // The full reset must come before the planning pass, so that weights and counts left by an
    // earlier restore do not enter the new totals.
    updateFromCloudResetItemsForPlaylists(playlists, items, true);
    updateFromCloudSetupStats(stats, playlists, items);
    // The weights of the planning pass stay: the restore pass meets, list by list, the weights it counted.
    updateFromCloudResetItemsForPlaylists(playlists, items, false);
    doUpdateMediaPlaylistsFromCloud(playlists, items, autoImportIfNecessary, removeExtraSongsFromPlaylists, configData,
                                    stats);
    if (stats.changesToSave())
        cvnSaveContextAsync(configData);
}

// An item that is in several lists is reset once for each. That does no harm, because the whole
// tree is reset before any counting starts.
void CVNPlaylistRestore::updateFromCloudResetItemsForPlaylists(const Playlists& playlists, const Items& items,
                                                               bool clearRestorationValue) {
    for (const auto& playlist : playlists) {
        if (!playlist)
            continue;
        const int type = playlist->playlistType();
        if (isList(type)) {
            for (const auto& item : songsOf(*playlist, items)) {
                if (clearRestorationValue)
                    item->setRestorationValueIsSet(false);
                item->setRestorationPlaylistCount(0);
            }
        } else if (holdsEntries(type)) {
            updateFromCloudResetItemsForPlaylists(playlist->children(), items, clearRestorationValue);
        }
    }
}

void CVNPlaylistRestore::updateFromCloudSetupStats(Stats& stats, const Playlists& playlists, const Items& items) {
    for (const auto& playlist : playlists) {
        if (!playlist)
            continue;
        const int type = playlist->playlistType();
        if (holdsEntries(type)) {
            stats.add(Stats::FoldersToDo, 1);
            updateFromCloudSetupStats(stats, playlist->children(), items);
            continue;
        }
        if (!isList(type))
            continue;
        if (type == CVNMediaPlaylistTypePlaylist)
            stats.add(Stats::PlaylistsToDo, 1);
        for (const auto& item : songsOf(*playlist, items)) {
            // The weight is read before the item is counted in, as in the restore pass, so both
            // meet the same count at the same list. A weight of 3 adds 4 here; later it adds 3 to
            // TracksConsidered, and the song's outcome adds 1 to the failed, added or updated
            // tracks.
            stats.add(Stats::TracksToDo, item->restorationValue() + 1);
            countIn(*item);
        }
    }
}

void CVNPlaylistRestore::doUpdateMediaPlaylistsFromCloud(const Playlists& playlists, const Items& items,
                                                         bool autoImportIfNecessary,
                                                         bool removeExtraSongsFromPlaylists,
                                                         const std::shared_ptr<CVNConfigData>& configData,
                                                         Stats& stats) {
    for (const auto& playlist : playlists) {
        if (!playlist)
            continue;
        const int type = playlist->playlistType();
        if (isList(type))
            doUpdateMediaPlaylistFromCloud(playlist, items, autoImportIfNecessary, removeExtraSongsFromPlaylists,
                                           configData, stats);
        else if (holdsEntries(type)) {
            // The folder first: one the musician left empty comes back too, with its order.
            cvnPerformBlockAndWait(configData, [&] {
                if (const NodePtr folder = mediaPlaylistForCloudPlaylist(playlist, configData, stats))
                    if (applySort(*folder, *playlist))
                        stats.add(Stats::PlaylistsUpdated, 1);
            });
            // Runs outside the block above, because each list enters the context's queue by itself
            // and looks up its songs between blocks. The children are tried even when their folder
            // could not be made.
            doUpdateMediaPlaylistsFromCloud(playlist->children(), items, autoImportIfNecessary,
                                            removeExtraSongsFromPlaylists, configData, stats);
        }
    }
}

void CVNPlaylistRestore::doUpdateMediaPlaylistFromCloud(const VelloraCloudBackupPlaylistPtr& playlist,
                                                        const Items& items, bool autoImportIfNecessary,
                                                        bool removeExtraSongsFromPlaylists,
                                                        const std::shared_ptr<CVNConfigData>& configData,
                                                        Stats& stats) {
    NodePtr node;
    int type = -1;
    // The node's type is read inside the block, on the queue the node belongs to, and kept for use
    // after it. The captures by reference are valid because the call waits.
    cvnPerformBlockAndWait(configData, [&] {
        node = mediaPlaylistForCloudPlaylist(playlist, configData, stats);
        if (node) {
            type = node->playlistTypeAsEnum();
            if (applySort(*node, *playlist))
                stats.add(Stats::PlaylistsUpdated, 1);
        }
    });
    if (!node) {
        stats.add(Stats::PlaylistsFailed, 1);
        return;
    }
    // Tests the local node's type, which can differ from the backed-up one.
    if (isList(type))
        doMediaPlaylistContainsSongsFromCloudPlaylist(node, playlist, items, autoImportIfNecessary,
                                                      removeExtraSongsFromPlaylists, stats);
}

// Missing parents are made on the way: for a new playlist P in a new folder F, the call for P asks
// for F, which asks for its null parent and gets the root. F is then made under the root and P
// under F, which counts one folder and one playlist as created.
CVNPlaylistRestore::NodePtr CVNPlaylistRestore::mediaPlaylistForCloudPlaylist(
    const VelloraCloudBackupPlaylistPtr& playlist, const std::shared_ptr<CVNConfigData>& configData, Stats& stats) {
    if (!configData)
        return nullptr;
    if (!playlist)
        return configData->playlists();
    const int type = playlist->playlistType();
    // Taken from the controller, not looked up by the backed-up identifier, and never created
    // here.
    if (type == CVNMediaPlaylistTypeAllTunes)
        return m_controller->mediaPlaylistAllTunes();

    const NodePtr found =
        m_controller->doMediaPlaylistForPersistentID(playlist->persistentID(), configData->managedObjectContext());
    // A node of the same type is reused where it stands: it may be renamed, but it is not moved to
    // the backed-up parent. One of another type does not count as a match.
    if (found && found->playlistTypeAsEnum() == type) {
        // A backup without a name does not blank the local one.
        if (!playlist->name().isNull() && !sameName(found->name(), playlist->name())) {
            found->setName(playlist->name());
            stats.add(Stats::PlaylistsUpdated, 1);
        }
        return found;
    }
    const NodePtr parent = mediaPlaylistForCloudPlaylist(playlist->parent(), configData, stats);
    if (!parent)
        return nullptr;
    switch (type) {
    case CVNMediaPlaylistTypeFolder: {
        auto folder = m_controller->doMediaPlaylistCreate(CVNMediaPlaylistTypeFolder, playlist->name(), parent,
                                                          playlist->persistentID(), configData);
        if (folder)
            stats.add(Stats::FoldersCreated, 1);
        return folder;
    }
    case CVNMediaPlaylistTypePlaylist:
    // With no local node of its type, a list of songs with marks is made as a plain playlist, so
    // the removal of extra songs can apply to it too.
    case CVNMediaPlaylistTypeAllTunesWithMarks: {
        auto list = m_controller->doMediaPlaylistCreate(CVNMediaPlaylistTypePlaylist, playlist->name(), parent,
                                                        playlist->persistentID(), configData);
        stats.add(list ? Stats::PlaylistsCreated : Stats::PlaylistsFailed, 1);
        return list;
    }
    // Other types are not created: the result is the node found under the identifier, whatever its
    // type, or null.
    default:
        return found;
    }
}

void CVNPlaylistRestore::doMediaPlaylistContainsSongsFromCloudPlaylist(const NodePtr& node,
                                                                       const VelloraCloudBackupPlaylistPtr& playlist,
                                                                       const Items& items, bool autoImportIfNecessary,
                                                                       bool removeExtraSongsFromPlaylists,
                                                                       Stats& stats) {
    if (!node || !playlist)
        return;
    using SongPtr = CVNMediaController::SongPtr;
    // The distinct songs in backup order. Two items that match the same song give one record,
    // placed where the first of them stood.
    QList<SongPtr> records;
    QSet<SongPtr> held;
    for (const auto& item : songsOf(*playlist, items)) {
        stats.add(Stats::TracksConsidered, item->restorationValue());
        countIn(*item);
        // The lookups finish before the block below begins, so the edits to the node run together
        // without a search or an import between them.
        const SongPtr song = m_matching.mediaItemLocalDataFromTrackDictionary(item->itemDictionary(),
                                                                              autoImportIfNecessary);
        if (!song) {
            stats.add(Stats::TracksFailed, 1);
            stats.noteSongFailed(item.get(), item->title(), failureReason(*item, autoImportIfNecessary));
            continue;
        }
        // An item without an "audioMarks" entry counts as having no marks.
        stats.noteSongRestored(item.get(),
                               uint64_t(item->itemDictionary().value(QStringLiteral("audioMarks")).toList().size()));
        if (!held.contains(song)) {
            held.insert(song);
            records.append(song);
        }
    }

    cvnPerformBlockAndWait(node, [&] {
        // The node's order, kept in step with each edit instead of being read again.
        QList<SongPtr> order = node->mediaItems();
        // Before step i the first i places hold the first i records. With A, B, C in the node and
        // C, D, A in the backup, C moves from 2 to 0, giving C, A, B; D is inserted at 1, giving
        // C, D, A, B; A is already at 2. B, which the backup lacks, ends up behind them. One track
        // is counted as added and two as updated.
        for (qsizetype i = 0; i < records.size(); ++i) {
            const SongPtr& song = records[i];
            const qsizetype p = std::min(i, order.size());
            const qsizetype q = order.indexOf(song, 0);
            if (q < 0) {
                node->insertObjectInMediaItemsAtIndex(song, p);
                order.insert(p, song);
                stats.add(Stats::TracksAdded, 1);
                continue;
            }
            if (q != p) {
                // The target is an index in the list after the song has been taken out, which is
                // also how order.move() reads it.
                const qsizetype to = q < p ? p - 1 : p;
                // The play queue must not take the song for one that left the list.
                m_controller->objectsAreMovingInContainer(QList<SongPtr>{song}, node.get());
                node->moveMediaItemsObjectsAtIndexes({q}, to);
                // Cleared right after the move, since an entry left behind would make a later real
                // removal of this song look like a reordering.
                m_controller->objectsAreMovingInContainer(std::nullopt, node.get());
                order.move(q, to);
            }
            // Counts a song that was already in place as well as one that was moved.
            stats.add(Stats::TracksUpdated, 1);
        }
        // Only a full restore may remove songs: with a selection, a song missing from the held
        // ones may simply not have been chosen. The local node's type decides, so the list of all
        // songs loses none.
        if (removeExtraSongsFromPlaylists && items.isEmpty() &&
            node->playlistTypeAsEnum() == CVNMediaPlaylistTypePlaylist) {
            QList<SongPtr> unlisted;
            // Collected first and removed in one call, so the order is not changed while it is
            // being walked.
            for (const auto& song : order)
                if (!held.contains(song))
                    unlisted.append(song);
            if (!unlisted.isEmpty()) {
                node->removeMediaItems(unlisted);
                stats.add(Stats::TracksRemoved, uint64_t(unlisted.size()));
            }
        }
    });
}

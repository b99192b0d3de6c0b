/*
 * Counts and collects the songs of a tree of backup playlists, where song lists hold items and
 * containers hold further playlists. The two counts are worked out together on first request and
 * cached per node until setItemsCounted(false), while the collecting methods walk the tree anew
 * each time.
 */
#include "store/VelloraCloudBackupPlaylist.h"

#include <utility>

uint64_t VelloraCloudBackupPlaylist::itemsCount() {
    countItems();
    return m_itemsCount;
}

uint64_t VelloraCloudBackupPlaylist::incompleteItemsCount() {
    countItems();
    return m_incompleteItemsCount;
}

// A song list counts its songs, but a container counts the song lists below it. One holding a
// complete list, an incomplete list and a container with one complete list gets 3 items, 1
// incomplete.
void VelloraCloudBackupPlaylist::countItems() {
    if (m_itemsCounted)
        return;
    uint64_t count = 0, incomplete = 0;
    if (isSongList(m_playlistType)) {
        count = uint64_t(m_backupItems.size());
        // Read through the const list: the restore copies these lists on another queue, and a non-const
        // iteration would detach (write) a list shared with that copy.
        for (const VelloraCloudBackupItemPtr& item : std::as_const(m_backupItems))
            if (item->restorationType() == 0)
                ++incomplete;
    } else if (isContainer(m_playlistType)) {
        for (const auto& child : std::as_const(m_children)) {
            if (isSongList(child->playlistType())) {
                ++count;
                if (child->incompleteItemsCount() != 0)
                    ++incomplete;
            } else if (isContainer(child->playlistType())) {
                count += child->itemsCount();
                incomplete += child->incompleteItemsCount();
            }
        }
    }
    m_itemsCount = count;
    m_incompleteItemsCount = incomplete;
    m_itemsCounted = true;
}

// Clearing goes down the tree because a container's recount reads its children's cached values. It
// does not go up, so containers above need clearing too.
void VelloraCloudBackupPlaylist::setItemsCounted(bool counted) {
    m_itemsCounted = counted;
    if (!counted)
        for (const auto& child : std::as_const(m_children))
            child->setItemsCounted(false);
}

// Songs already in the list are kept and not added twice; sameness is by object, not by persistent
// ID.
void VelloraCloudBackupPlaylist::getBackupItems(QList<VelloraCloudBackupItemPtr>& items) const {
    QSet<const VelloraCloudBackupItem*> seen;
    for (const VelloraCloudBackupItemPtr& item : items)
        seen.insert(item.get());
    addBackupItems(items, seen);
}

void VelloraCloudBackupPlaylist::addBackupItems(QList<VelloraCloudBackupItemPtr>& items,
                                                QSet<const VelloraCloudBackupItem*>& seen) const {
    if (m_playlistType == 0 || m_playlistType == 3) {
        for (const VelloraCloudBackupItemPtr& item : m_backupItems)
            if (!seen.contains(item.get())) {
                seen.insert(item.get());
                items.append(item);
            }
    } else if (isContainer(m_playlistType)) {
        for (const auto& child : m_children)
            child->addBackupItems(items, seen);
    }
}

QList<VelloraCloudBackupItemPtr> VelloraCloudBackupPlaylist::backupItemsFromPlaylists(
    const QList<std::shared_ptr<VelloraCloudBackupPlaylist>>& playlists) {
    QList<VelloraCloudBackupItemPtr> items;
    // One set serves all the playlists, so a shared song appears once, where it was first met.
    QSet<const VelloraCloudBackupItem*> seen;
    for (const auto& playlist : playlists)
        playlist->addBackupItems(items, seen);
    return items;
}

// Counts each playlist as 1 besides its songs, repeats included: a container with lists of 3 and 5
// songs gives 1 + 4 + 6 = 11.
uint64_t VelloraCloudBackupPlaylist::numberOfItemsRecursive(const VelloraCloudBackupPlaylist& playlist) {
    const int32_t type = playlist.playlistType();
    if (isSongList(type))
        return 1 + uint64_t(playlist.backupItems().size());
    if (isContainer(type)) {
        uint64_t count = 1;
        for (const auto& child : playlist.children())
            count += numberOfItemsRecursive(*child);
        return count;
    }
    return 1;
}

#pragma once

#include "store/VelloraCloudBackupItem.h"

#include <QList>
#include <QSet>
#include <atomic>

// One node of a backup's playlist tree: a list with its backed-up songs in order, or a folder or group with its
// entries. Types are numbered as CVNMediaPlaylistType; a top-level entry has no parent.
class VelloraCloudBackupPlaylist {
public:
    int32_t playlistType() const { return m_playlistType; }
    void setPlaylistType(int32_t type) { m_playlistType = type; }
    QVariant persistentID() const { return m_persistentID; }
    void setPersistentID(const QVariant& id) { m_persistentID = id; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    std::shared_ptr<VelloraCloudBackupPlaylist> parent() const { return m_parent.lock(); }
    void setParent(const std::shared_ptr<VelloraCloudBackupPlaylist>& parent) { m_parent = parent; }
    const QList<std::shared_ptr<VelloraCloudBackupPlaylist>>& children() const { return m_children; }
    void setChildren(const QList<std::shared_ptr<VelloraCloudBackupPlaylist>>& children) { m_children = children; }
    // The list's sort order and direction as the backup holds them (invalid when it holds none).
    QVariant mediaSortOrder() const { return m_mediaSortOrder; }
    QVariant mediaSortAscending() const { return m_mediaSortAscending; }
    void setMediaSort(const QVariant& order, const QVariant& ascending) {
        m_mediaSortOrder = order;
        m_mediaSortAscending = ascending;
    }
    const QList<VelloraCloudBackupItemPtr>& backupItems() const { return m_backupItems; }
    void setBackupItems(const QList<VelloraCloudBackupItemPtr>& items) { m_backupItems = items; }

    // Whether the node holds songs (plain lists, the all-songs list, the songs with marks) rather than entries.
    static bool isSongList(int32_t type) { return type == 0 || type == 3 || type == 4; }
    static bool isContainer(int32_t type) { return type == 1 || type == 2; }

    // For a list: its songs and those that can be restored in no way. For a folder or group: the lists inside it
    // (nested containers count their own lists) and those of them with such a song. Worked out on first ask
    // after `setItemsCounted(false)`, which reaches every descendant.
    uint64_t itemsCount();
    uint64_t incompleteItemsCount();
    void countItems();
    bool itemsCounted() const { return m_itemsCounted; }
    void setItemsCounted(bool counted);

    // Adds the songs of a list (plain or all songs) or of the lists inside a container, each once.
    void getBackupItems(QList<VelloraCloudBackupItemPtr>& items) const;
    // The songs of the given playlists and their descendants, in the order first met.
    static QList<VelloraCloudBackupItemPtr>
    backupItemsFromPlaylists(const QList<std::shared_ptr<VelloraCloudBackupPlaylist>>& playlists);
    // The node, its descendants and the songs of its lists.
    static uint64_t numberOfItemsRecursive(const VelloraCloudBackupPlaylist& playlist);

private:
    void addBackupItems(QList<VelloraCloudBackupItemPtr>& items, QSet<const VelloraCloudBackupItem*>& seen) const;

    int32_t m_playlistType = 0;
    QVariant m_persistentID;
    QString m_name;
    QVariant m_mediaSortOrder, m_mediaSortAscending;
    std::weak_ptr<VelloraCloudBackupPlaylist> m_parent; // the parent holds its children
    QList<std::shared_ptr<VelloraCloudBackupPlaylist>> m_children;
    QList<VelloraCloudBackupItemPtr> m_backupItems;
    // Written by the restorable-status pass on its queue, read by the restore window.
    std::atomic<uint64_t> m_itemsCount{0};
    std::atomic<uint64_t> m_incompleteItemsCount{0};
    std::atomic<bool> m_itemsCounted{false};
};

using VelloraCloudBackupPlaylistPtr = std::shared_ptr<VelloraCloudBackupPlaylist>;

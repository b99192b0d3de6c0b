#pragma once

#include "store/VelloraCloudBackupItem.h"

#include <QList>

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
    const QList<VelloraCloudBackupItemPtr>& backupItems() const { return m_backupItems; }
    void setBackupItems(const QList<VelloraCloudBackupItemPtr>& items) { m_backupItems = items; }

private:
    int32_t m_playlistType = 0;
    QVariant m_persistentID;
    QString m_name;
    std::weak_ptr<VelloraCloudBackupPlaylist> m_parent; // the parent holds its children
    QList<std::shared_ptr<VelloraCloudBackupPlaylist>> m_children;
    QList<VelloraCloudBackupItemPtr> m_backupItems;
};

using VelloraCloudBackupPlaylistPtr = std::shared_ptr<VelloraCloudBackupPlaylist>;

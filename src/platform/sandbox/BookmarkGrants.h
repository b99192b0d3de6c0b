#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

namespace platform {

// Persistent access tokens ("bookmarks") for paths outside the application's own folders, and the registry of
// paths granted in this run. A bookmark records the path and the identity of the item (device and inode): it
// resolves while the path is readable, and is stale when the item at the path is no longer the one it was
// made for (replaced), so that the caller renews it.
class BookmarkGrants {
public:
    struct Resolution {
        QString path;       // empty when resolution failed
        bool stale = false;
        Error error;
        bool ok() const { return !path.isEmpty(); }
    };

    static BookmarkGrants& shared();

    // Bookmark data for a readable item, or nullopt with the error.
    std::optional<QByteArray> createBookmark(const QString& path, Error* error = nullptr);
    Resolution resolveBookmark(const QByteArray& data);

    // Access to a resolved item lasts from start to stop (counted); answers false for a path that no granted
    // path covers.
    bool startAccessingSecurityScopedResource(const QString& path);
    void stopAccessingSecurityScopedResource(const QString& path);
    // Whether the path, or its nearest granted ancestor, was granted in this run.
    bool isGranted(const QString& path) const;
    int accessCount(const QString& path) const;

private:
    void grant(const QString& path);

    mutable std::mutex m_lock;
    QHash<QString, int> m_granted; // path -> running accesses
};

} // namespace platform

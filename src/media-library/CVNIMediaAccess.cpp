/*
 * Answers questions of file access: readability comes from the file system, bookmarks and access
 * grants from the shared BookmarkGrants registry, and the choice of a folder from the installed
 * chooser.
 */
#include "media-library/CVNIMediaAccess.h"

#include "platform/sandbox/BookmarkGrants.h"

#include <QFileInfo>

CVNIMediaAccess::~CVNIMediaAccess() = default;

bool CVNIMediaAccess::isReadable(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isReadable();
}

std::optional<QByteArray> CVNIMediaAccess::createBookmark(const QUrl& url, platform::Error* error) {
    return platform::BookmarkGrants::shared().createBookmark(url.toLocalFile(), error);
}

CVNIMediaAccess::Resolution CVNIMediaAccess::resolveBookmark(const QByteArray& data) {
    const auto r = platform::BookmarkGrants::shared().resolveBookmark(data);
    Resolution out;
    if (r.ok())
        out.url = QUrl::fromLocalFile(r.path);
    // Copied on failure too, so a caller with an empty URL still learns the reason.
    out.stale = r.stale;
    out.error = r.error;
    return out;
}

bool CVNIMediaAccess::startAccessing(const QUrl& url) {
    return platform::BookmarkGrants::shared().startAccessingSecurityScopedResource(url.toLocalFile());
}

QUrl CVNIMediaAccess::chooseFolder(const CVNIMediaAccessRequest& request) {
    // With no chooser installed the caller gets the same empty URL as after a cancel.
    return m_chooser ? m_chooser(request) : QUrl();
}

#include "media-library/CVNIMediaAccess.h"

#include <QFileInfo>

#ifdef CVNI_HAVE_BOOKMARK_GRANTS
#include "platform/sandbox/BookmarkGrants.h"
#endif

CVNIMediaAccess::~CVNIMediaAccess() = default;

bool CVNIMediaAccess::isReadable(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isReadable();
}

#ifdef CVNI_HAVE_BOOKMARK_GRANTS

std::optional<QByteArray> CVNIMediaAccess::createBookmark(const QUrl& url, platform::Error* error) {
    return platform::BookmarkGrants::shared().createBookmark(url.toLocalFile(), error);
}

CVNIMediaAccess::Resolution CVNIMediaAccess::resolveBookmark(const QByteArray& data) {
    const auto r = platform::BookmarkGrants::shared().resolveBookmark(data);
    Resolution out;
    if (r.ok())
        out.url = QUrl::fromLocalFile(r.path);
    out.stale = r.stale;
    out.error = r.error;
    return out;
}

bool CVNIMediaAccess::startAccessing(const QUrl& url) {
    return platform::BookmarkGrants::shared().startAccessingSecurityScopedResource(url.toLocalFile());
}

#else

// Without a grants registry a bookmark is the folder's path: it resolves while the folder can be read.
std::optional<QByteArray> CVNIMediaAccess::createBookmark(const QUrl& url, platform::Error* error) {
    const QString path = url.toLocalFile();
    if (!isReadable(path)) {
        platform::setError(error, platform::Error(platform::Error::kCocoaDomain, 260,
                                                  QStringLiteral("The folder \"%1\" cannot be read.").arg(path)));
        return std::nullopt;
    }
    return path.toUtf8();
}

CVNIMediaAccess::Resolution CVNIMediaAccess::resolveBookmark(const QByteArray& data) {
    Resolution out;
    const QString path = QString::fromUtf8(data);
    if (!isReadable(path))
        out.error = platform::Error(platform::Error::kCocoaDomain, 4, QStringLiteral("The bookmark cannot be resolved."));
    else
        out.url = QUrl::fromLocalFile(path);
    return out;
}

bool CVNIMediaAccess::startAccessing(const QUrl& url) { return isReadable(url.toLocalFile()); }

#endif

QUrl CVNIMediaAccess::chooseFolder(const CVNIMediaAccessRequest& request) {
    return m_chooser ? m_chooser(request) : QUrl();
}

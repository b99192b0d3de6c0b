/*
 * Turns a readable path into a small JSON record, and that record back into a path after checking
 * that the item exists and can be read. Both directions end by entering the cleaned path in
 * m_granted, which the access calls consult. A grant covers the path and what lies below it. The
 * table is guarded by m_lock, which is not recursive, so a method holding it must not call another
 * that takes it.
 */
#include "platform/sandbox/BookmarkGrants.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
const QString kFormat = QStringLiteral("vellora-bookmark");
constexpr int kVersion = 1;
constexpr int kMaxBookmarkBytes = 64 * 1024;

Error fileError(qint64 code, const QString& path, const QString& what) {
    QVariantMap info;
    info.insert(Error::kLocalizedDescriptionKey, what);
    info.insert(QStringLiteral("NSFilePath"), path);
    return Error(Error::kCocoaDomain, code, info);
}

bool identity(const QString& path, quint64* device, quint64* inode) {
    struct stat st {};
    // stat follows symbolic links, so the numbers are the target's: a link pointed at another file
    // counts as a different item.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *device = quint64(st.st_dev);
    *inode = quint64(st.st_ino);
    return true;
}

bool readable(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}
} // namespace

BookmarkGrants& BookmarkGrants::shared() {
    static BookmarkGrants* grants = new BookmarkGrants; // lives until the process ends
    return *grants;
}

void BookmarkGrants::grant(const QString& path) {
    std::lock_guard guard(m_lock);
    // insert would overwrite the count: resolving a bookmark again while two accesses run would
    // turn 2 into 0.
    if (!m_granted.contains(path))
        m_granted.insert(path, 0);
}

std::optional<QByteArray> BookmarkGrants::createBookmark(const QString& path, Error* error) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    quint64 device = 0, inode = 0;
    if (path.isEmpty() || !identity(clean, &device, &inode)) {
        setError(error, fileError(260, clean, QStringLiteral("The file doesn\u2019t exist.")));
        return std::nullopt;
    }
    if (!readable(clean)) {
        setError(error, fileError(257, clean, QStringLiteral("You don\u2019t have permission to access the file.")));
        return std::nullopt;
    }
    QJsonObject object;
    object.insert(QStringLiteral("format"), kFormat);
    object.insert(QStringLiteral("version"), kVersion);
    object.insert(QStringLiteral("path"), clean);
    // Stored as text because a JSON number read as a double is exact only up to 9007199254740992,
    // and an inode may be larger.
    object.insert(QStringLiteral("device"), QString::number(device));
    object.insert(QStringLiteral("inode"), QString::number(inode));
    grant(clean);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

BookmarkGrants::Resolution BookmarkGrants::resolveBookmark(const QByteArray& data) {
    Resolution result;
    QJsonParseError parseError{};
    const QJsonDocument document =
        data.size() <= kMaxBookmarkBytes ? QJsonDocument::fromJson(data, &parseError) : QJsonDocument();
    const QJsonObject object = document.object();
    const QString path = object.value(QStringLiteral("path")).toString();
    // An oversized record arrives here as an empty document and fails the first test. The path
    // must already be clean, since the grant table is looked up by cleaned paths.
    if (!document.isObject() || object.value(QStringLiteral("format")).toString() != kFormat ||
        object.value(QStringLiteral("version")).toInt() != kVersion || !QDir::isAbsolutePath(path) ||
        QDir::cleanPath(path) != path) {
        result.error = fileError(259, path, QStringLiteral("The bookmark data isn\u2019t in the correct format."));
        return result;
    }
    quint64 device = 0, inode = 0;
    if (!identity(path, &device, &inode)) {
        result.error = fileError(260, path, QStringLiteral("The file doesn\u2019t exist."));
        return result;
    }
    if (!readable(path)) {
        result.error = fileError(257, path, QStringLiteral("You don\u2019t have permission to access the file."));
        return result;
    }
    result.path = path;
    // A missing field reads as an empty string, differs from the number and makes the result
    // stale, not failed.
    result.stale = object.value(QStringLiteral("device")).toString() != QString::number(device) ||
                   object.value(QStringLiteral("inode")).toString() != QString::number(inode);
    grant(path);
    return result;
}

bool BookmarkGrants::isGranted(const QString& path) const {
    std::lock_guard guard(m_lock);
    // Grants are absolute paths: a relative one is covered by none (and would climb to "." for ever).
    if (!QDir::isAbsolutePath(path))
        return false;
    QString p = QDir::cleanPath(path);
    // Climbs one whole component at a time: /a/b/c, /a/b, /a, then /, whose parent is itself and
    // ends the loop. A grant for /music therefore does not cover /music2.
    for (;;) {
        if (m_granted.contains(p))
            return true;
        const QString parent = QFileInfo(p).path();
        if (parent == p)
            return false;
        p = parent;
    }
}

bool BookmarkGrants::startAccessingSecurityScopedResource(const QString& path) {
    // isGranted takes m_lock itself, so it has to finish before the lock below is taken.
    if (!isGranted(path))
        return false;
    std::lock_guard guard(m_lock);
    // A path covered through an ancestor gets its own entry here, starting from 0.
    ++m_granted[QDir::cleanPath(path)];
    return true;
}

void BookmarkGrants::stopAccessingSecurityScopedResource(const QString& path) {
    std::lock_guard guard(m_lock);
    auto it = m_granted.find(QDir::cleanPath(path));
    // A stop without a start leaves the count at 0, and the entry stays, so the path remains
    // granted.
    if (it != m_granted.end() && it.value() > 0)
        --it.value();
}

int BookmarkGrants::accessCount(const QString& path) const {
    std::lock_guard guard(m_lock);
    return m_granted.value(QDir::cleanPath(path));
}

} // namespace platform

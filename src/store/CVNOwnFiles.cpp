/*
 * Decides by resolved location whether a path belongs to one of the given folders, and deletes
 * only through that decision. Existing files go through realPathInside(), whose result is the
 * resolved path and not the one passed in. Targets still to be created go through
 * targetLiesInside().
 */
#include "store/CVNOwnFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace CVNOwnFiles {

namespace {

// The added slash keeps a sibling out: "/a/music2/x" does not lie below "/a/music". The folder
// itself does not count either.
bool isBelow(const QString& real, const QString& folder) {
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    return !real.isEmpty() && !realFolder.isEmpty() && real.startsWith(realFolder + QLatin1Char('/'));
}

} // namespace

QString realPathInside(const QString& path, const QString& folder) {
    if (path.isEmpty() || folder.isEmpty())
        return {};
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!isBelow(real, folder))
        return {};
    return QFileInfo(real).isFile() ? real : QString();
}

QString realPathInsideAny(const QString& path, const QStringList& folders) {
    for (const QString& folder : folders)
        if (QString real = realPathInside(path, folder); !real.isEmpty())
            return real;
    return {};
}

bool targetLiesInside(const QString& path, const QString& folder) {
    if (path.isEmpty() || folder.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    QStringList rest;
    QString existing = path;
    // Climbs to the deepest existing ancestor and keeps the missing names in order: with only
    // "/a/music" present, "/a/music/new/x" leaves "new" and "x". Reaching the root without a match
    // ends the climb.
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString name = info.fileName();
        if (name == QLatin1String(".") || name == QLatin1String("..") || existing == info.path())
            return false;
        rest.prepend(name);
        existing = info.path();
    }
    for (const QString& part : std::as_const(rest))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    const QString real = QFileInfo(existing).canonicalFilePath();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || realFolder.isEmpty())
        return false;
    // With nothing missing, the path must lie strictly below the folder; otherwise its existing
    // ancestor may be the folder itself.
    return rest.isEmpty() ? isBelow(real, folder) : (real == realFolder || isBelow(real, folder));
}

bool targetLiesInsideAny(const QString& path, const QStringList& folders) {
    for (const QString& folder : folders)
        if (targetLiesInside(path, folder))
            return true;
    return false;
}

// Deletes the resolved file, so a link given as the path stays. False also when the removal fails.
bool removeOwnFile(const QString& path, const QString& folder) {
    const QString real = realPathInside(path, folder);
    return !real.isEmpty() && QFile::remove(real);
}

bool removeOwnFileInAny(const QString& path, const QStringList& folders) {
    const QString real = realPathInsideAny(path, folders);
    return !real.isEmpty() && QFile::remove(real);
}

} // namespace CVNOwnFiles

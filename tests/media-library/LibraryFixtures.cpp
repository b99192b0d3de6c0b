/*
 * Builds the inputs for media library tests: library files on disk, stored preferences and a
 * table-driven fake for file access. Track maps go into writeLibrary, which saves them as an XML
 * property list, and libraryOver opens a new library on such a path with a FakeAccess in place.
 * Tests steer the fake through its public sets and flags, then read back what it recorded. The
 * preference and bookmark helpers change stored settings rather than one library object.
 */
#include "LibraryFixtures.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

namespace mltest {

QVariantMap track(qint64 id, QVariantMap fields) {
    fields.insert(QStringLiteral("Track ID"), id);
    return fields;
}

QString fileURL(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

QString writeLibrary(const QString& folder, const QVariantList& tracks, const QVariantList& playlists,
                     QVariantMap root) {
    QVariantMap trackMap;
    // Tracks are keyed by their ID as text, so of two tracks with the same ID the later one
    // replaces the earlier.
    for (const QVariant& t : tracks)
        trackMap.insert(t.toMap().value(QStringLiteral("Track ID")).toString(), t);
    // A Tracks or Playlists entry already in root wins over the arguments.
    if (!root.contains(QStringLiteral("Tracks")))
        root.insert(QStringLiteral("Tracks"), trackMap);
    if (!root.contains(QStringLiteral("Playlists")))
        root.insert(QStringLiteral("Playlists"), playlists);
    const auto xml = platform::plist::write(root, platform::PropertyListFormat::Xml);
    return writeText(folder + QStringLiteral("/Library.xml"), xml.value_or(QByteArray()));
}

QString writeText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

bool FakeAccess::isReadable(const QString& path) {
    QString p = path;
    // Strips trailing slashes, so "/music//" is looked up as "/music"; the size check keeps the
    // root "/" itself.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return readable.contains(p);
}

std::optional<QByteArray> FakeAccess::createBookmark(const QUrl& url, platform::Error* error) {
    if (failCreate) {
        if (error)
            *error = platform::Error(platform::Error::kCocoaDomain, 256, QStringLiteral("cannot create"));
        return std::nullopt;
    }
    return QByteArray("bm:") + url.toLocalFile().toUtf8();
}

CVNIMediaAccess::Resolution FakeAccess::resolveBookmark(const QByteArray& data) {
    Resolution r;
    const QString text = QString::fromUtf8(data);
    // Both tables hold the whole bookmark text, such as "bm:/music", so they are asked with the
    // prefix that mid(3) cuts off below.
    if (unresolvable.contains(text)) {
        r.error = platform::Error(platform::Error::kCocoaDomain, 4, QStringLiteral("gone"));
        return r;
    }
    r.url = QUrl::fromLocalFile(text.mid(3));
    r.stale = stale.contains(text);
    return r;
}

bool FakeAccess::startAccessing(const QUrl& url) {
    started.append(url.toLocalFile());
    return true;
}

QUrl FakeAccess::chooseFolder(const CVNIMediaAccessRequest& request) {
    requests.append(request);
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        ++chooserCallsOffMain;
    return chooserAnswer;
}

std::shared_ptr<CVNIMediaLibrary> libraryOver(const QString& path, std::shared_ptr<FakeAccess> access) {
    auto library = std::make_shared<CVNIMediaLibrary>();
    if (!access) {
        access = std::make_shared<FakeAccess>();
        access->readable = {QStringLiteral("/"), QStringLiteral("/music")};
    }
    library->setMediaAccess(access);
    library->setITunesLibraryFileURL(QUrl::fromLocalFile(path));
    return library;
}

void setRecentLibraries(const QStringList& urls) {
    platform::UserDefaults preferences(CVNIMediaLibrary::applicationPreferencesFilePath());
    // An empty list removes the key, so the library finds no entry instead of an empty one.
    if (urls.isEmpty())
        preferences.removeObject(QStringLiteral("iTunesRecentDatabases"));
    else
        preferences.setObject(urls, QStringLiteral("iTunesRecentDatabases"));
    preferences.synchronize();
}

void clearBookmarks() {
    platform::UserDefaults::standard().removeObject(CVNIMediaLibraryITunesLibrarySecurityBookmarkKey);
}

} // namespace mltest

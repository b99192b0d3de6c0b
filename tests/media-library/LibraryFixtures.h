#pragma once

#include "media-library/CVNIMediaPlayer.h"

#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>

namespace mltest {

// A track dictionary with its "Track ID" and a local file of the given name below /music.
QVariantMap track(qint64 id, QVariantMap fields = {});
QString fileURL(const QString& path);

// Writes a library property list; answers its path.
QString writeLibrary(const QString& folder, const QVariantList& tracks, const QVariantList& playlists,
                     QVariantMap root = {});
QString writeText(const QString& path, const QByteArray& bytes);

// Readability and bookmarks by table; the chooser answers what the test says and counts its calls.
class FakeAccess : public CVNIMediaAccess {
public:
    QSet<QString> readable;
    QSet<QString> unresolvable; // bookmark data that fails to resolve
    QSet<QString> stale;        // bookmark data that resolves stale
    bool failCreate = false;
    QUrl chooserAnswer;
    QList<CVNIMediaAccessRequest> requests;
    QStringList started;
    int chooserCallsOffMain = 0;

    bool isReadable(const QString& path) override;
    std::optional<QByteArray> createBookmark(const QUrl& url, platform::Error* error) override;
    Resolution resolveBookmark(const QByteArray& data) override;
    bool startAccessing(const QUrl& url) override;
    QUrl chooseFolder(const CVNIMediaAccessRequest& request) override;
};

// A library of its own (not the shared one) over the given file, with a fake access that can read everything.
std::shared_ptr<CVNIMediaLibrary> libraryOver(const QString& path, std::shared_ptr<FakeAccess> access = {});

// Sets the recent-libraries list of the preferences file.
void setRecentLibraries(const QStringList& urls);
// Clears the stored bookmarks.
void clearBookmarks();

} // namespace mltest

#include "app/MediaLibraryStartup.h"

#include "media-library/CVNIMediaLibrary.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Real grants, but the songs' folder reads as closed to the process until it has been granted.
class ClosedFolderAccess : public CVNIMediaAccess {
public:
    QString closed;
    QStringList started;
    bool isReadable(const QString& path) override {
        return !path.startsWith(closed) && CVNIMediaAccess::isReadable(path);
    }
    bool startAccessing(const QUrl& url) override {
        started.append(url.toLocalFile());
        return CVNIMediaAccess::startAccessing(url);
    }
};

void clearRecentLibraries() {
    platform::UserDefaults preferences(CVNIMediaLibrary::applicationPreferencesFilePath());
    preferences.removeObject(QStringLiteral("iTunesRecentDatabases"));
    preferences.synchronize();
    platform::UserDefaults::standard().removeObject(CVNIMediaLibraryITunesLibrarySecurityBookmarkKey);
}

// No library known, the user picks the file, its items appear, and the folder of the songs is asked for once
// through the application's chooser (scripted here) and granted.
TEST(MediaLibraryStartupTest, PickingTheLibraryFileAndGrantingTheSongsFolder) {
    clearRecentLibraries();
    QTemporaryDir dir;
    const QString songs = dir.filePath(QStringLiteral("Songs"));
    QDir().mkpath(songs);
    const QVariantMap track{{QStringLiteral("Track ID"), 1},
                            {QStringLiteral("Name"), QStringLiteral("First song")},
                            {QStringLiteral("Location"), QUrl::fromLocalFile(songs + QStringLiteral("/a.mp3")).toString()}};
    const QVariantMap root{{QStringLiteral("Music Folder"), QUrl::fromLocalFile(songs + QLatin1Char('/')).toString()},
                           {QStringLiteral("Tracks"), QVariantMap{{QStringLiteral("1"), track}}},
                           {QStringLiteral("Playlists"), QVariantList{}}};
    const QString file = dir.filePath(QStringLiteral("Library.xml"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(platform::plist::write(root, platform::PropertyListFormat::Xml).value_or(QByteArray()));
    out.close();

    auto library = std::make_shared<CVNIMediaLibrary>();
    auto access = std::make_shared<ClosedFolderAccess>();
    access->closed = songs;
    library->setMediaAccess(access);
    QList<CVNIMediaAccessRequest> asked;
    MediaLibraryStartup::installFolderChooser(library, [&](const CVNIMediaAccessRequest& request) {
        asked.append(request);
        return QUrl::fromLocalFile(songs);
    });

    EXPECT_TRUE(library->iTunesLibraryFileURL().isEmpty()) << "no recent libraries";
    EXPECT_FALSE(library->allMediaItemsArray());
    EXPECT_TRUE(asked.isEmpty());

    MediaLibraryStartup::useLibraryFile(library, QUrl::fromLocalFile(file));
    ASSERT_FALSE(CVNIMediaLibrary::recentLibraryDatabases().isEmpty());
    EXPECT_EQ(QUrl(CVNIMediaLibrary::recentLibraryDatabases().first()).toLocalFile(), file);

    const auto items = library->allMediaItemsArray();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front()->title(), QStringLiteral("First song"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(QDir(asked[0].folderURL.toLocalFile()).absolutePath(), songs);
    EXPECT_EQ(asked[0].title, QStringLiteral("Allow Access to the Music Folder"));
    EXPECT_EQ(asked[0].prompt, QStringLiteral("Allow"));
    EXPECT_EQ(QDir(library->iTunesMusicDirectoryFileURL().toLocalFile()).absolutePath(), songs);
    EXPECT_TRUE(library->fileToBookmarkDictionary().contains(songs)) << "the grant is kept";

    // The next run finds the file through the recent list and the folder through the kept grant: no chooser.
    auto next = std::make_shared<CVNIMediaLibrary>();
    auto nextAccess = std::make_shared<ClosedFolderAccess>();
    nextAccess->closed = songs;
    next->setMediaAccess(nextAccess);
    MediaLibraryStartup::installFolderChooser(next, [&](const CVNIMediaAccessRequest& request) {
        asked.append(request);
        return QUrl();
    });
    EXPECT_EQ(next->iTunesLibraryFileURL().toLocalFile(), file);
    ASSERT_TRUE(next->allMediaItemsArray());
    EXPECT_EQ(QDir(next->iTunesMusicDirectoryFileURL().toLocalFile()).absolutePath(), songs);
    EXPECT_EQ(asked.size(), 1);
    ASSERT_EQ(nextAccess->started.size(), 1);
    EXPECT_EQ(QDir(nextAccess->started[0]).absolutePath(), songs);
    clearRecentLibraries();
}

} // namespace

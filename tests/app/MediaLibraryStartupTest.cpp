/*
 * Checks how the application finds its media library file, obtains access to the songs' folder and
 * remembers both. Small property list files are written to temporary folders, and scripted
 * choosers stand in for the dialogs, so each question asked can be counted. The first test follows
 * a first run and then a second one that relies on what was kept. The other covers the file status
 * shown to the user and the choosing of another file. Recent files and grants live in preferences
 * shared by the tests, so each test clears them before and after its work.
 */
#include "app/MediaLibraryStartup.h"

#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaLibrary.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Real grants, but the songs' folder reads as closed to the process until it has been granted.
class ClosedFolderAccess : public CVNIMediaAccess {
public:
    // The match is by text prefix, so closing the folder also closes the files below it. It must
    // be set before the library starts asking about paths.
    QString closed;
    QStringList started;
    bool isReadable(const QString& path) override {
        return !path.startsWith(closed) && CVNIMediaAccess::isReadable(path);
    }
    bool startAccessing(const QUrl& url) override {
        // The attempt is recorded before it is passed on, so it is listed whether or not access is
        // then obtained.
        started.append(url.toLocalFile());
        return CVNIMediaAccess::startAccessing(url);
    }
};

// Two stores have to be emptied: the recent list in the application's preferences file, and the
// folder grants in the standard defaults. With either left behind, a later test would start with a
// library or a grant already known.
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
    // Only the entry describes the song. No a.mp3 is written, because the test reads the title and
    // location and does not play anything.
    const QVariantMap track{{QStringLiteral("Track ID"), 1},
                            {QStringLiteral("Name"), QStringLiteral("First song")},
                            {QStringLiteral("Location"), QUrl::fromLocalFile(songs + QStringLiteral("/a.mp3")).toString()}};
    // The key "1" under Tracks matches the Track ID of its entry. The music folder ends in a
    // slash, which is why later checks compare absolute paths cleaned by QDir.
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
    // Both runs append to this one list, so a size of 1 at the very end shows that the second
    // chooser was not called.
    QList<CVNIMediaAccessRequest> asked;
    MediaLibraryStartup::installFolderChooser(library, [&](const CVNIMediaAccessRequest& request) {
        asked.append(request);
        return QUrl::fromLocalFile(songs);
    });

    // Before a file is picked there is no URL and no item list, and merely asking for them must
    // not bring up the folder chooser.
    EXPECT_TRUE(library->iTunesLibraryFileURL().isEmpty()) << "no recent libraries";
    EXPECT_FALSE(library->allMediaItemsArray());
    EXPECT_TRUE(asked.isEmpty());

    MediaLibraryStartup::useLibraryFile(library, QUrl::fromLocalFile(file));
    // An assertion rather than an expectation, because first() on an empty list is not allowed.
    ASSERT_FALSE(CVNIMediaLibrary::recentLibraryDatabases().isEmpty());
    // Recent entries are stored as URL strings, so the entry is parsed before being compared with
    // a plain path.
    EXPECT_EQ(QUrl(CVNIMediaLibrary::recentLibraryDatabases().first()).toLocalFile(), file);

    // Reading the items is the step that leads to the folder question, since the songs' folder is
    // closed to the process.
    const auto items = library->allMediaItemsArray();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front()->title(), QStringLiteral("First song"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(QDir(asked[0].folderURL.toLocalFile()).absolutePath(), songs);
    EXPECT_EQ(asked[0].title, QStringLiteral("Allow Access to the Music Folder"));
    EXPECT_EQ(asked[0].prompt, QStringLiteral("Allow"));
    EXPECT_EQ(QDir(library->iTunesMusicDirectoryFileURL().toLocalFile()).absolutePath(), songs);
    // The kept grants are keyed by plain folder path, not by URL.
    EXPECT_TRUE(library->fileToBookmarkDictionary().contains(songs)) << "the grant is kept";

    // The next run finds the file through the recent list and the folder through the kept grant: no chooser.
    auto next = std::make_shared<CVNIMediaLibrary>();
    // A new access object starts with an empty record, so what it lists below comes from the
    // second run alone.
    auto nextAccess = std::make_shared<ClosedFolderAccess>();
    nextAccess->closed = songs;
    next->setMediaAccess(nextAccess);
    // If this were called, `asked` would grow to 2 and the empty URL would grant nothing, so
    // either effect would show in the checks below.
    MediaLibraryStartup::installFolderChooser(next, [&](const CVNIMediaAccessRequest& request) {
        asked.append(request);
        return QUrl();
    });
    EXPECT_EQ(next->iTunesLibraryFileURL().toLocalFile(), file);
    ASSERT_TRUE(next->allMediaItemsArray());
    EXPECT_EQ(QDir(next->iTunesMusicDirectoryFileURL().toLocalFile()).absolutePath(), songs);
    EXPECT_EQ(asked.size(), 1);
    // Exactly one start of access, on the songs' folder, shows that the kept grant was reopened
    // without asking.
    ASSERT_EQ(nextAccess->started.size(), 1);
    EXPECT_EQ(QDir(nextAccess->started[0]).absolutePath(), songs);
    clearRecentLibraries();
}

// What the window shows of the library file: none, the file, or a file that is gone (a URL of another host counts
// as none); then the chooser starts in the file's folder, a cancel changes nothing, and a choice becomes the file
// the library reads and the first recent entry, and everything showing the library hears of it.
TEST(MediaLibraryStartupTest, TheLibraryFileStatusAndTheChooser) {
    clearRecentLibraries();
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("First.xml"));
    const QString second = dir.filePath(QStringLiteral("Second.xml"));
    for (const QString& path : {first, second}) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(platform::plist::write(QVariantMap{{QStringLiteral("Tracks"), QVariantMap{}}},
                                         platform::PropertyListFormat::Xml)
                      .value_or(QByteArray()));
    }
    // The rows run in order and build on each other: `arrange` changes shared preferences or
    // files, and nothing is undone between rows.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString path;
        bool missing;
    };
    // The third row makes first.xml the latest entry, and the fourth only renames the file on
    // disk. The path is therefore still reported, now with `missing` set.
    const Case cases[] = {
        {"nothing chosen", [] {}, QString(), false},
        {"another host's file", [] { CVNIMediaLibrary::addRecentLibraryDatabase(QUrl(QStringLiteral("http://h/x.xml"))); },
         QString(), false},
        {"a file that is there", [&] { CVNIMediaLibrary::addRecentLibraryDatabase(QUrl::fromLocalFile(first)); }, first,
         false},
        {"a file that is gone", [&] { QFile::rename(first, first + QStringLiteral(".old")); }, first, true},
    };
    for (const Case& c : cases) {
        c.arrange();
        const auto status = MediaLibraryStartup::libraryFileStatus();
        EXPECT_EQ(status.path, c.path) << c.what;
        EXPECT_EQ(status.missing, c.missing) << c.what;
    }

    auto library = std::make_shared<CVNIMediaLibrary>();
    int changes = 0;
    // Observing this library object alone keeps changes posted by other objects out of the count.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CVNIMediaLibraryDidChangeNotification, library, [&](const platform::Notification&) { ++changes; });
    QStringList folders;
    QString answer;
    MediaLibraryStartup::setLibraryFileChooser(
        [&](QWidget*, const QString& folder, std::function<void(const QString&)> done) {
            folders.append(folder);
            done(answer);
        });
    std::recursive_mutex lock;
    QStringList chosen;
    const auto record = [&](const QString& path) { chosen.append(path); };
    MediaLibraryStartup::chooseLibraryFile(nullptr, library, &lock, record);
    answer = second;
    MediaLibraryStartup::chooseLibraryFile(nullptr, library, &lock, record);
    // Taken out before the assertions that follow, because a failed one returns early and would
    // leave behind a chooser that refers to dead locals.
    MediaLibraryStartup::setLibraryFileChooser({});

    // The same folder twice also shows that the cancel left the missing file as the current one.
    EXPECT_EQ(folders, QStringList({dir.path(), dir.path()})) << "the folder of the file that is gone";
    // The callback runs after a cancel too, with an empty path, so callers must be ready for one.
    EXPECT_EQ(chosen, QStringList({QString(), second}));
    ASSERT_FALSE(CVNIMediaLibrary::recentLibraryDatabases().isEmpty());
    EXPECT_EQ(QUrl(CVNIMediaLibrary::recentLibraryDatabases().first()).toLocalFile(), second);
    EXPECT_EQ(library->iTunesLibraryFileURL().toLocalFile(), second);
    EXPECT_FALSE(MediaLibraryStartup::libraryFileStatus().missing);
    EXPECT_TRUE(vtest::runMainLoopUntil([&] { return changes == 1; })) << changes << " changes for one choice";
    EXPECT_TRUE(lock.try_lock()) << "the lock is let go";
    lock.unlock();
    // The observer writes to the local `changes`, so it must be gone before the test returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    clearRecentLibraries();
}

} // namespace

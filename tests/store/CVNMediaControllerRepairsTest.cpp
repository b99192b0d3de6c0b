/*
 * Tests the repairs that the store controller makes to song records and the files behind them,
 * together with its move helper and its import state. A repair test writes small files, links
 * records to them, saves, runs the repair, and then checks both the path in the record and the
 * bytes on disk. Contents differ between files that could be mixed up, so the bytes tell whether a
 * file was moved, kept or overwritten. Each repair is run again after a save and must then answer
 * that it changed nothing.
 */
#include "StoreFixture.h"

#include "model/CVNMediaItemLocalData.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cerrno>

namespace {

// Makes the parent folders first, since QFile::open creates none. True only if all bytes were
// accepted; the file is closed when f goes out of scope.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A missing or unreadable file reads as empty, so test files need some content to be told apart
// from a missing one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

struct StoreRepairs : StoreFixture {
    // The repairs put audio files here, while their side files (.meta, .png) go to caches().
    QString offline() const { return dir.filePath(QStringLiteral("Private Documents")); }
    QString caches() const { return dir.filePath(QStringLiteral("Caches")); }

    // Creates the record directly in the context, so its title is exactly the one given and it
    // joins no list. An empty path leaves the cached path unset. Saving is left to the caller.
    CVNMediaController::SongPtr song(const QString& title, const QString& cachedPath) {
        auto s = CVNMediaItemLocalData::createInContext(context());
        s->setTitle(title);
        if (!cachedPath.isEmpty())
            s->setCachedAudioDataURLAsPath(cachedPath);
        return s;
    }
};

TEST_F(StoreRepairs, BadImportTitlesLoseThePrefixAndTheirFilesMoveToTheDataFolders) {
    open();
    const QString old = dir.filePath(QStringLiteral("old/CachesimportSong.m4a"));
    ASSERT_TRUE(writeFile(old, "audio"));
    // Side files share the folder and base name of the audio file, and the repair has to take them
    // along and strip their prefix too.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("old/CachesimportSong.meta")), "meta"));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("old/CachesimportSong.png")), "png"));
    // Title and file name are cleaned separately: "CachesimportSong One" becomes "Song One", while
    // the file CachesimportSong.m4a becomes Song.m4a.
    auto moved = song(QStringLiteral("CachesimportSong One"), old);
    // The destination already holds the file: the stray copy is removed, the kept one stays as it is.
    const QString twin = dir.filePath(QStringLiteral("old/CachesimportTwin.m4a"));
    ASSERT_TRUE(writeFile(twin, "stray"));
    ASSERT_TRUE(writeFile(offline() + QStringLiteral("/Twin.m4a"), "kept"));
    auto twinSong = song(QStringLiteral("CachesimportTwin"), twin);
    auto noFile = song(QStringLiteral("CachesimportNo File"), {});
    auto inside = song(QStringLiteral("My Cachesimport"), {}); // not a prefix: not matched
    saveSync();

    // True means that at least one record was repaired.
    EXPECT_TRUE(controller->fixBadImportTitlesInContext(context()));
    EXPECT_EQ(moved->title().toString(), QStringLiteral("Song One"));
    EXPECT_EQ(moved->cachedAudioDataURLAsPath(), offline() + QStringLiteral("/Song.m4a"));
    EXPECT_EQ(readFile(offline() + QStringLiteral("/Song.m4a")), "audio");
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_EQ(readFile(caches() + QStringLiteral("/Song.meta")), "meta");
    EXPECT_EQ(readFile(caches() + QStringLiteral("/Song.png")), "png");
    EXPECT_EQ(twinSong->cachedAudioDataURLAsPath(), offline() + QStringLiteral("/Twin.m4a"));
    EXPECT_EQ(readFile(offline() + QStringLiteral("/Twin.m4a")), "kept");
    EXPECT_FALSE(QFileInfo::exists(twin));
    EXPECT_EQ(noFile->title().toString(), QStringLiteral("No File"));
    EXPECT_TRUE(noFile->cachedAudioDataURLAsPath().isEmpty()) << "no cached path made up for a record without one";
    EXPECT_EQ(inside->title().toString(), QStringLiteral("My Cachesimport"));

    saveSync();
    EXPECT_FALSE(controller->fixBadImportTitlesInContext(context())) << "nothing left to repair";
}

TEST_F(StoreRepairs, CachedFilesLeftInTheApplicationsOwnFoldersMoveToTheOfflineFolder) {
    open();
    // Left in the application's own library folder by an earlier version, with its side file.
    const QString outside = libraryDir + QStringLiteral("/Old/e.m4a");
    ASSERT_TRUE(writeFile(outside, "e"));
    ASSERT_TRUE(writeFile(libraryDir + QStringLiteral("/Old/e.meta"), "meta"));
    auto stray = song(QStringLiteral("E"), outside);
    // Left in the caches folder.
    const QString cached = caches() + QStringLiteral("/c.m4a");
    ASSERT_TRUE(writeFile(cached, "c"));
    auto inCaches = song(QStringLiteral("C"), cached);
    // Recordings live in the documents folder, so a path there is neither matched nor moved.
    const QString documents = dir.filePath(QStringLiteral("Documents/g.m4a"));
    ASSERT_TRUE(writeFile(documents, "g"));
    auto recording = song(QStringLiteral("G"), documents);
    // Already in the offline folder (whose path here has no "/Library/Private"): the pattern matches it, but it
    // is home already.
    const QString home = offline() + QStringLiteral("/f.m4a");
    ASSERT_TRUE(writeFile(home, "f"));
    auto settled = song(QStringLiteral("F"), home);
    auto none = song(QStringLiteral("H"), {});
    // A song linked where it lies in the user's music, with a same-named file of ours in the offline folder.
    const QString linkedPath = dir.filePath(QStringLiteral("Music/linked.m4a"));
    ASSERT_TRUE(writeFile(linkedPath, "the user's"));
    // This twin makes a wrong match costly: the move deletes its source when the destination
    // already exists, so taking the linked song for a stray would delete the user's own file. The
    // different contents show that both files survive.
    ASSERT_TRUE(writeFile(offline() + QStringLiteral("/linked.m4a"), "ours"));
    auto linked = song(QStringLiteral("Linked"), linkedPath);
    saveSync();

    // Of the six records only two may match: the one in the library folder and the one in the
    // caches folder.
    const auto matched = controller->mediaItemLocalDataArrayForPreOS5CacheFilesInContext(context());
    ASSERT_TRUE(matched.has_value());
    EXPECT_TRUE(matched->contains(stray));
    EXPECT_TRUE(matched->contains(inCaches));
    EXPECT_FALSE(matched->contains(settled));
    EXPECT_FALSE(matched->contains(recording));
    EXPECT_FALSE(matched->contains(none));
    EXPECT_FALSE(matched->contains(linked)) << "the user's own file is no stray";

    EXPECT_TRUE(controller->migrateDataFromLibraryToCachesDirectoryInContext(context()));
    EXPECT_EQ(stray->cachedAudioDataURLAsPath(), offline() + QStringLiteral("/e.m4a"));
    EXPECT_EQ(readFile(offline() + QStringLiteral("/e.m4a")), "e");
    EXPECT_FALSE(QFileInfo::exists(outside));
    // The audio file and its side file part ways: e.m4a goes to the offline folder, e.meta to the
    // caches.
    EXPECT_EQ(readFile(caches() + QStringLiteral("/e.meta")), "meta");
    EXPECT_EQ(inCaches->cachedAudioDataURLAsPath(), offline() + QStringLiteral("/c.m4a"));
    EXPECT_EQ(readFile(offline() + QStringLiteral("/c.m4a")), "c");
    EXPECT_EQ(recording->cachedAudioDataURLAsPath(), documents);
    EXPECT_EQ(readFile(documents), "g");
    EXPECT_EQ(settled->cachedAudioDataURLAsPath(), home);
    EXPECT_EQ(readFile(home), "f");
    EXPECT_EQ(linked->cachedAudioDataURLAsPath(), linkedPath);
    EXPECT_EQ(readFile(linkedPath), "the user's");
    EXPECT_EQ(readFile(offline() + QStringLiteral("/linked.m4a")), "ours");

    // With nothing left in our own folders, nothing matches.
    saveSync();
    EXPECT_FALSE(controller->migrateDataFromLibraryToCachesDirectoryInContext(context()));
}

TEST_F(StoreRepairs, MoveOrRemoveReportsFileErrors) {
    // The helper is static and works on paths alone, so this test opens no store.
    platform::Error error;
    EXPECT_FALSE(CVNMediaController::moveOrRemoveItemAtPath(dir.filePath(QStringLiteral("missing")),
                                                            dir.filePath(QStringLiteral("to")), &error));
    EXPECT_EQ(error.domain, platform::Error::kPOSIXDomain);
    // A missing source is reported with the errno value in the POSIX domain, so callers can tell
    // the cause.
    EXPECT_EQ(error.code, ENOENT);
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    ASSERT_TRUE(writeFile(a, "a"));
    // The error pointer may be null.
    EXPECT_TRUE(CVNMediaController::moveOrRemoveItemAtPath(a, b, nullptr));
    EXPECT_EQ(readFile(b), "a");
    EXPECT_FALSE(QFileInfo::exists(a));
}

TEST_F(StoreRepairs, ImportStateFields) {
    open();
    auto window = std::make_unique<QObject>();
    controller->setImportModalWindow(window.get());
    EXPECT_EQ(controller->importModalWindow(), window.get());
    // Destroys the window while the controller still refers to it. The controller must not own the
    // window, and its reference has to turn null by itself.
    window.reset();
    EXPECT_EQ(controller->importModalWindow(), nullptr) << "a closed window is not left dangling";
    auto a = song(QStringLiteral("A"), {});
    controller->addImportMediaResultOrdered(a);
    controller->addImportMediaResultOrdered(song(QStringLiteral("B"), {}));
    // Adding a record again changes nothing and keeps its first place: A, B, A leaves A, B.
    controller->addImportMediaResultOrdered(a);
    ASSERT_EQ(controller->importMediaResultsOrdered().size(), 2);
    EXPECT_EQ(controller->importMediaResultsOrdered().first(), a);
    // The session number starts at 0, so one step gives 1.
    controller->setImportSession(controller->importSession() + 1);
    EXPECT_EQ(controller->importSession(), 1u);
}

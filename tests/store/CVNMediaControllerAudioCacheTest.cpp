/*
 * Drives the media controller's eviction of cached audio under a megabyte limit and its removal of
 * one song's imported data. cachedSong puts a small file on disk and gives the record a size and a
 * last-played time; a test then calls the controller and compares files, import status and list
 * membership. Eviction is steered by the recorded size, so files of five bytes can stand for
 * hundreds of megabytes. Songs and limit sit on one shared config record, so tests that evict in a
 * loop take their songs out before the next case.
 */
#include "PlaylistTreeFixture.h"

#include "utilities/CVNFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// True only if the file opened and every byte was written. An existing file is truncated, and a
// link at the path is written through to its target.
bool writeFile(const QString& path, const QByteArray& bytes = QByteArrayLiteral("audio")) {
    // QFile::open creates no folders, so the parent has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Asks the shared file manager for the name, so the tests hold no naming rule of their own.
// Callers create the file themselves.
QString sideFile(const QString& audioPath, const QString& extension) {
    return CVNFileManager::sharedCVNFileManager().cachedDataFilenameFor(audioPath, extension);
}

} // namespace

// The offline folder plays the application's own storage; Music, beside it in the test directory,
// plays the user's files.
struct AudioCache : PlaylistTreeFixture {
    QString offline() { return options().offlineDataDirectory; }
    QString music() { return dir.filePath(QStringLiteral("Music")); }

    // A song whose cached audio is the file at the path, `megabytes` large as the record has it, last played
    // `minutesAgo` minutes ago.
    SongPtr cachedSong(const QString& title, int mildType, const QString& path, double megabytes, int minutesAgo) {
        auto s = song(title, mildType);
        // A file already there is kept, which lets a test place a link or a user's file at the
        // path beforehand.
        if (!QFileInfo::exists(path)) {
            EXPECT_TRUE(writeFile(path));
        }
        s->setCachedAudioDataURLAsPath(path);
        // Decimal megabytes: 60 is recorded as 60,000,000 bytes, whatever the file on disk holds.
        s->setValueForKey(qlonglong(megabytes * 1e6), QStringLiteral("cachedAudioDataFileSize"));
        s->setValueForKey(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo), QStringLiteral("lastAccessedDate"));
        // Eviction is expected to end in NotImported, so starting from another status makes the
        // change visible.
        s->setImportStatus(CVNImportStatusNeedsAnalysis);
        return s;
    }
    void setLimit(qint64 megabytes) {
        record()->setValueForKey(megabytes, QStringLiteral("megabytesOfDataToCache"));
    }
};

// In the first case 180 MB stand against 100: dropping the oldest leaves 120, dropping the next
// leaves 60, and eviction stops. With two of 200 the second is still over the limit alone, yet the
// last song is kept. Zero or a negative limit switches eviction off.
TEST_F(AudioCache, LeastRecentlyUsedCopiesGoFirst) {
    const struct {
        const char* what;
        qint64 limit;
        QList<std::pair<int, double>> songs; // origin and megabytes, oldest first
        QList<bool> evicted;
    } cases[] = {
        {"three of 60 under 100", 100, {{2, 60}, {2, 60}, {2, 60}}, {true, true, false}},
        {"two of 200: the last stays", 100, {{2, 200}, {2, 200}}, {true, false}},
        {"an imported file is not counted", 100, {{1, 500}, {2, 60}, {2, 60}}, {false, true, false}},
        {"within the limit", 200, {{2, 60}, {2, 60}, {2, 60}}, {false, false, false}},
        {"no limit", 0, {{2, 600}, {2, 600}}, {false, false}},
        {"a negative limit", -5, {{2, 600}, {2, 600}}, {false, false}},
        {"one song", 1, {{2, 600}}, {false}},
    };
    // Counts on across the cases, so a file that survived one case is never taken for a file of
    // the next.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setLimit(c.limit);
        SongList made;
        QStringList paths;
        for (qsizetype i = 0; i < c.songs.size(); ++i) {
            paths.append(QDir(offline()).filePath(QStringLiteral("song%1.m4a").arg(n++)));
            // The first song was played 100 minutes ago, the second 99, and so on, which makes
            // list order the order of age.
            made.append(cachedSong(QStringLiteral("s%1").arg(i), c.songs[i].first, paths.last(), c.songs[i].second,
                                   int(100 - i)));
            // The side file has to share the fate of its audio file, which the loop below checks
            // for each song.
            ASSERT_TRUE(writeFile(sideFile(paths.last(), QStringLiteral("waveformdata"))));
        }
        controller->flushAudioCacheFiles();
        for (qsizetype i = 0; i < made.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(!QFileInfo::exists(paths[i]), c.evicted[i]);
            EXPECT_EQ(!QFileInfo::exists(sideFile(paths[i], QStringLiteral("waveformdata"))), c.evicted[i]);
            EXPECT_EQ(made[i]->importStatus(),
                      c.evicted[i] ? CVNImportStatusNotImported : CVNImportStatusNeedsAnalysis);
        }
        for (const auto& s : made)
            record()->removeMediaItemsObject(s); // out of the next case's reach
    }
}

TEST_F(AudioCache, EvictionInTheBackgroundIsSaved) {
    setLimit(1);
    auto old = cachedSong(QStringLiteral("old"), CVNMildTypeMusicLibrary, QDir(offline()).filePath("old.m4a"), 5, 9);
    cachedSong(QStringLiteral("new"), CVNMildTypeMusicLibrary, QDir(offline()).filePath("new.m4a"), 5, 1);
    // With everything saved beforehand, the check for changes at the end can only concern the
    // eviction.
    saveSync();
    controller->flushAudioCacheFilesInBackground();
    // The call returns before anything is deleted; the work happens while drain() runs.
    EXPECT_TRUE(QFileInfo::exists(QDir(offline()).filePath("old.m4a")));
    drain();
    EXPECT_FALSE(QFileInfo::exists(QDir(offline()).filePath("old.m4a")));
    EXPECT_EQ(old->importStatus(), CVNImportStatusNotImported);
    EXPECT_FALSE(context()->hasChanges());
}

// Each case pairs the path in the record with the file it really reaches. Deletion has to go by
// the real location: a path that starts in the offline folder may still end at a user's file.
TEST_F(AudioCache, ALinkedSourceFileIsNeverDeleted) {
    // The user's files, and files of the same names in the application's folder.
    const QString source = QDir(music()).filePath(QStringLiteral("song.m4a"));
    const QString linkedTarget = QDir(music()).filePath(QStringLiteral("linked.m4a"));
    const QString cover = QDir(music()).filePath(QStringLiteral("cover.png"));
    for (const QString& path : {source, linkedTarget, cover, QDir(offline()).filePath(QStringLiteral("song.m4a"))})
        ASSERT_TRUE(writeFile(path));
    // The first argument is the target, the second the name of the new link.
    ASSERT_TRUE(QFile::link(linkedTarget, QDir(offline()).filePath(QStringLiteral("linked.m4a"))));
    ASSERT_TRUE(QFile::link(music(), QDir(offline()).filePath(QStringLiteral("through"))));
    const QString ownCopy = QDir(offline()).filePath(QStringLiteral("own.m4a"));

    const struct {
        const char* what;
        QString recorded; // the path the record holds
        QString real;     // the file it reaches
        bool deleted;
    } cases[] = {
        {"linked where it lies", source, source, false},
        {"a path with .. out of the folder", offline() + QStringLiteral("/../Music/song.m4a"), source, false},
        {"a link in the folder", QDir(offline()).filePath(QStringLiteral("linked.m4a")), linkedTarget, false},
        {"through a linked folder", QDir(offline()).filePath(QStringLiteral("through/song.m4a")), source, false},
        {"the application's own copy", ownCopy, ownCopy, true},
    };
    setLimit(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.deleted) {
            ASSERT_TRUE(writeFile(ownCopy));
        }
        auto s = cachedSong(QStringLiteral("linked"), CVNMildTypeMusicLibrary, c.recorded, 50, 10);
        // The last remaining song is kept whatever its size, so a more recently played one is
        // needed for the 50 MB song to be evicted.
        auto newer = cachedSong(QStringLiteral("newer"), CVNMildTypeImportedFile, QDir(music()).filePath("n.m4a"), 1, 0);
        const QString meta = sideFile(c.recorded, QStringLiteral("meta"));
        ASSERT_TRUE(writeFile(meta));
        // A side file that is a link to the user's picture is not followed.
        const QString png = sideFile(c.recorded, QStringLiteral("png"));
        // QFile::link fails if the name is taken, so a leftover goes first. Removing a link leaves
        // its target alone.
        QFile::remove(png);
        ASSERT_TRUE(QFile::link(cover, png));

        controller->flushAudioCacheFiles();
        EXPECT_EQ(s->importStatus(), CVNImportStatusNotImported) << "evicted all the same";
        EXPECT_EQ(!QFileInfo::exists(c.real), c.deleted);
        EXPECT_FALSE(QFileInfo::exists(meta));
        EXPECT_TRUE(QFileInfo::exists(cover));

        // Removing the song with its record leaves the user's file too.
        ASSERT_TRUE(writeFile(meta));
        // The eviction above deleted the own copy; it is written again so that the second removal
        // has something to delete.
        if (c.deleted) {
            ASSERT_TRUE(writeFile(ownCopy));
        }
        s->setImportStatus(CVNImportStatusNeedsAnalysis);
        controller->removeImportedDataForMediaItemLocalData(s, 2);
        drain();
        EXPECT_EQ(!QFileInfo::exists(c.real), c.deleted);
        EXPECT_FALSE(QFileInfo::exists(meta));
        EXPECT_FALSE(record()->mediaItems().contains(s));
        // The other song already left the record through the removal with option 2.
        record()->removeMediaItemsObject(newer);
    }
    for (const QString& path : {source, linkedTarget, cover, QDir(offline()).filePath(QStringLiteral("song.m4a"))})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

// Option 0 keeps the record, option 1 keeps it only if the song has an asset URL, and the other
// values tried delete it. A kept song with an asset ends as NotImported, as it can be fetched
// again; the rest end as Uninitialized.
TEST_F(AudioCache, RemovalOptions) {
    const QString asset = QStringLiteral("ipod-library://item/item.m4a?id=42");
    const struct {
        const char* what;
        int option;
        bool withAsset;
        bool recordStays;
        int status;
    } cases[] = {
        {"0 without an asset", 0, false, true, CVNImportStatusUninitialized},
        {"0 with an asset", 0, true, true, CVNImportStatusNotImported},
        {"1 with an asset", 1, true, true, CVNImportStatusNotImported},
        {"1 without an asset", 1, false, false, CVNImportStatusUninitialized},
        {"2 with an asset", 2, true, false, CVNImportStatusUninitialized},
        {"any other value", 7, false, false, CVNImportStatusUninitialized},
    };
    auto p = playlist(QStringLiteral("P"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QDir(offline()).filePath(QStringLiteral("r%1.m4a").arg(n++));
        auto s = cachedSong(QStringLiteral("r"), CVNMildTypeImportedFile, path, 1, 0);
        if (c.withAsset)
            s->setValueForKey(asset, QStringLiteral("assetURL"));
        // Being current and in a playlist gives the removal a flag to clear and a second list to
        // leave.
        s->setIsCurrentItem(true);
        p->addMediaItemsObject(s);
        controller->removeImportedDataForMediaItemLocalData(s, c.option);
        drain();
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_FALSE(s->isCurrentItem());
        EXPECT_EQ(s->importStatus(), c.status);
        EXPECT_EQ(record()->mediaItems().contains(s), c.recordStays);
        EXPECT_EQ(p->mediaItems().contains(s), c.recordStays);
        // After the save a deleted object may have lost its context instead of reporting itself
        // deleted, so either sign counts.
        EXPECT_EQ(s->isDeleted() || !s->managedObjectContext(), !c.recordStays);
    }
    EXPECT_TRUE(context()->deletedObjects().isEmpty()) << "deletions were saved";
}

#include "backup/VelloraCloudBackupData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QVariantMap song(const QString& id, const QString& title) {
    QVariantMap s{{QStringLiteral("title"), title}, {QStringLiteral("audioMarks"), QVariantList{}}};
    if (!id.isEmpty())
        s.insert(QStringLiteral("persistentIDAsString"), id);
    return s;
}

QVariantMap list(const QString& id, const QString& name, const QStringList& songs, int sortIndex = 0) {
    return {{QStringLiteral("persistentIDAsString"), id}, {QStringLiteral("name"), name},
            {QStringLiteral("playlistType"), 0},           {QStringLiteral("sortIndex"), sortIndex},
            {QStringLiteral("mediaItems"), QVariant(songs)}};
}

QVariantMap folder(const QString& id, const QString& name, const QVariantList& children, int sortIndex = 0) {
    return {{QStringLiteral("persistentIDAsString"), id}, {QStringLiteral("name"), name},
            {QStringLiteral("playlistType"), 1},           {QStringLiteral("sortIndex"), sortIndex},
            {QStringLiteral("children"), children}};
}

QVariantMap backup(const QVariantList& tracks, const QVariant& playlists = {}) {
    QVariantMap b{{QStringLiteral("backupName"), QStringLiteral("Mac Automatic Backup (studio)")},
                  {QStringLiteral("dateCreated"), 473385600.25},
                  {QStringLiteral("trackData"), tracks}};
    if (playlists.isValid())
        b.insert(QStringLiteral("playlists"), playlists);
    return b;
}

QStringList names(const QList<VelloraCloudBackupPlaylistPtr>& nodes) {
    QStringList out;
    for (const auto& n : nodes)
        out.append(n->name());
    return out;
}

const QVariantList kTracks{song(QStringLiteral("11"), QStringLiteral("One")), song(QStringLiteral("22"), QStringLiteral("Two")),
                           song(QStringLiteral("11"), QStringLiteral("One again")),
                           song({}, QStringLiteral("Nameless")), song({}, QStringLiteral("Nameless")),
                           QStringLiteral("not a song")};

TEST(BackupContents, ItemsAreTheDistinctSongsInOrder) {
    VelloraCloudBackupData data({}, backup(kTracks));
    const auto items = data.backupItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->title(), QStringLiteral("One"));
    EXPECT_EQ(items[0]->persistentID().toLongLong(), 11);
    EXPECT_EQ(items[1]->title(), QStringLiteral("Two"));
    EXPECT_EQ(items[2]->title(), QStringLiteral("Nameless"));
    EXPECT_FALSE(items[2]->persistentID().isValid());
    EXPECT_EQ(items[2]->playbackDuration().toDouble(), 0.0);
}

TEST(BackupContents, PlaylistTreeRules) {
    struct Case {
        const char* what;
        QVariant playlists;
        QStringList topLevel;
    };
    const Case cases[] = {
        {"no playlists", {}, {QStringLiteral("All Tunes")}},
        {"not a list", QStringLiteral("x"), {QStringLiteral("All Tunes")}},
        {"an entry without identifier",
         QVariantList{list(QStringLiteral("1"), QStringLiteral("A"), {QStringLiteral("11")}),
                      QVariantMap{{QStringLiteral("name"), QStringLiteral("B")}}},
         {QStringLiteral("All Tunes")}},
        {"sorted by index after the root",
         QVariantList{list(QStringLiteral("1"), QStringLiteral("Late"), {QStringLiteral("11")}, 5),
                      list(QStringLiteral("2"), QStringLiteral("Early"), {QStringLiteral("22")}, 0)},
         {QStringLiteral("All Tunes"), QStringLiteral("Early"), QStringLiteral("Late")}},
        {"songs missing from the backup leave the list and its folder out",
         QVariantList{folder(QStringLiteral("3"), QStringLiteral("F"),
                             {list(QStringLiteral("4"), QStringLiteral("Ghost"), {QStringLiteral("99")})}),
                      list(QStringLiteral("5"), QStringLiteral("Kept"), {QStringLiteral("99"), QStringLiteral("22")})},
         {QStringLiteral("All Tunes"), QStringLiteral("Kept")}},
        {"music-library lists are not restored",
         QVariantList{QVariantMap{{QStringLiteral("persistentIDAsString"), QStringLiteral("6")},
                                  {QStringLiteral("name"), QStringLiteral("Lib")},
                                  {QStringLiteral("playlistType"), 6}}},
         {QStringLiteral("All Tunes")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VelloraCloudBackupData data({}, backup(kTracks, c.playlists));
        EXPECT_EQ(names(data.backupPlaylists()), c.topLevel);
        ASSERT_TRUE(data.allTunesPlaylist());
        EXPECT_EQ(data.allTunesPlaylist()->backupItems().size(), 3);
        EXPECT_EQ(data.backupPlaylistsNoAllTunes().size(), c.topLevel.size() - 1);
    }
}

TEST(BackupContents, FoldersHoldTheirChildrenByIndexWithParents) {
    const QVariantList playlists{folder(QStringLiteral("7"), QStringLiteral("Practice"),
                                        {list(QStringLiteral("8"), QStringLiteral("B"), {QStringLiteral("22")}, 2),
                                         list(QStringLiteral("9"), QStringLiteral("A"),
                                              {QStringLiteral("22"), QStringLiteral("11")}, 1)})};
    VelloraCloudBackupData data({}, backup(kTracks, playlists));
    const auto top = data.backupPlaylistsNoAllTunes();
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(names(top[0]->children()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(top[0]->children()[0]->parent(), top[0]);
    const auto songs = top[0]->children()[0]->backupItems();
    ASSERT_EQ(songs.size(), 2);
    EXPECT_EQ(songs[0]->title(), QStringLiteral("Two"));
    EXPECT_EQ(songs[1]->title(), QStringLiteral("One"));
}

TEST(BackupContents, ABackupReadFromAFileReadsItsSongsAgainAfterAFlush) {
    QTemporaryDir dir;
    VelloraCloudBackupDocument::Places places{dir.filePath(QStringLiteral("cache")), dir.filePath(QStringLiteral("lock"))};
    const QString file = dir.filePath(QStringLiteral("ucb_000473385600.25_h.vlcfgdata"));
    VelloraCloudBackupDocument writer(file, places);
    writer.setBackupDictionary(backup(kTracks));
    ASSERT_TRUE(writer.save());
    VelloraCloudBackupDocument reader(file, places);
    ASSERT_TRUE(reader.read());

    VelloraCloudBackupData data(reader.key(), reader.backupDictionary(), places);
    EXPECT_FALSE(data.backupDictionary().contains(QStringLiteral("trackData")));
    EXPECT_EQ(data.backupItems().size(), 3);
    data.flushBackupItems();
    ASSERT_TRUE(QFile::remove(reader.decompressedCachedFilePath()));
    QDir().mkpath(places.lockFolder);
    {
        // Two inflations of the file were interrupted: the first and its retry.
        QFile lock(reader.zipLockFile());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("2");
    }
    QString bad;
    data.setBadDocumentHandler([&](const QString& path, const platform::Error& error) {
        EXPECT_EQ(error.code, VelloraCloudBackupDocument::kLockFileExistsCode);
        bad = path;
    });
    EXPECT_TRUE(data.backupItems().isEmpty());
    EXPECT_EQ(bad, file);
}

} // namespace

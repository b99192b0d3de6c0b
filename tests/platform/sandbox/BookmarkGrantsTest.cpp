/*
 * Exercises BookmarkGrants with real files and folders: bookmark data made for a path is resolved
 * again while the file there stays, is replaced or disappears. Making a bookmark also grants its
 * path, and the later tests check which other paths that grant covers and how starts and stops of
 * access are counted. Data that createBookmark() did not make must be refused with an error.
 */
#include "platform/sandbox/BookmarkGrants.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::BookmarkGrants;

TEST(BookmarkGrants, ResolvesWhileReadableAndNoticesReplacement) {
    QTemporaryDir dir;
    BookmarkGrants grants;
    const QString path = dir.filePath(QStringLiteral("song.mp3"));
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(path).open(QIODevice::WriteOnly);
    auto data = grants.createBookmark(path);
    ASSERT_TRUE(data);
    auto resolved = grants.resolveBookmark(*data);
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved.path, QDir::cleanPath(path));
    EXPECT_FALSE(resolved.stale);

    // Another file now at the path: still resolves, but stale.
    ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("old.mp3"))));
    // The first file was renamed, not deleted, so both exist at once and the new one cannot pass
    // for the old.
    QFile(path).open(QIODevice::WriteOnly);
    resolved = grants.resolveBookmark(*data);
    EXPECT_TRUE(resolved.ok());
    EXPECT_TRUE(resolved.stale);

    QFile::remove(path);
    resolved = grants.resolveBookmark(*data);
    EXPECT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error.code, 260);
    platform::Error error;
    EXPECT_FALSE(grants.createBookmark(path, &error));
    EXPECT_EQ(error.code, 260);
}

TEST(BookmarkGrants, AccessIsCoveredByTheNearestGrantedAncestor) {
    QTemporaryDir dir;
    BookmarkGrants grants;
    const QString folder = dir.filePath(QStringLiteral("Music"));
    QDir().mkpath(folder + QStringLiteral("/Band"));
    const QString inside = folder + QStringLiteral("/Band/song.mp3");
    EXPECT_FALSE(grants.startAccessingSecurityScopedResource(inside));
    // Only the folder is bookmarked. The song two levels below is covered through it, although
    // that file is never created.
    ASSERT_TRUE(grants.createBookmark(folder));
    EXPECT_TRUE(grants.isGranted(inside));
    EXPECT_FALSE(grants.isGranted(dir.filePath(QStringLiteral("Other/x.mp3"))));
    EXPECT_TRUE(grants.startAccessingSecurityScopedResource(folder));
    EXPECT_TRUE(grants.startAccessingSecurityScopedResource(folder));
    EXPECT_EQ(grants.accessCount(folder), 2);
    grants.stopAccessingSecurityScopedResource(folder);
    grants.stopAccessingSecurityScopedResource(folder);
    // Two starts are followed by three stops; the extra one must leave the count at 0, not take it
    // to -1.
    grants.stopAccessingSecurityScopedResource(folder);
    EXPECT_EQ(grants.accessCount(folder), 0);
}

TEST(BookmarkGrants, DamagedDataIsRefused) {
    BookmarkGrants grants;
    // The well-formed entries each have one thing wrong: a relative path, a path with "..",
    // another format name or another version. The last is a long run of braces that never close.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("not json"),
        QByteArray("{\"format\":\"vellora-bookmark\",\"version\":1,\"path\":\"relative/path\"}"),
        QByteArray("{\"format\":\"vellora-bookmark\",\"version\":1,\"path\":\"/tmp/../etc\"}"),
        QByteArray("{\"format\":\"other\",\"version\":1,\"path\":\"/tmp\"}"),
        QByteArray("{\"format\":\"vellora-bookmark\",\"version\":2,\"path\":\"/tmp\"}"),
        QByteArray(100000, '{'),
    };
    for (const QByteArray& data : cases) {
        SCOPED_TRACE(data.left(60).toStdString());
        const auto resolved = grants.resolveBookmark(data);
        EXPECT_FALSE(resolved.ok());
        EXPECT_TRUE(resolved.error.isValid());
    }
}

TEST(BookmarkGrants, PathsNoGrantCoversAreRefusedWithoutSearchingForever) {
    QTemporaryDir dir;
    BookmarkGrants grants;
    ASSERT_TRUE(grants.createBookmark(dir.path()));
    // Climbing from these never meets the granted folder, and "/" is its own parent, so the search
    // has to end by itself. A grant reaches downwards only, so "/" is not covered either.
    for (const char* path : {"", "relative/song.mp3", "song.mp3", ".", "..", "/", "//"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(grants.isGranted(QString::fromLatin1(path)));
        EXPECT_FALSE(grants.startAccessingSecurityScopedResource(QString::fromLatin1(path)));
    }
    // The doubled slash and the "." drop out when the path is cleaned, which leaves a path below
    // the granted folder.
    EXPECT_TRUE(grants.isGranted(dir.path() + QStringLiteral("//Band/./song.mp3")));
}

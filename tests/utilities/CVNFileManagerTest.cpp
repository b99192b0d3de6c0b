#include "utilities/CVNFileManager.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/sandbox/BookmarkGrants.h"
#include "utilities/CVNTypeIdentifiers.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

class FileManagerFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    platform::BookmarkGrants grants;
    CVNFileManager manager{defaults, grants};
    QString path(const QString& rel) const { return dir.filePath(rel); }
};

} // namespace

TEST_F(FileManagerFixture, DuplicatePaths) {
    touch(path(QStringLiteral("m/Take-2.m4a")));
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"m/Take.m4a", "m/Take-1.m4a"},     {"m/Take-1.m4a", "m/Take-3.m4a"}, // Take-2 exists
        {"m/Live-at-9.m4a", "m/Live-at-10.m4a"}, {"m/A-b.m4a", "m/A-b-1.m4a"},
        {"m/2020.m4a", "m/2020-1.m4a"},     {"m/Take-.m4a", "m/Take-1.m4a"},
        {"m/notes", "m/notes-1"},           {"m/x-07.wav", "m/x-8.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CVNFileManager::duplicateFilePathFromPath(path(QString::fromLatin1(c.in))), path(QString::fromLatin1(c.out)));
    }
    EXPECT_EQ(CVNFileManager::duplicateFileURLFromURL(QUrl::fromLocalFile(path(QStringLiteral("m/Take.m4a")))),
              QUrl::fromLocalFile(path(QStringLiteral("m/Take-1.m4a"))));
    EXPECT_TRUE(CVNFileManager::duplicateFileURLFromURL(QUrl(QStringLiteral("https://example.org/a.mp3"))).isEmpty());
}

TEST_F(FileManagerFixture, OutsideNamesStayInsideTheirFolder) {
    const QString cached = manager.cachedDataDirectory();
    const QString offline = manager.offlineDataDirectory();
    struct Case {
        const char* base;
        const char* extension;
        const char* subdirectory;
    };
    const Case cases[] = {
        {"../../etc/passwd", "", ""}, {"..", "", ""},      {".", "meta", ""},  {"", "", ""},
        {"song.mp3", "", ".."},       {"song.mp3", "", "../../x"}, {"song.mp3", "/../x", ""},
        {"a\tb\nc", "", ""},          {"song.mp3", "", "a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + "|" + c.extension + "|" + c.subdirectory);
        const QString result = manager.cachedDataFilenameFor(QString::fromUtf8(c.base), QString::fromUtf8(c.extension),
                                                             QString::fromUtf8(c.subdirectory));
        EXPECT_TRUE(result.startsWith(cached + QLatin1Char('/'))) << result.toStdString();
        const QString rest = result.mid(cached.size() + 1);
        EXPECT_LE(rest.count(QLatin1Char('/')), 1) << result.toStdString();
        for (const QString& part : rest.split(QLatin1Char('/'))) {
            EXPECT_NE(part, QStringLiteral(".."));
            EXPECT_NE(part, QStringLiteral("."));
            EXPECT_FALSE(part.isEmpty());
            EXPECT_FALSE(part.contains(QLatin1Char('\t')));
        }
    }
    EXPECT_EQ(manager.cachedDataFilenameFor(QStringLiteral("/music/42.mp3"), QStringLiteral("waveformdata")),
              cached + QStringLiteral("/42.waveformdata"));
    EXPECT_EQ(manager.cachedDataURLFor(QUrl::fromLocalFile(QStringLiteral("/music/42.mp3")), QStringLiteral("meta")),
              QUrl::fromLocalFile(cached + QStringLiteral("/42.meta")));
    const QUrl hostile = manager.outputURLFromAssetURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?id=1")), false,
                                                       QStringLiteral("../../evil"));
    EXPECT_TRUE(hostile.toLocalFile().startsWith(offline + QLatin1Char('/'))) << hostile.toString().toStdString();
}

TEST_F(FileManagerFixture, LocalCopiesOfAssets) {
    const QString offline = manager.offlineDataDirectory();
    const QString critical = manager.criticalDataDirectory();
    EXPECT_EQ(manager.outputURLFromAssetURL(QUrl(QStringLiteral("ipod-library://item/item.m4v?id=42")), false),
              QUrl::fromLocalFile(offline + QStringLiteral("/42.m4a")));
    EXPECT_EQ(manager.outputURLFromAssetURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?id=-1")), false),
              QUrl::fromLocalFile(offline + QStringLiteral("/18446744073709551615.mp3")));
    EXPECT_EQ(manager.outputURLFromAssetURL(QUrl::fromLocalFile(QStringLiteral("/music/Song.aif")), true, QStringLiteral("Other.wav")),
              QUrl::fromLocalFile(critical + QStringLiteral("/Other.aif")));
    EXPECT_TRUE(manager.outputURLFromAssetURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?x=1")), false).isEmpty());
    EXPECT_TRUE(manager.outputURLFromAssetURL(QUrl(), false).isEmpty());
    EXPECT_FALSE(manager.doesFileExistForAssetURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?id=5")), false));
    touch(offline + QStringLiteral("/5.mp3"));
    EXPECT_TRUE(manager.doesFileExistForAssetURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?id=5")), false));

    platform::Error error;
    EXPECT_TRUE(CVNFileManager::extensionForAssetURL(QUrl(), &error).isNull());
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("nil assetURL"));
}

TEST_F(FileManagerFixture, MediaTypes) {
    struct Case {
        const char* url;
        bool valid;
    };
    const Case cases[] = {
        {"FILE:///m/song.MP3", true}, {"ipod-library://item/item.m4a?id=3", true}, {"https://example.org/song.mp3", false},
        {"file:///m/song.ogg", false}, {"file:///m/song", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CVNFileManager::validIpodLibraryURL(QUrl(QString::fromLatin1(c.url))), c.valid);
    }
    EXPECT_EQ(CVNFileManager::extensionsForSupportedMediaFileTypes().size(), CVNFileManager::avFileTypesForSupportedMediaFileTypes().size());
    EXPECT_TRUE(CVNFileManager::isVideoAsset(QUrl(QStringLiteral("file:///m/clip.MOV"))));

    const QString mp3 = path(QStringLiteral("a/x.mp3")), txt = path(QStringLiteral("a/lyrics.txt")), m4a = path(QStringLiteral("a/y.m4a"));
    touch(mp3);
    touch(txt);
    touch(m4a);
    using namespace CVNTypeIdentifiers;
    EXPECT_TRUE(CVNFileManager::doesfileURL(QUrl::fromLocalFile(mp3), {kAudio}));
    EXPECT_TRUE(CVNFileManager::doesfileURL(QUrl::fromLocalFile(m4a), {kMPEG4Audio}));
    EXPECT_FALSE(CVNFileManager::doesfileURL(QUrl::fromLocalFile(txt), {kAudio}));
    EXPECT_FALSE(CVNFileManager::doesfileURL(QUrl::fromLocalFile(path(QStringLiteral("a/missing.mp3"))), {kAudio}));
    QList<QUrl> audio, text;
    for (const QString& p : {mp3, txt, m4a, path(QStringLiteral("a/missing.txt"))})
        CVNFileManager::addURL(QUrl::fromLocalFile(p), {kAudio}, audio, {kText}, text);
    EXPECT_EQ(audio, (QList<QUrl>{QUrl::fromLocalFile(mp3), QUrl::fromLocalFile(m4a)}));
    EXPECT_EQ(text, (QList<QUrl>{QUrl::fromLocalFile(txt)}));
}

TEST_F(FileManagerFixture, BookmarksResolveThroughAGrantedParent) {
    const QString music = path(QStringLiteral("Music"));
    const QString song = music + QStringLiteral("/Band/song.mp3");
    touch(song);
    manager.createBookmarkFromFileURL(QUrl::fromLocalFile(music));
    EXPECT_EQ(manager.bookmarkURLFromFileURL(QUrl::fromLocalFile(song)), QUrl::fromLocalFile(music));
    // Already covered by the folder: no second bookmark.
    manager.createBookmarkFromFileURL(QUrl::fromLocalFile(song));
    EXPECT_EQ(manager.fileToBookmarkDictionary().size(), 1);
    EXPECT_TRUE(grants.startAccessingSecurityScopedResource(music));
    grants.stopAccessingSecurityScopedResource(music);

    // A bookmark of the file itself is found first.
    CVNFileManager other(defaults, grants);
    const QString second = path(QStringLiteral("Other/take.wav"));
    touch(second);
    other.createBookmarkFromFileURL(QUrl::fromLocalFile(second));
    other.createBookmarkFromFileURL(QUrl::fromLocalFile(path(QStringLiteral("Other"))));
    EXPECT_EQ(other.bookmarkURLFromFileURL(QUrl::fromLocalFile(second)), QUrl::fromLocalFile(second));

    // Stored in the defaults: a new manager finds them.
    CVNFileManager reloaded(defaults, grants);
    EXPECT_EQ(reloaded.bookmarkURLFromFileURL(QUrl::fromLocalFile(song)), QUrl::fromLocalFile(music));
    EXPECT_TRUE(reloaded.bookmarkURLFromFileURL(QUrl::fromLocalFile(path(QStringLiteral("Elsewhere/a.mp3")))).isEmpty());
}

TEST_F(FileManagerFixture, StaleAndBrokenBookmarks) {
    const QString file = path(QStringLiteral("Music/song.mp3"));
    touch(file);
    manager.createBookmarkFromFileURL(QUrl::fromLocalFile(file));
    const QByteArray before = manager.fileToBookmarkDictionary().value(file).toByteArray();
    // Replaced by another file at the same path: stale, renewed, answered.
    const QString moved = path(QStringLiteral("Music/kept.mp3"));
    ASSERT_TRUE(QFile::rename(file, moved));
    touch(file);
    EXPECT_EQ(manager.bookmarkURLFromFileURL(QUrl::fromLocalFile(file)), QUrl::fromLocalFile(file));
    const QByteArray after = manager.fileToBookmarkDictionary().value(file).toByteArray();
    EXPECT_NE(after, before);
    EXPECT_EQ(CVNFileManager(defaults, grants).fileToBookmarkDictionary().value(file).toByteArray(), after);

    // Gone: the bookmark is dropped and nothing is answered, even though a parent might be bookmarked later.
    QFile::remove(file);
    EXPECT_TRUE(manager.bookmarkURLFromFileURL(QUrl::fromLocalFile(file)).isEmpty());
    EXPECT_FALSE(manager.fileToBookmarkDictionary().contains(file));

    // Damaged data in the defaults is refused the same way.
    defaults.setObject(QVariantMap{{moved, QByteArray("{\"path\":\"/\"}")}}, CVNFileManager::kFileToBookmarkDefaultsKey);
    CVNFileManager damaged(defaults, grants);
    EXPECT_TRUE(damaged.bookmarkURLFromFileURL(QUrl::fromLocalFile(moved)).isEmpty());
    EXPECT_TRUE(damaged.fileToBookmarkDictionary().isEmpty());
}

TEST_F(FileManagerFixture, GroupContainerSwitchRecomputesOnlyGroupFolders) {
    const QString library = manager.applicationLibraryDirectory();
    const QString cached = manager.cachedDataDirectory();
    EXPECT_TRUE(QFileInfo(library).isDir());
    manager.setApplicationGroupContainerID(QStringLiteral("TEAM.com.corvanetech.Vellora"));
    manager.setUseApplicationGroupContainerAsHome(true);
    const QString group = manager.applicationGroupContainerDirectory();
    ASSERT_FALSE(group.isEmpty());
    EXPECT_TRUE(group.endsWith(QStringLiteral("/Group Containers/TEAM.com.corvanetech.Vellora")));
    EXPECT_EQ(manager.applicationLibraryDirectory(), group + QStringLiteral("/Library/Application Support"));
    EXPECT_EQ(manager.offlineDataDirectory(), group + QStringLiteral("/Library/Private Documents"));
    EXPECT_EQ(manager.criticalDataDirectory(), group + QStringLiteral("/Documents"));
    EXPECT_EQ(manager.cachedDataDirectory(), cached);
    EXPECT_TRUE(QFileInfo(manager.criticalDataDirectory()).isDir());
    manager.setUseApplicationGroupContainerAsHome(false);
    EXPECT_EQ(manager.applicationLibraryDirectory(), library);

    // An identifier that tries to leave the containers folder stays one folder in it.
    manager.setApplicationGroupContainerID(QStringLiteral("../../escape"));
    EXPECT_TRUE(manager.applicationGroupContainerDirectory().endsWith(QStringLiteral("/Group Containers/..:..:escape")));
    EXPECT_TRUE(CVNFileManager::addSkipBackupAttributeToItemAtPath(library));
}

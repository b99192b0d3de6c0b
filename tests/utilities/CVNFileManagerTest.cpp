/*
 * Checks how the file manager derives names and folders, which media it accepts, and how its
 * bookmarks answer for files. Each test gets its own temporary folder, defaults file and grants,
 * and the manager is built over them; building a second manager over the same defaults shows what
 * was really stored. Many names come from outside, so the tables feed in overlong, climbing and
 * placeholder-like ones and check the resulting path, often by creating the file. The
 * temporary-folder tests also redirect TMPDIR and put things in the way before the manager first
 * looks.
 */
#include "utilities/CVNFileManager.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/sandbox/BookmarkGrants.h"
#include "support/TestSupport.h"
#include "utilities/CVNTypeIdentifiers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes an empty file along with its missing parent folders, and empties one that is already
// there. The assertion leaves only this helper, so the calling test runs on after a failure.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// TMPDIR points at a folder of the test's own while this lives.
class ScopedTemporaryDirectory {
public:
    ScopedTemporaryDirectory() : m_had(qEnvironmentVariableIsSet("TMPDIR")), m_saved(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    }
    // An unset variable and an empty one are different things, so whether it was set is remembered
    // apart from its value.
    ~ScopedTemporaryDirectory() {
        if (m_had)
            qputenv("TMPDIR", m_saved);
        else
            qunsetenv("TMPDIR");
    }
    QString path() const { return m_dir.path(); }

private:
    // Declared first, so the folder is made while TMPDIR still has its old value, and it is
    // removed only after the destructor has put that value back.
    QTemporaryDir m_dir;
    bool m_had;
    QByteArray m_saved;
};

// Whether the path is a real directory (not a link) of this user's with mode 0700.
bool isPrivateFolder(const QString& path) {
    struct stat st {};
    // lstat looks at the link itself, so a link to a perfectly private folder still fails. The
    // mask takes in the set-id and sticky bits, which must be clear as well.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
}

// Also does not follow links. A path that cannot be read gives 0, which matches no mode expected
// here.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FileManagerFixture : public ::testing::Test {
protected:
    // Declaration order matters below: the defaults file lies in this folder, and the manager is
    // built from the defaults and the grants.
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
    // A hyphen followed by digits at the end of the stem is counted up until a free name is found;
    // any other stem gets "-1". "2020" has no hyphen and so is a name, "Take-" reuses the hyphen
    // it has, and "x-07" is read as the number 7 and loses its zero. The original need not exist:
    // only Take-2 is on disk.
    const Case cases[] = {
        {"m/Take.m4a", "m/Take-1.m4a"},
        {"m/Take-1.m4a", "m/Take-3.m4a"}, // Take-2 exists
        {"m/Live-at-9.m4a", "m/Live-at-10.m4a"},
        {"m/A-b.m4a", "m/A-b-1.m4a"},
        {"m/2020.m4a", "m/2020-1.m4a"},
        {"m/Take-.m4a", "m/Take-1.m4a"},
        {"m/notes", "m/notes-1"},
        {"m/x-07.wav", "m/x-8.wav"},
        // Names are joined, never formatted again.
        {"m/Take%1.m4a", "m/Take%1-1.m4a"},
        {"m/Mix %2 final.m4a", "m/Mix %2 final-1.m4a"},
        {"m/%1-%2-4.m4a", "m/%1-%2-5.m4a"},
        {"m/%L1 %n.aif", "m/%L1 %n-1.aif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CVNFileManager::duplicateFilePathFromPath(path(QString::fromLatin1(c.in))),
                  path(QString::fromLatin1(c.out)));
    }
    EXPECT_EQ(CVNFileManager::duplicateFileURLFromURL(QUrl::fromLocalFile(path(QStringLiteral("m/Take.m4a")))),
              QUrl::fromLocalFile(path(QStringLiteral("m/Take-1.m4a"))));
    // A URL that is not a local file has no path to count up, so the answer is empty.
    EXPECT_TRUE(CVNFileManager::duplicateFileURLFromURL(QUrl(QStringLiteral("https://example.org/a.mp3"))).isEmpty());
}

// Names up to the file system's 255 bytes import; every name derived from them (side files, the copy, its
// duplicates) must fit too, stay distinct for distinct songs and be created on disk.
TEST_F(FileManagerFixture, NamesDerivedFromLongNamesFitTheFileSystem) {
    const auto repeat = [](const char* unit, int n) { return QString::fromUtf8(unit).repeated(n); };
    // With ".mp3" the 251-byte stem fills the limit of 255 exactly. The 243-byte stem is the
    // subtle one: its file name has 247 bytes, so ".meta" would still fit at 252 while
    // ".waveformwriting" would reach 263. The other rows have characters of two to four bytes,
    // where a cut at a fixed byte may fall inside one.
    const struct {
        const char* what;
        QString stem; // of a source file "<stem>.mp3"
    } cases[] = {
        {"ASCII, 251 bytes", repeat("a", 251)},
        {"ASCII, 243 bytes", repeat("b", 243)},
        {"two-byte characters, 250 bytes", repeat("\xc3\xa9", 125)},
        {"three-byte characters, 249 bytes", repeat("\xe6\x9b\xb2", 83)},
        {"four-byte characters, 248 bytes", repeat("\xf0\x9f\x8e\xb5", 62)},
        {"combining marks, 249 bytes", repeat("e\xcc\x81", 83)},
    };
    const QString music = path(QStringLiteral("music"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString source = music + QLatin1Char('/') + c.stem + QStringLiteral(".mp3");
        // Guards the table itself: a source name over the limit could not be created and the row
        // would prove nothing.
        ASSERT_LE(QFileInfo(source).fileName().toUtf8().size(), 255);
        touch(source);
        const QString copy = manager.outputURLFromAssetURL(QUrl::fromLocalFile(source), false, {}).toLocalFile();
        touch(copy);
        // The copy's name may already be close to the limit, and the duplicate adds a counter to
        // it, so the stem has to give way for "-1" to fit.
        QStringList derived{copy, CVNFileManager::duplicateFilePathFromPath(copy)};
        for (const char* side : {"meta", "png", "waveformdata", "waveformwriting"})
            derived.append(manager.cachedDataURLFor(QUrl::fromLocalFile(copy), QString::fromLatin1(side)).toLocalFile());
        QSet<QString> stems;
        for (const QString& name : derived) {
            const QString file = QFileInfo(name).fileName();
            SCOPED_TRACE(file.toStdString());
            EXPECT_LE(file.toUtf8().size(), 255);
            // A four-byte character takes two units in a QString. Cutting between them leaves half
            // a pair, which does not survive the way to UTF-8 and back.
            EXPECT_EQ(QString::fromUtf8(file.toUtf8()), file) << "no character split";
            if (c.stem.contains(QChar(0x0301)) && file.contains(QLatin1Char('~'))) {
                // A shortened name has a tilde after the part that was kept. In this row every
                // letter is followed by a combining accent, so the kept part must end in the
                // accent and not in a bare "e".
                EXPECT_TRUE(file.section(QLatin1Char('~'), 0, 0).endsWith(QChar(0x0301))) << "no mark cut off its letter";
            }
            QFile f(name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << "the file system takes it";
            // The first two entries are the copy and its duplicate, which are not side files and
            // have stems of their own.
            if (name != derived.first() && name != derived.at(1))
                stems.insert(CVNFileManager::changeFileExtension(file, {}));
        }
        // Shortening each name just as far as its own extension demands would give different
        // stems, and the files of one song would no longer belong together.
        EXPECT_EQ(stems.size(), 1) << "the side files of one song share one stem";
        // A second song whose name differs only past the cut gets other side files.
        const QString other = music + QLatin1Char('/') + c.stem.left(c.stem.size() - 1) + QStringLiteral("Z.mp3");
        EXPECT_NE(manager.cachedDataURLFor(QUrl::fromLocalFile(other), QStringLiteral("waveformdata")),
                  manager.cachedDataURLFor(QUrl::fromLocalFile(source), QStringLiteral("waveformdata")));
        // The shortened name depends on nothing but the input. If it changed between calls, a
        // cached file could not be found again.
        EXPECT_EQ(manager.cachedDataURLFor(QUrl::fromLocalFile(source), QStringLiteral("waveformdata")),
                  manager.cachedDataURLFor(QUrl::fromLocalFile(source), QStringLiteral("waveformdata")));
    }
}

TEST_F(FileManagerFixture, OutsideNamesStayInsideTheirFolder) {
    const QString cached = manager.cachedDataDirectory();
    const QString offline = manager.offlineDataDirectory();
    struct Case {
        const char* base;
        const char* extension;
        const char* subdirectory;
    };
    // Climbing paths, bare dots, empty names, separators and control characters, tried in each of
    // the three parts a name is put together from.
    const Case cases[] = {
        {"../../etc/passwd", "", ""},
        {"..", "", ""},
        {".", "meta", ""},
        {"", "", ""},
        {"song.mp3", "", ".."},
        {"song.mp3", "", "../../x"},
        {"song.mp3", "/../x", ""},
        {"a\tb\nc", "", ""},
        {"song.mp3", "", "a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + "|" + c.extension + "|" + c.subdirectory);
        const QString result = manager.cachedDataFilenameFor(QString::fromUtf8(c.base), QString::fromUtf8(c.extension),
                                                             QString::fromUtf8(c.subdirectory));
        EXPECT_TRUE(result.startsWith(cached + QLatin1Char('/'))) << result.toStdString();
        const QString rest = result.mid(cached.size() + 1);
        // Below the cache folder there may be one subfolder and the file name, hence at most one
        // separator. The subdirectory "a/b" must therefore turn into a single folder and not two
        // levels.
        EXPECT_LE(rest.count(QLatin1Char('/')), 1) << result.toStdString();
        for (const QString& part : rest.split(QLatin1Char('/'))) {
            EXPECT_NE(part, QStringLiteral(".."));
            EXPECT_NE(part, QStringLiteral("."));
            // Holds for the row with an empty base as well: some name has to be made up for it.
            EXPECT_FALSE(part.isEmpty());
            EXPECT_FALSE(part.contains(QLatin1Char('\t')));
        }
    }
    // Given a path, this form keeps only the last part and replaces its extension.
    EXPECT_EQ(manager.cachedDataFilenameFor(QStringLiteral("/music/42.mp3"), QStringLiteral("waveformdata")),
              cached + QStringLiteral("/42.waveformdata"));
    // A song's own cache files keep its extension in their name: "42.wav" has others.
    EXPECT_EQ(manager.cachedDataURLFor(QUrl::fromLocalFile(QStringLiteral("/music/42.mp3")), QStringLiteral("meta")),
              QUrl::fromLocalFile(cached + QStringLiteral("/42.mp3.meta")));
    // The older naming drops the song's extension, so 42.mp3 and 42.wav would both end up at
    // 42.meta.
    EXPECT_EQ(manager.legacyCachedDataURLFor(QUrl::fromLocalFile(QStringLiteral("/music/42.mp3")),
                                             QStringLiteral("meta")),
              QUrl::fromLocalFile(cached + QStringLiteral("/42.meta")));
    // The file name passed alongside the URL goes through the same treatment, so it cannot lead
    // out of the offline folder.
    const QUrl hostile = manager.outputURLFromAssetURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?id=1")), false,
                                                       QStringLiteral("../../evil"));
    EXPECT_TRUE(hostile.toLocalFile().startsWith(offline + QLatin1Char('/'))) << hostile.toString().toStdString();
}

TEST_F(FileManagerFixture, LocalCopiesOfAssets) {
    const QString offline = manager.offlineDataDirectory();
    const QString critical = manager.criticalDataDirectory();
    // A library item is named by the id in its query, and the m4v extension becomes m4a for the
    // copy.
    EXPECT_EQ(manager.outputURLFromAssetURL(QUrl(QStringLiteral("ipod-library://item/item.m4v?id=42")), false),
              QUrl::fromLocalFile(offline + QStringLiteral("/42.m4a")));
    // Ids are unsigned 64-bit numbers. The text "-1" stands for the highest of them, 2^64 - 1, and
    // is written out that way.
    EXPECT_EQ(manager.outputURLFromAssetURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?id=-1")), false),
              QUrl::fromLocalFile(offline + QStringLiteral("/18446744073709551615.mp3")));
    // The flag picks the critical folder over the offline one. The given name supplies only the
    // stem, while the extension follows the asset: "Other.wav" for an aif song becomes Other.aif.
    EXPECT_EQ(manager.outputURLFromAssetURL(QUrl::fromLocalFile(QStringLiteral("/music/Song.aif")), true,
                                            QStringLiteral("Other.wav")),
              QUrl::fromLocalFile(critical + QStringLiteral("/Other.aif")));
    // Without an id there is nothing to name the copy by, so the answer is empty and not a shared
    // fallback name.
    EXPECT_TRUE(
        manager.outputURLFromAssetURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?x=1")), false).isEmpty());
    EXPECT_TRUE(manager.outputURLFromAssetURL(QUrl(), false).isEmpty());
    EXPECT_FALSE(manager.doesFileExistForAssetURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?id=5")), false));
    // Put exactly where the copy of item 5 is expected, so the answer turns from false to true.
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
    // Scheme and extension are compared without regard to case. An mp3 behind https is refused for
    // its scheme, a wma file for its extension.
    const Case cases[] = {
        {"FILE:///m/song.MP3", true},
        {"ipod-library://item/item.m4a?id=3", true},
        {"https://example.org/song.mp3", false},
        {"file:///m/song.ogg", true},
        {"file:///m/song.OGA", true},
        {"file:///m/song.flac", true},
        {"file:///m/song.opus", true},
        {"file:///m/song.wma", false},
        {"file:///m/song", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CVNFileManager::validIpodLibraryURL(QUrl(QString::fromLatin1(c.url))), c.valid);
    }
    // The two lists must stay equally long: an extension added to one needs its entry in the
    // other.
    EXPECT_EQ(CVNFileManager::extensionsForSupportedMediaFileTypes().size(),
              CVNFileManager::avFileTypesForSupportedMediaFileTypes().size());
    EXPECT_TRUE(CVNFileManager::isVideoAsset(QUrl(QStringLiteral("file:///m/clip.MOV"))));

    const QString mp3 = path(QStringLiteral("a/x.mp3")), txt = path(QStringLiteral("a/lyrics.txt")),
                  m4a = path(QStringLiteral("a/y.m4a"));
    touch(mp3);
    touch(txt);
    touch(m4a);
    using namespace CVNTypeIdentifiers;
    // An mp3 file counts as audio because its type conforms to the general one, so callers may ask
    // for a broad type.
    EXPECT_TRUE(CVNFileManager::doesfileURL(QUrl::fromLocalFile(mp3), {kAudio}));
    EXPECT_TRUE(CVNFileManager::doesfileURL(QUrl::fromLocalFile(m4a), {kMPEG4Audio}));
    EXPECT_FALSE(CVNFileManager::doesfileURL(QUrl::fromLocalFile(txt), {kAudio}));
    for (const char* name : {"a/v.ogg", "a/v.oga", "a/f.flac", "a/o.opus"}) {
        const QString file = path(QString::fromLatin1(name));
        touch(file);
        EXPECT_TRUE(CVNFileManager::doesfileURL(QUrl::fromLocalFile(file), CVNFileManager::mediaFileUTIs())) << name;
    }
    // The extension alone would say audio, but a file that does not exist has no type.
    EXPECT_FALSE(CVNFileManager::doesfileURL(QUrl::fromLocalFile(path(QStringLiteral("a/missing.mp3"))), {kAudio}));
    QList<QUrl> audio, text;
    // Sorts each file into the list whose types it matches, in the order given. The missing text
    // file ends up in neither.
    for (const QString& p : {mp3, txt, m4a, path(QStringLiteral("a/missing.txt"))})
        CVNFileManager::addURL(QUrl::fromLocalFile(p), {kAudio}, audio, {kText}, text);
    EXPECT_EQ(audio, (QList<QUrl>{QUrl::fromLocalFile(mp3), QUrl::fromLocalFile(m4a)}));
    EXPECT_EQ(text, (QList<QUrl>{QUrl::fromLocalFile(txt)}));
}

TEST_F(FileManagerFixture, BookmarksResolveThroughAGrantedParent) {
    const QString music = path(QStringLiteral("Music"));
    const QString song = music + QStringLiteral("/Band/song.mp3");
    touch(song);
    // Only the folder gets a bookmark; the song two levels below is answered with that folder,
    // since access is granted there.
    manager.createBookmarkFromFileURL(QUrl::fromLocalFile(music));
    EXPECT_EQ(manager.bookmarkURLFromFileURL(QUrl::fromLocalFile(song)), QUrl::fromLocalFile(music));
    // Already covered by the folder: no second bookmark.
    manager.createBookmarkFromFileURL(QUrl::fromLocalFile(song));
    EXPECT_EQ(manager.fileToBookmarkDictionary().size(), 1);
    EXPECT_TRUE(grants.startAccessingSecurityScopedResource(music));
    // Balances the start above, so the grants object is left as it was.
    grants.stopAccessingSecurityScopedResource(music);

    // A bookmark of the file itself is found first.
    CVNFileManager other(defaults, grants);
    const QString second = path(QStringLiteral("Other/take.wav"));
    touch(second);
    // The file has to come before its folder. The other way round the folder would already cover
    // it and no bookmark of its own would be made.
    other.createBookmarkFromFileURL(QUrl::fromLocalFile(second));
    other.createBookmarkFromFileURL(QUrl::fromLocalFile(path(QStringLiteral("Other"))));
    EXPECT_EQ(other.bookmarkURLFromFileURL(QUrl::fromLocalFile(second)), QUrl::fromLocalFile(second));

    // Stored in the defaults: a new manager finds them.
    CVNFileManager reloaded(defaults, grants);
    EXPECT_EQ(reloaded.bookmarkURLFromFileURL(QUrl::fromLocalFile(song)), QUrl::fromLocalFile(music));
    EXPECT_TRUE(
        reloaded.bookmarkURLFromFileURL(QUrl::fromLocalFile(path(QStringLiteral("Elsewhere/a.mp3")))).isEmpty());
}

TEST_F(FileManagerFixture, StaleAndBrokenBookmarks) {
    const QString file = path(QStringLiteral("Music/song.mp3"));
    touch(file);
    manager.createBookmarkFromFileURL(QUrl::fromLocalFile(file));
    // Kept for comparison, as the only sign of a renewal is that the stored bytes change.
    const QByteArray before = manager.fileToBookmarkDictionary().value(file).toByteArray();
    // Replaced by another file at the same path: stale, renewed, answered.
    const QString moved = path(QStringLiteral("Music/kept.mp3"));
    // Renaming keeps the old file alive under another name, so the new file at this path is
    // certainly a different one.
    ASSERT_TRUE(QFile::rename(file, moved));
    touch(file);
    EXPECT_EQ(manager.bookmarkURLFromFileURL(QUrl::fromLocalFile(file)), QUrl::fromLocalFile(file));
    const QByteArray after = manager.fileToBookmarkDictionary().value(file).toByteArray();
    EXPECT_NE(after, before);
    // The renewed bookmark must reach the defaults too, or the next launch would start again from
    // the stale one.
    EXPECT_EQ(CVNFileManager(defaults, grants).fileToBookmarkDictionary().value(file).toByteArray(), after);

    // Gone: the bookmark is dropped and nothing is answered, even though a parent might be bookmarked later.
    QFile::remove(file);
    EXPECT_TRUE(manager.bookmarkURLFromFileURL(QUrl::fromLocalFile(file)).isEmpty());
    EXPECT_FALSE(manager.fileToBookmarkDictionary().contains(file));

    // Damaged data in the defaults is refused the same way.
    defaults.setObject(QVariantMap{{moved, QByteArray("{\"path\":\"/\"}")}},
                       CVNFileManager::kFileToBookmarkDefaultsKey);
    CVNFileManager damaged(defaults, grants);
    // The file asked for does exist, so the refusal comes from the stored data. That data names
    // the root folder, yet it must not answer for everything below it. The entry is dropped as
    // well.
    EXPECT_TRUE(damaged.bookmarkURLFromFileURL(QUrl::fromLocalFile(moved)).isEmpty());
    EXPECT_TRUE(damaged.fileToBookmarkDictionary().isEmpty());
}

TEST_F(FileManagerFixture, GroupContainerSwitchRecomputesOnlyGroupFolders) {
    // Taken before the switch, so the way back can be compared with the exact paths the manager
    // began with.
    const QString library = manager.applicationLibraryDirectory();
    const QString cached = manager.cachedDataDirectory();
    EXPECT_TRUE(QFileInfo(library).isDir());
    manager.setApplicationGroupContainerID(QStringLiteral("TEAM.com.corvanetech.Vellora"));
    manager.setUseApplicationGroupContainerAsHome(true);
    const QString group = manager.applicationGroupContainerDirectory();
    ASSERT_FALSE(group.isEmpty());
    EXPECT_TRUE(group.endsWith(QStringLiteral("/Group Containers/TEAM.com.corvanetech.Vellora")));
    // The library, offline and critical folders move into the group container together. The cache
    // folder checked below stays where it was.
    EXPECT_EQ(manager.applicationLibraryDirectory(), group + QStringLiteral("/Library/Application Support"));
    EXPECT_EQ(manager.offlineDataDirectory(), group + QStringLiteral("/Library/Private Documents"));
    EXPECT_EQ(manager.criticalDataDirectory(), group + QStringLiteral("/Documents"));
    EXPECT_EQ(manager.cachedDataDirectory(), cached);
    // Asking for a folder also creates it.
    EXPECT_TRUE(QFileInfo(manager.criticalDataDirectory()).isDir());
    manager.setUseApplicationGroupContainerAsHome(false);
    EXPECT_EQ(manager.applicationLibraryDirectory(), library);

    // An identifier that tries to leave the containers folder stays one folder in it.
    manager.setApplicationGroupContainerID(QStringLiteral("../../escape"));
    // Each slash in the identifier becomes a colon, so "../../escape" turns into the single folder
    // name "..:..:escape".
    EXPECT_TRUE(
        manager.applicationGroupContainerDirectory().endsWith(QStringLiteral("/Group Containers/..:..:escape")));
    EXPECT_TRUE(CVNFileManager::addSkipBackupAttributeToItemAtPath(library));
}

TEST_F(FileManagerFixture, TemporaryFolderIsThisUsersOwnOrNotUsed) {
    // The folder name ends in the user id, so for user 1000 the test expects Vellora-1000.
    const QString name = QStringLiteral("Vellora-") + QString::number(::getuid());
    struct Case {
        const char* what;
        // Puts something at the expected path before the manager looks there; victim is the folder
        // that a link may point at.
        std::function<void(const QString& at, const QString& victim)> plant;
        bool used;
    };
    // A folder is taken only if it is a real directory with mode 0700. One with wider permissions
    // is passed over, not tightened, since others may already have used it. Those rows call chmod
    // separately because the process's umask could trim the mode given to mkdir.
    const Case cases[] = {
        {"nothing there", [](const QString&, const QString&) {}, true},
        {"our own private folder", [](const QString& at, const QString&) { ::mkdir(QFile::encodeName(at), 0700); },
         true},
        {"a link to someone's folder",
         [](const QString& at, const QString& victim) { ::symlink(QFile::encodeName(victim), QFile::encodeName(at)); },
         false},
        {"a dangling link",
         [](const QString& at, const QString& victim) {
             ::symlink(QFile::encodeName(victim + QStringLiteral("/nowhere")), QFile::encodeName(at));
         },
         false},
        {"a folder anyone may write to",
         [](const QString& at, const QString&) {
             ::mkdir(QFile::encodeName(at), 0700);
             ::chmod(QFile::encodeName(at), 0777);
         },
         false},
        {"a folder others may read",
         [](const QString& at, const QString&) {
             ::mkdir(QFile::encodeName(at), 0700);
             ::chmod(QFile::encodeName(at), 0755);
         },
         false},
        {"a file", [](const QString& at, const QString&) { touch(at); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, set up before the manager is made so that its paths are
        // worked out under this TMPDIR.
        ScopedTemporaryDirectory tmp;
        const QString at = tmp.path() + QLatin1Char('/') + name;
        const QString victim = tmp.path() + QStringLiteral("/victim");
        ASSERT_EQ(::mkdir(QFile::encodeName(victim), 0755), 0);
        c.plant(at, victim);
        // Starts before the manager is built, so the refusal is caught whether it is logged on
        // construction or on the first request.
        vtest::LogCapture log;
        CVNFileManager fresh(defaults, grants);
        const QString folder = fresh.tmpDataDirectory();
        if (c.used) {
            EXPECT_EQ(folder, at);
            EXPECT_FALSE(log.contains(QStringLiteral("Refusing the temporary folder")));
        } else {
            EXPECT_NE(folder, at);
            // The substitute lies beside the refused path, with a hyphen and something more added
            // to the name. Both branches then have to pass the same check for a private folder.
            EXPECT_TRUE(folder.startsWith(at + QLatin1Char('-'))) << folder.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("Refusing the temporary folder ") + at));
        }
        EXPECT_TRUE(isPrivateFolder(folder)) << folder.toStdString();
        // The URL ends in a slash, which marks it as a folder when other URLs are resolved against
        // it.
        EXPECT_EQ(fresh.tmpDataURL(), QUrl::fromLocalFile(folder + QLatin1Char('/')));

        // Nothing lands in, or changes, the folder a planted link points at.
        const QString file = fresh.tmpDataFilenameFor(QStringLiteral("take.m4a"), {}, QStringLiteral("render"));
        EXPECT_TRUE(file.startsWith(folder + QLatin1Char('/'))) << file.toStdString();
        touch(file);
        // Hidden entries count too, so even a dot file written through the link would be noticed.
        EXPECT_TRUE(QDir(victim).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        // A chmod follows links, so tightening the planted path would have shown up here as 0700.
        EXPECT_EQ(modeOf(victim), mode_t(0755));
    }
}

TEST_F(FileManagerFixture, TemporaryFolderNameIsJoinedNotFormatted) {
    ScopedTemporaryDirectory tmp;
    const QString saved = QCoreApplication::applicationName();
    // Were the name used as a format, the user id would replace "%1" and the folder would lose
    // part of its name.
    QCoreApplication::setApplicationName(QStringLiteral("Studio%1"));
    CVNFileManager fresh(defaults, grants);
    const QString folder = fresh.tmpDataDirectory();
    // Put back before the checks, so later tests see the usual name whatever happens below.
    QCoreApplication::setApplicationName(saved);
    EXPECT_EQ(folder, tmp.path() + QStringLiteral("/Studio%1-") + QString::number(::getuid()));
    EXPECT_TRUE(isPrivateFolder(folder));
}

TEST_F(FileManagerFixture, BookmarkPathsAreNormalised) {
    // Paths under the test folder; "" is the folder itself, "/" the root.
    auto at = [this](const char* rel) {
        return rel[0] == '/' ? QString::fromLatin1(rel) : dir.path() + QLatin1Char('/') + QString::fromLatin1(rel);
    };
    touch(path(QStringLiteral("Music/Band/song.mp3")));
    QDir().mkpath(path(QStringLiteral("Other")));
    QDir().mkpath(path(QStringLiteral("Elsewhere")));
    struct Case {
        const char* stored;
        const char* asked;
        const char* answer; // nullptr: no bookmark answers
    };
    // Stored and asked paths are both cleaned before they are compared. "Music/../Elsewhere/a.mp3"
    // begins with the text of the bookmarked folder but lies outside it, so nothing may answer.
    // The root already ends in a slash: adding another to look for children would give "//" and
    // match nothing.
    const Case cases[] = {
        {"Music/", "Music/Band/song.mp3", "Music"},
        {"Music", "Music/Band/song.mp3/", "Music"},
        {"Music//", "Music//Band//song.mp3", "Music"},
        {"./Music/.", "Music/./Band/./song.mp3", "Music"},
        {"Other/../Music", "Music/Band/../Band/song.mp3", "Music"},
        {"Music/", "Music/../Elsewhere/a.mp3", nullptr},
        {"Music/Band/song.mp3", "Music//Band/song.mp3", "Music/Band/song.mp3"},
        {"/", "Music/Band/song.mp3", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " | " + c.asked);
        QTemporaryDir own;
        // Separate defaults for each row, or a bookmark left by one, such as the root, would
        // answer for the next.
        platform::UserDefaults fresh(own.filePath(QStringLiteral("defaults.ini")));
        CVNFileManager m(fresh, grants);
        m.createBookmarkFromFileURL(QUrl::fromLocalFile(at(c.stored)));
        const QString key = QDir::cleanPath(at(c.stored));
        EXPECT_EQ(m.fileToBookmarkDictionary().keys(), QStringList{key}) << "stored under the clean path";
        const QUrl expected = c.answer ? QUrl::fromLocalFile(QDir::cleanPath(at(c.answer))) : QUrl();
        EXPECT_EQ(m.bookmarkURLFromFileURL(QUrl::fromLocalFile(at(c.asked))), expected);
        // Asks a second manager over the same defaults, so the answer must also hold after
        // loading.
        EXPECT_EQ(CVNFileManager(fresh, grants).bookmarkURLFromFileURL(QUrl::fromLocalFile(at(c.asked))), expected);
        // Uses the raw form, not the clean key, so a caller can remove a bookmark with the path it
        // was made from.
        m.removeBookmarkForPath(at(c.stored));
        EXPECT_TRUE(m.fileToBookmarkDictionary().isEmpty()) << "removed by the form it was made from";
    }

    // Keys an earlier run wrote as they came are found under their clean form.
    const auto data = grants.createBookmark(path(QStringLiteral("Music")));
    ASSERT_TRUE(data);
    defaults.setObject(QVariantMap{{path(QStringLiteral("Music")) + QStringLiteral("/"), *data}},
                       CVNFileManager::kFileToBookmarkDefaultsKey);
    CVNFileManager legacy(defaults, grants);
    EXPECT_EQ(legacy.bookmarkURLFromFileURL(QUrl::fromLocalFile(path(QStringLiteral("Music/Band/song.mp3")))),
              QUrl::fromLocalFile(path(QStringLiteral("Music"))));
}

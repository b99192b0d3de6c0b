/*
 * Checks the move of application data from an older folder layout into a single data folder, using
 * real files in temporary directories. A helper type builds an old tree with known contents and
 * one old timestamp, the migration runs on it, and the files in both places are then compared byte
 * for byte. The cases cover renaming and copying, merging into a folder already in use, undoing a
 * failed move, places already taken, and staging folders left by an interrupted run. The last
 * tests cover lifting a nested folder into its parent and translating an old path into its new
 * one.
 */
#include "utilities/DataFolderMigration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <array>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The old tree as older versions left it: the store with its write-ahead log, a song in each song folder, a local
// backup and a lock file, each with its own contents.
const QMap<QString, QByteArray> kOldTree{
    {QStringLiteral("Library/Application Support/Tessalin.sqlite"), "store"},
    {QStringLiteral("Library/Application Support/Tessalin.sqlite-wal"), "store log"},
    {QStringLiteral("Library/Private Documents/555.m4a"), "song one"},
    {QStringLiteral("Library/Private Documents/Config Export/User Backup #1.velloraconfig"), "backup"},
    {QStringLiteral("Documents/Kept Tune.mp3"), "song two"},
    {QStringLiteral("Documents/VelloraCloudBackupDocument/.lock"), ""},
};

// Where each of them belongs in the data folder.
QString newPlaceOf(const QString& oldPart) {
    QString part = oldPart;
    // The longer prefix has to be tried first, since the shorter one matches it too and would
    // leave "Application Support/" in the result. "Library/Private Documents/555.m4a" becomes
    // "Private Documents/555.m4a", and paths under Documents stay as they are.
    if (part.startsWith(QLatin1String("Library/Application Support/")))
        return part.mid(int(qstrlen("Library/Application Support/")));
    if (part.startsWith(QLatin1String("Library/")))
        return part.mid(int(qstrlen("Library/")));
    return part;
}

// Parent folders are made first, because QFile does not create them. The assertion leaves only
// this function: a file that cannot be opened fails the test, but the caller carries on.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

// The marker for a missing file differs from all contents used here, so a lost file is not
// mistaken for the empty lock file.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Whole seconds are enough, because the time set by the tests has no fraction. A missing file
// gives -1, which matches no time expected here.
qint64 mtimeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
}

// An old tree with a data folder to move it into. Everything under top is deleted together with
// this object.
struct Places {
    QTemporaryDir top;
    QString oldRoot;
    QString data;
    // By default both places lie under top and so on one file system, where a rename is enough. A
    // path passed in can put the data folder on another one, and its removal is then up to the
    // caller.
    explicit Places(const QString& dataFolder = {}) {
        oldRoot = top.filePath(QStringLiteral("share/Group Containers/.com.corvanetech.Vellora"));
        data = dataFolder.isEmpty() ? top.filePath(QStringLiteral("share/Vellora")) : dataFolder;
        for (auto it = kOldTree.begin(); it != kOldTree.end(); ++it)
            write(oldRoot + QLatin1Char('/') + it.key(), it.value());
        // An old mtime, so that a copy that loses it shows.
        ::utimensat(AT_FDCWD, QFile::encodeName(oldRoot + QStringLiteral("/Documents/Kept Tune.mp3")).constData(),
                    std::array<timespec, 2>{timespec{1000000000, 0}, timespec{1000000000, 0}}.data(), 0);
    }
    // Compares contents only, file by file, so it notices a lost or altered file but not an
    // additional one.
    void expectOldTreeIntact() const {
        for (auto it = kOldTree.begin(); it != kOldTree.end(); ++it)
            EXPECT_EQ(read(oldRoot + QLatin1Char('/') + it.key()), it.value()) << qPrintable(it.key());
    }
    // Requires more than the files in their new places: the song keeps its modification time, the
    // old root is gone together with its parent, which held nothing else, and no staging folder
    // remains.
    void expectMoved() const {
        for (auto it = kOldTree.begin(); it != kOldTree.end(); ++it)
            EXPECT_EQ(read(data + QLatin1Char('/') + newPlaceOf(it.key())), it.value()) << qPrintable(it.key());
        EXPECT_EQ(mtimeOf(data + QStringLiteral("/Documents/Kept Tune.mp3")), 1000000000);
        EXPECT_FALSE(QFileInfo::exists(oldRoot));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(oldRoot).path())) << "the empty containers' folder";
        EXPECT_FALSE(QFileInfo::exists(DataFolderMigration::stagingFolder(data)));
    }
};

TEST(DataFolderMigration, MovesTheOldTreeOnceKeepingEverySongBackupAndTheStore) {
    // A folder on another file system, where there is one, to copy across for real.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/vellora-move-XXXXXX"));
    struct Case {
        const char* name;
        DataFolderMigration::Mode mode;
        bool acrossFileSystems;
        // Whether the run should report a copy. A rename does on one file system unless the mode
        // forces copying, but it cannot cross to another file system, so there the automatic mode
        // has to copy as well.
        bool expectCopied;
    };
    const Case cases[] = {
        {"rename on one file system", DataFolderMigration::Mode::Automatic, false, false},
        {"copy then switch", DataFolderMigration::Mode::CopyThenSwitch, false, true},
        {"another file system", DataFolderMigration::Mode::Automatic, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Where no second folder could be made the case is skipped; copying is still exercised by
        // the forced mode.
        if (c.acrossFileSystems && !elsewhere.isValid())
            continue;
        // An empty path lets Places choose its own data folder under top.
        const QString data = c.acrossFileSystems ? elsewhere.filePath(QString::fromLatin1(c.name)) : QString();
        Places places(data);
        // The data folder is already in use (the log, the saved window state): the old tree merges into it.
        write(places.data + QStringLiteral("/SavedState.plist"), "state");
        // An interrupted copy of an earlier run is not taken for a finished one.
        write(DataFolderMigration::stagingFolder(places.data) + QStringLiteral("/Tessalin.sqlite"), "half");

        const auto report = DataFolderMigration::run(places.oldRoot, places.data, c.mode);
        EXPECT_EQ(report.outcome, DataFolderMigration::Outcome::Moved) << qPrintable(report.failure);
        EXPECT_EQ(report.copied, c.expectCopied);
        // Nothing is in the way here: the saved state has no counterpart in the old tree, and the
        // half-copied store lies in the staging folder, not in the data folder.
        EXPECT_TRUE(report.leftBehind.isEmpty()) << qPrintable(report.leftBehind.join(QLatin1Char(',')));
        places.expectMoved();
        // Merging must not disturb a file that was in the data folder before.
        EXPECT_EQ(read(places.data + QStringLiteral("/SavedState.plist")), "state");

        // Once: the next start finds nothing to move and leaves the new places alone.
        EXPECT_EQ(DataFolderMigration::run(places.oldRoot, places.data).outcome,
                  DataFolderMigration::Outcome::NothingToMove);
        places.expectMoved();
    }
}

TEST(DataFolderMigration, AFailedMoveIsUndoneAndTheOldPlaceStaysInUse) {
    {
        SCOPED_TRACE("the data folder cannot be made");
        Places places;
        // A plain file occupies the path of the data folder, so the folder cannot be created in
        // either mode.
        write(places.top.filePath(QStringLiteral("share/Vellora")), "a file where the folder goes");
        // Both modes use the same places, so the second one starts from whatever the first failure
        // left behind.
        for (auto mode : {DataFolderMigration::Mode::Automatic, DataFolderMigration::Mode::CopyThenSwitch}) {
            const auto report = DataFolderMigration::run(places.oldRoot, places.data, mode);
            EXPECT_EQ(report.outcome, DataFolderMigration::Outcome::KeptOldPlace);
            EXPECT_FALSE(report.failure.isEmpty());
            places.expectOldTreeIntact();
        }
    }
    {
        // The songs' folders are renamed before the store's folder fails (a folder cannot go inside itself): they
        // go back, so the old place is whole again.
        SCOPED_TRACE("a rename fails after others were made");
        Places places;
        places.data = places.oldRoot + QStringLiteral("/Library/Application Support/nest/data");
        // The target exists beforehand, so the run gets as far as renaming instead of stopping at
        // the creation of the folder.
        QDir().mkpath(places.data);
        const auto report = DataFolderMigration::run(places.oldRoot, places.data);
        EXPECT_EQ(report.outcome, DataFolderMigration::Outcome::KeptOldPlace);
        places.expectOldTreeIntact();
        // An undone move also leaves nothing at the new place, neither a song folder nor the
        // store.
        EXPECT_FALSE(QFileInfo::exists(places.data + QStringLiteral("/Private Documents")));
        EXPECT_FALSE(QFileInfo::exists(places.data + QStringLiteral("/Tessalin.sqlite")));
    }
}

TEST(DataFolderMigration, ATakenPlaceKeepsBothAndAFinishedCopyDropsTheOldOne) {
    Places places;
    // A store already in the new place is not overwritten by the old one.
    write(places.data + QStringLiteral("/Tessalin.sqlite"), "newer store");
    // A song an earlier run copied and switched in before it was stopped: same size, same time.
    const QString song = QStringLiteral("/Documents/Kept Tune.mp3");
    // QFile::copy does not create missing folders, so the target folder has to exist first.
    QDir().mkpath(places.data + QStringLiteral("/Documents"));
    // The copy gets a modification time of its own, so the call below sets the one the original
    // has. Equal size and time are what mark the pair as the same song.
    ASSERT_TRUE(QFile::copy(places.oldRoot + song, places.data + song));
    ::utimensat(AT_FDCWD, QFile::encodeName(places.data + song).constData(),
                std::array<timespec, 2>{timespec{1000000000, 0}, timespec{1000000000, 0}}.data(), 0);

    const auto report = DataFolderMigration::run(places.oldRoot, places.data);
    EXPECT_EQ(report.outcome, DataFolderMigration::Outcome::Moved);
    // A file held back does not turn the run into a failure. It is listed by its full old path,
    // and the outcome is still a move.
    EXPECT_EQ(report.leftBehind,
              QStringList{places.oldRoot + QStringLiteral("/Library/Application Support/Tessalin.sqlite")});
    // The two stores differ in size, 11 bytes against 5, so they cannot pass for a finished copy
    // and both are kept.
    EXPECT_EQ(read(places.data + QStringLiteral("/Tessalin.sqlite")), "newer store");
    EXPECT_EQ(read(places.oldRoot + QStringLiteral("/Library/Application Support/Tessalin.sqlite")), "store");
    // The song counts as already moved, so its old file is dropped instead of being listed as left
    // behind.
    EXPECT_FALSE(QFileInfo::exists(places.oldRoot + song));
    EXPECT_EQ(read(places.data + song), "song two");
    // One taken place does not hold up the others: the rest of the tree has moved as usual.
    EXPECT_EQ(read(places.data + QStringLiteral("/Private Documents/555.m4a")), "song one");
}

TEST(DataFolderMigration, WithoutAnOldTreeNothingIsMadeOrMoved) {
    QTemporaryDir top;
    const QString data = top.filePath(QStringLiteral("share/Vellora"));
    const QString staging = DataFolderMigration::stagingFolder(data);
    // Remains of an interrupted run, which must be cleared away even when there is nothing to
    // move.
    write(staging + QStringLiteral("/left"), "x");
    const auto report = DataFolderMigration::run(top.filePath(QStringLiteral("share/Group Containers/none")), data);
    EXPECT_EQ(report.outcome, DataFolderMigration::Outcome::NothingToMove);
    EXPECT_FALSE(QFileInfo::exists(staging));
    // Looking for an old tree must not create the folder that would contain it.
    EXPECT_FALSE(QFileInfo::exists(top.filePath(QStringLiteral("share/Group Containers"))));
    // An empty old root is treated like one that does not exist.
    EXPECT_EQ(DataFolderMigration::run({}, data).outcome, DataFolderMigration::Outcome::NothingToMove);
}

} // namespace

namespace {

// The inner folder has the same name as its parent, and both contain a folder Sub. The move
// therefore has to merge the two: deep.txt joins other.txt in one Sub instead of replacing it.
TEST(DataFolderMigration, AFolderNestedOneLevelDeeperMovesUpIntoItsParent) {
    QTemporaryDir top;
    const QString folder = top.filePath(QStringLiteral("config/Vellora"));
    write(folder + QStringLiteral("/Vellora/defaults.ini"), "settings");
    write(folder + QStringLiteral("/Vellora/Sub/deep.txt"), "deep");
    write(folder + QStringLiteral("/Sub/other.txt"), "other");
    const auto report = DataFolderMigration::moveFolderInto(folder + QStringLiteral("/Vellora"), folder);
    EXPECT_EQ(report.outcome, DataFolderMigration::Outcome::Moved);
    EXPECT_EQ(read(folder + QStringLiteral("/defaults.ini")), "settings");
    EXPECT_EQ(read(folder + QStringLiteral("/Sub/deep.txt")), "deep");
    EXPECT_EQ(read(folder + QStringLiteral("/Sub/other.txt")), "other");
    // The inner folder is removed once it is empty, so calling again finds nothing to move.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Vellora")));
    EXPECT_EQ(DataFolderMigration::moveFolderInto(folder + QStringLiteral("/Vellora"), folder).outcome,
              DataFolderMigration::Outcome::NothingToMove);
}

// None of these folders is created by the test; the expected results follow from the text of the
// paths alone.
TEST(DataFolderMigration, APathInTheOldTreeIsFoundInItsNewPlace) {
    const QString root = QStringLiteral("/h/share/Group Containers/.g");
    const QString data = QStringLiteral("/h/share/Vellora");
    // The store's old folder maps to the data folder itself, and a slash at the end is dropped. A
    // prefix counts only up to a path separator, which is why "Documents Elsewhere" is not taken
    // for "Documents".
    const struct {
        QString path;
        QString moved;
    } cases[] = {
        {root + QStringLiteral("/Library/Private Documents/Config Export"),
         data + QStringLiteral("/Private Documents/Config Export")},
        {root + QStringLiteral("/Library/Application Support/Tessalin.sqlite"),
         data + QStringLiteral("/Tessalin.sqlite")},
        {root + QStringLiteral("/Library/Application Support"), data},
        {root + QStringLiteral("/Documents/x/"), data + QStringLiteral("/Documents/x")},
        // Elsewhere, or only a name that starts alike: unchanged.
        {root + QStringLiteral("/Documents Elsewhere/b"), root + QStringLiteral("/Documents Elsewhere/b")},
        {QStringLiteral("/media/backups"), QStringLiteral("/media/backups")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataFolderMigration::movedPath(root, data, c.path), c.moved) << qPrintable(c.path);
}

} // namespace

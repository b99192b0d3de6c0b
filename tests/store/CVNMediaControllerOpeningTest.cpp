/*
 * Starts the controller over store files in many conditions and checks what it does with each:
 * create, reopen, migrate, recover, set aside or leave alone. A test usually prepares the file
 * while the controller is closed, opens it, and then looks at the songs, the alerts shown, the
 * files in the library folder and the number of maintenance scans. Some helpers read or damage the
 * file through plain SQLite or raw bytes, so the results do not rest on the controller's own view.
 * Since alerts, scan counts and the clean-exit flag carry over a reopen, tests reset them where a
 * fresh count matters.
 */
#include "StoreFixture.h"

#include "model/CVNAudioMark.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNModel16Migration.h"
#include "model/CVNTessalineModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "utilities/CVNDispatchManager.h"
#include "utilities/CVNPerformBlock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that can't be opened reads as empty, so callers that compare contents have to rule out an
// empty result first.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void and leaves just this helper when it fails; the
// calling test goes on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The dash has to follow the name directly, so TessalinTmp.sqlite and a copy with a prefix in its
// name are not counted.
QStringList keptAsideFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("Tessalin-*")}, QDir::Files, QDir::Name);
}

// Titles of the songs in the store file, read with plain SQLite.
QStringList titlesInFile(const QString& path) {
    // Opening read-only keeps the check from creating a missing file. A failed open or prepare
    // gives an empty list, which then differs from the expected titles.
    sqlite3* db = nullptr;
    QStringList out;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT a_title FROM e_CVNMediaItemLocalData ORDER BY pk", -1, &st, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        // Both cleanup calls accept null, so they also serve the paths where the open or the
        // prepare failed.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

QStringList songTitles(CVNMediaController& controller) {
    QStringList titles;
    for (const auto& song :
         controller.allMediaItemLocalDataInSortOrder(0, true).value_or(QList<CVNMediaController::SongPtr>{}))
        titles.append(song->title().toString());
    return titles;
}

// Lets one test run several cases. The store has to be closed before its folder goes, and the
// alerts are cleared so that each case counts from zero.
void startOverWithAnEmptyFolder(StoreFixture& fixture) {
    fixture.close();
    QDir(fixture.libraryDir).removeRecursively();
    QDir().mkpath(fixture.libraryDir);
    fixture.alerts->shown.clear();
}

// Overwrites the root page of the song table, leaving the header and the schema readable.
void overwriteSongTableRoot(const QString& storePath) {
    // SQLite itself is asked where the table starts and how large a page is, and the connection is
    // closed before the raw write, so nothing cached can be written over the damage.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(storePath.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    int root = 0, pageSize = 0;
    if (sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'e_CVNMediaItemLocalData'", -1,
                           &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        root = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        pageSize = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Page 1 holds the file header and the schema table. Overwriting it would make the file
    // unreadable instead of damaged further in, which is another case.
    ASSERT_GT(root, 1);
    ASSERT_GT(pageSize, 0);
    QFile f(storePath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Pages count from 1: with a root page of 5 and pages of 4096 bytes, the write starts at 4 *
    // 4096 = 16384.
    ASSERT_TRUE(f.seek(qint64(root - 1) * pageSize));
    f.write(QByteArray(pageSize, '\xa5'));
    f.close();
}

} // namespace

using StoreOpening = StoreFixture;

TEST_F(StoreOpening, FreshFolderCreatesTheStoreAndStatusRunsToReady) {
    auto recorder = std::make_shared<StatusRecorder>();
    // Passing false keeps the controller from starting by itself, so the observer is in place
    // before the first status change.
    controller = CVNMediaController::create(options(), false);
    EXPECT_EQ(controller->status(), CVNMediaControllerStatusNotStarted);
    controller->addObserver(recorder, QStringLiteral("status"), 0, nullptr);
    vtest::LogCapture log;
    controller->startUp();
    waitReady();
    // Status 2 is absent here; it shows up between 1 and 3 when an earlier model has to be
    // migrated.
    EXPECT_EQ(recorder->statuses(), (QList<int>{1, 3, 4}));
    EXPECT_TRUE(QFileInfo(storePath).isFile());
    EXPECT_TRUE(controller->databaseWasCreated());
    // A first start is no error: there is simply no store yet.
    EXPECT_EQ(log.count(QStringLiteral("Store metadata retrieval error")), 0);
    EXPECT_EQ(log.count(QStringLiteral("No store yet at")), 1);
    EXPECT_EQ(alerts->count(), 0);
    EXPECT_TRUE(keptAsideFiles(libraryDir).isEmpty());
    // A new store is scanned once and remembers it did so for this home folder.
    EXPECT_EQ(maintenance->scans, 2);
    EXPECT_TRUE(controller->oneTimeFileSystemCleanup());
    EXPECT_EQ(defaults.stringForKey(kCVNMediaControllerOneTimeFileSystemCleanupKey), dir.path());
    // Setting the current status again announces nothing.
    controller->setStatus(CVNMediaControllerStatusReady);
    EXPECT_EQ(recorder->statuses().size(), 3);
    controller->removeObserver(recorder.get(), QStringLiteral("status"));
}

TEST_F(StoreOpening, ReopeningKeepsSongsAndMarksAndSkipsTheScan) {
    open();
    auto song = controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("kept.m4a")), true, true, context());
    ASSERT_NE(song, nullptr);
    const QVariant pid = song->persistentID();
    ASSERT_NE(controller->addAudioMarkToMediaItemLocalData(song, 12.0, {}), nullptr);
    // Clears the scans of the first start, so that what is counted next belongs to the reopening.
    maintenance->scans = 0;
    reopen();
    EXPECT_FALSE(controller->databaseWasCreated());
    EXPECT_EQ(maintenance->scans, 0); // same home folder, clean previous run, unchanged store
    // The song is fetched again by its persistent ID, because the object from before the reopening
    // would not show what was read from the file.
    auto again = controller->mediaItemLocalDataForPersistentID(pid);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->audioMarks().size(), 1);
    EXPECT_EQ(again->title().toString(), QStringLiteral("kept"));

    // A run that did not end cleanly scans again, even on an unchanged store.
    cleanExit = false;
    reopen();
    EXPECT_EQ(maintenance->scans, 2);
}

TEST_F(StoreOpening, SongsReadTogetherAtStartEachGetTheirOwnMarks) {
    // More songs than one statement binds, some without marks: start-up reads the marks of all songs at once.
    constexpr int kSongs = 510;
    // The number of marks cycles through 0, 1 and 2, so songs without marks sit between songs with
    // them.
    open();
    QVariantList pids;
    for (int i = 0; i < kSongs; ++i) {
        auto song = CVNMediaItemLocalData::createInContext(context());
        song->setPersistentID(qint64(7000000 + i));
        pids.append(song->persistentID());
        for (int m = 0; m < i % 3; ++m) {
            auto mark = CVNAudioMark::createInContext(context());
            // Each time occurs once in the whole store, so a mark handed to the wrong song is
            // noticed. Song 5 gets 15 and 25; the one other song that could have 25 is song 15,
            // and 15 % 3 gives it no marks.
            mark->setTime(10.0 * (m + 1) + i);
            song->addObject(QStringLiteral("audioMark"), mark); // the count is made again at start
        }
    }
    // The check after the reopening walks the config data's media items, so the songs have to be
    // attached to it before the save.
    EXPECT_TRUE(controller->addAllMildToConfigDataMediaItemsInContext(context()));
    saveSync();
    reopen();
    // Looking songs up by persistent ID keeps the check independent of the order in which the
    // relation returns them.
    QHash<qint64, CVNMediaController::SongPtr> byPid;
    for (const auto& song : controller->configData()->mediaItems())
        byPid.insert(song->persistentID().toLongLong(), song);
    for (int i = 0; i < kSongs; ++i) {
        SCOPED_TRACE(i);
        auto song = byPid.value(pids[i].toLongLong());
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->integerValue(QStringLiteral("audioMarkCount")), i % 3);
        QList<double> times;
        for (const auto& mark : song->audioMarks())
            times.append(mark->time().toDouble());
        // The marks are compared as sorted times, so their order within the song plays no part.
        std::sort(times.begin(), times.end());
        QList<double> expected;
        for (int m = 0; m < i % 3; ++m)
            expected.append(10.0 * (m + 1) + i);
        EXPECT_EQ(times, expected);
    }
}

TEST_F(StoreOpening, AnUnusableFileIsKeptAsideAndANewStoreOpens) {
    // A store of a model this version does not carry (a later one).
    const auto writeNewer = [this] {
        // Builds a store under a model name and an entity that the controller's model lacks. The
        // coordinator and the context are local, so they are let go before the test opens the
        // file.
        auto model = platform::ManagedObjectModel::create(QStringLiteral("Tessaline 99"));
        model->addEntity(QStringLiteral("CVNFutureThing"))
            .addAttribute(QStringLiteral("name"), platform::AttributeType::String);
        auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
        ASSERT_NE(coordinator->addPersistentStore(storePath, {}), nullptr);
        auto ctx = platform::ManagedObjectContext::create(platform::ConcurrencyType::Confinement);
        ctx->setPersistentStoreCoordinator(coordinator);
        ctx->insertNewObject(QStringLiteral("CVNFutureThing"))
            ->setValueForKey(QStringLiteral("x"), QStringLiteral("name"));
        ASSERT_TRUE(ctx->save());
    };
    // A store of this version with songs, whose song table's root page is then overwritten.
    const auto writeDamaged = [this] {
        // The songs are saved and the store closed before the damage, which needs a finished file
        // with the table in it.
        open();
        for (int i = 0; i < 50; ++i)
            ASSERT_NE(controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("song%1.m4a").arg(i)), true,
                                                             true, context()),
                      nullptr);
        ASSERT_TRUE(context()->save());
        close();
        overwriteSongTableRoot(storePath);
        // Proves that the damage lies past what a metadata read touches. Without this, the case
        // could pass through the unreadable path and never test the page check.
        platform::StoreError error;
        ASSERT_TRUE(platform::PersistentStoreCoordinator::metadataForPersistentStore(storePath, &error))
            << "the metadata still reads";
    };
    // The reason is the middle part of the name the file is kept under, so a newer store ends up
    // as a file starting with Tessalin-newer-.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"garbage bytes", [&] { writeFile(storePath, QByteArray("this is not a database at all\n").repeated(200)); },
         "unreadable"},
        {"truncated SQLite header",
         [&] { writeFile(storePath, QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\x7f')); }, "unreadable"},
        {"another program's database",
         [&] {
             // This is a valid SQLite file, yet it has none of the store's tables or metadata, and
             // it counts as unreadable just like plain garbage.
             sqlite3* db = nullptr;
             sqlite3_open(storePath.toUtf8().constData(), &db);
             sqlite3_exec(db, "CREATE TABLE other (x); INSERT INTO other VALUES (42)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "unreadable"},
        {"newer model", writeNewer, "newer"},
        {"damaged pages under a header and schema that still read", [&] { writeDamaged(); }, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOverWithAnEmptyFolder(*this);
        c.make();
        // Has to be read before the open, which moves the file away and puts a new store in its
        // place. The check for emptiness catches a case that failed to write its file.
        const QByteArray original = readAll(storePath);
        ASSERT_FALSE(original.isEmpty());
        open();
        const QStringList kept = keptAsideFiles(libraryDir);
        // Stops the test here if nothing was kept, because first() on an empty list is not
        // allowed.
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(kept.first().startsWith(QStringLiteral("Tessalin-%1-").arg(QLatin1String(c.reason))));
        EXPECT_EQ(readAll(QDir(libraryDir).filePath(kept.first())), original) << "kept byte for byte";
        EXPECT_EQ(controller->storeFilesKeptAside(), QStringList{QDir(libraryDir).filePath(kept.first())});
        EXPECT_TRUE(controller->databaseWasCreated());
        ASSERT_EQ(alerts->count(), 1);
        EXPECT_TRUE(alerts->shown.first().message.contains(kept.first()));
        // The new store works and is kept on the next start, without another word to the user.
        ASSERT_NE(
            controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("new.m4a")), true, true, context()),
            nullptr);
        // The second start must find an ordinary store: still one alert and one kept file, both
        // from the first start.
        reopen();
        EXPECT_EQ(songTitles(*controller), QStringList{QStringLiteral("new")});
        EXPECT_EQ(alerts->count(), 1);
        EXPECT_EQ(keptAsideFiles(libraryDir).size(), 1);
    }
}

// A clean start over the file its last run left walks no pages; any other start still finds damaged ones.
TEST_F(StoreOpening, DamageIsFoundUnlessTheFileIsAsACleanRunLeftIt) {
    // The first case has no damage and shows that an untouched file opens without complaint. The
    // other two carry the same damage and differ in how the previous run ended; in both it has to
    // be found.
    const struct {
        const char* name;
        bool cleanExit;
        bool damage;
        bool keptAside;
    } cases[] = {
        {"clean run, file untouched since", true, false, false},
        {"clean run, file damaged since", true, true, true},
        {"run that did not end cleanly, file damaged", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOverWithAnEmptyFolder(*this);
        // Set again for each case, because the end of the case replaces it with the case's own
        // value.
        cleanExit = true;
        open();
        for (int i = 0; i < 50; ++i)
            ASSERT_NE(controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("song%1.m4a").arg(i)), true,
                                                             true, context()),
                      nullptr);
        // The quit's save.
        controller->saveContextSync();
        close();
        // A second clean run over the same file, which it leaves as it found it.
        open();
        EXPECT_EQ(songTitles(*controller).size(), 50);
        close();
        if (c.damage) {
            overwriteSongTableRoot(storePath);
            // Later than the kernel's clock tick could blur.
            QFile file(storePath);
            // Qt changes the time of an open file only. An hour ahead is certain to differ from
            // the time the file had after the last clean run, even if the damage followed within
            // the same tick.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
        }
        // Changed after both preparing runs, so that it bears on the start under test and not on
        // those that built the file.
        cleanExit = c.cleanExit;
        open();
        const QStringList kept = keptAsideFiles(libraryDir);
        if (!c.keptAside) {
            EXPECT_TRUE(kept.isEmpty());
            EXPECT_EQ(songTitles(*controller).size(), 50);
            EXPECT_EQ(alerts->count(), 0);
            continue;
        }
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(kept.first().startsWith(QStringLiteral("Tessalin-damaged-")));
        EXPECT_EQ(alerts->count(), 1);
    }
}

TEST_F(StoreOpening, AStoreOfTheEarlierModelIsMigrated) {
    {
        // The inner block releases the old-model coordinator and context before the controller
        // opens the same file.
        auto model = CVNModel16Migration::createModel15();
        auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
        ASSERT_NE(coordinator->addPersistentStore(storePath, {}), nullptr);
        auto ctx = platform::ManagedObjectContext::create(platform::ConcurrencyType::Confinement);
        ctx->setPersistentStoreCoordinator(coordinator);
        auto song = ctx->insertNewObject(QStringLiteral("CVNMediaItemLocalData"));
        song->setValueForKey(QStringLiteral("Old Song"), QStringLiteral("title"));
        song->setValueForKey(qint64(4242), QStringLiteral("persistentID"));
        ASSERT_TRUE(ctx->save());
    }
    // A leftover of an interrupted migration goes first.
    writeFile(libraryDir + QStringLiteral("/TessalinTmp.sqlite"), "left over");
    // The observer is added before startUp, as the migration status would otherwise pass unseen.
    auto recorder = std::make_shared<StatusRecorder>();
    controller = CVNMediaController::create(options(), false);
    controller->addObserver(recorder, QStringLiteral("status"), 0, nullptr);
    controller->startUp();
    waitReady();
    EXPECT_EQ(recorder->statuses(), (QList<int>{1, 2, 3, 4}));
    controller->removeObserver(recorder.get(), QStringLiteral("status"));
    // A migrated store also reports itself as created, although its songs were carried over; the
    // flag alone does not mean an empty library.
    EXPECT_TRUE(controller->databaseWasCreated());
    EXPECT_FALSE(QFileInfo::exists(libraryDir + QStringLiteral("/TessalinTmp.sqlite")));
    EXPECT_TRUE(keptAsideFiles(libraryDir).isEmpty());
    // The ID and title were written under the old model, so finding them shows that the row came
    // through the migration.
    auto song = controller->mediaItemLocalDataForPersistentID(qint64(4242));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->title().toString(), QStringLiteral("Old Song"));
    EXPECT_EQ(alerts->count(), 0);
}

// A writer killed in the middle of its work leaves the file and its companion as SQLite wrote them; the store
// must open with the writer's last commit, and the companion must not be thrown away before SQLite used it.
TEST_F(StoreOpening, AStoreLeftByAKilledWriterOpensWithItsLastCommit) {
    // Each script commits one title and leaves SQLite's companion file in use. In the first, a
    // cache of two pages and large blobs push uncommitted pages into the database file, so just
    // the journal can bring back the committed title. In the second, automatic checkpoints are
    // off, so the commit exists in the log and not yet in the main file. Dropping either companion
    // would lose the right title.
    const struct {
        const char* name;
        const char* companion;
        const char* script; // run by a child process that is killed before it finishes
        const char* expected;
    } cases[] = {
        {"hot rollback journal", "-journal",
         "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 2;"
         "UPDATE e_CVNMediaItemLocalData SET a_title = 'committed';"
         "BEGIN; UPDATE e_CVNMediaItemLocalData SET a_title = 'never committed';"
         "CREATE TABLE spill (x); INSERT INTO spill VALUES (randomblob(200000)); INSERT INTO spill VALUES "
         "(randomblob(200000));",
         "committed"},
        {"write-ahead log not checkpointed", "-wal",
         "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
         "UPDATE e_CVNMediaItemLocalData SET a_title = 'committed in the log';",
         "committed in the log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        QDir(libraryDir).removeRecursively();
        QDir().mkpath(libraryDir);
        open();
        auto song =
            controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("first.m4a")), true, true, context());
        ASSERT_NE(song, nullptr);
        saveSync();
        close();

        // Worked out before the fork, which leaves the child little to do beyond SQLite. The store
        // is closed by then too, as a SQLite connection must not be carried across a fork.
        const QByteArray path = storePath.toUtf8();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child ends by a signal or by _exit and never returns from this block; otherwise it
        // would carry on with the tests as a second test process.
        if (child == 0) {
            sqlite3* db = nullptr;
            if (sqlite3_open(path.constData(), &db) != SQLITE_OK)
                _exit(2);
            char* error = nullptr;
            if (sqlite3_exec(db, c.script, nullptr, nullptr, &error) != SQLITE_OK)
                _exit(3);
            ::raise(SIGKILL); // no close, no checkpoint, no rollback
            _exit(4);
        }
        int status = 0;
        // Waiting for the child also makes sure its file locks are gone before the store is opened
        // again.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The kill is the one expected end. Exit code 2 means the database did not open, 3 that
        // the script failed, and 4 that the signal did not end the process.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
        // Without a companion that has content, the case would open an ordinary store and prove
        // nothing about recovery.
        ASSERT_GT(QFileInfo(storePath + QLatin1String(c.companion)).size(), 0) << "the writer left its companion";

        open();
        EXPECT_EQ(songTitles(*controller), QStringList{QLatin1String(c.expected)});
        EXPECT_FALSE(controller->databaseWasCreated());
        EXPECT_TRUE(keptAsideFiles(libraryDir).isEmpty());
        EXPECT_EQ(alerts->count(), 0);
        close();
        // The open store keeps a log of its own; closed, the file stands alone.
        EXPECT_FALSE(QFileInfo::exists(storePath + QLatin1String(c.companion)));
        // Read past the controller, this shows that the recovered title has reached the main file
        // and no longer depends on a companion.
        EXPECT_EQ(titlesInFile(storePath), QStringList{QLatin1String(c.expected)});
    }
}

TEST_F(StoreOpening, ReleasedCompanionsAreRemovedOtherLookalikesStay) {
    open();
    close();
    // Leftovers of a finished writer (nothing in them), and a user's own copy that only looks like the store.
    writeFile(storePath + QStringLiteral("-shm"), QByteArray(32768, '\0'));
    // An empty journal holds nothing to roll back, unlike the one in the killed-writer test, so
    // removing it loses no data.
    writeFile(storePath + QStringLiteral("-journal"), QByteArray());
    writeFile(libraryDir + QStringLiteral("/Copy of Tessalin.sqlite"), "mine");
    open();
    EXPECT_FALSE(QFileInfo::exists(storePath + QStringLiteral("-journal")));
    EXPECT_TRUE(QFileInfo::exists(libraryDir + QStringLiteral("/Copy of Tessalin.sqlite")));
    EXPECT_FALSE(controller->databaseWasCreated());
    // The open store's log has an index of its own; closed, neither is left.
    close();
    EXPECT_FALSE(QFileInfo::exists(storePath + QStringLiteral("-shm")));
}

TEST_F(StoreOpening, AStoreHeldByAnotherProcessIsLeftAloneAndTheUserIsTold) {
    open();
    ASSERT_NE(controller->mediaItemLocalDataFromPath(dir.filePath(QStringLiteral("kept.m4a")), true, true, context()),
              nullptr);
    saveSync();
    close();
    defaults.removeObject(kCVNMediaControllerRedoAnalysisKey); // the re-analysis step is still due
    // Taken after the close, so the later comparison covers the whole run made while the file was
    // held.
    const QByteArray before = readAll(storePath);

    // Another holder of the file, writing.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(storePath.toUtf8().constData(), &other), SQLITE_OK);
    // A second connection in this process plays the other holder. EXCLUSIVE takes the lock at once
    // instead of waiting for the first write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    alerts->shown.clear();
    const int scansBefore = maintenance->scans.load();
    open();
    EXPECT_TRUE(controller->storeIsBusy());
    EXPECT_EQ(alerts->count(), 1) << "the user hears that this run keeps nothing";
    EXPECT_TRUE(keptAsideFiles(libraryDir).isEmpty());
    EXPECT_FALSE(defaults.objectForKey(kCVNMediaControllerRedoAnalysisKey).isValid())
        << "the re-analysis step stays due for the real store";
    EXPECT_EQ(maintenance->scans.load(), scansBefore) << "nothing of the real library is scanned";
    // The controller closes while the lock is still held, so its closing steps are covered by the
    // byte comparison as well.
    close();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(readAll(storePath), before);

    open();
    EXPECT_FALSE(controller->storeIsBusy());
    EXPECT_EQ(songTitles(*controller), QStringList{QStringLiteral("kept")});
    // With the lock gone, the step that stayed due is carried out on the real store and marked as
    // done.
    EXPECT_EQ(defaults.integerForKey(kCVNMediaControllerRedoAnalysisKey), 1);
}

TEST_F(StoreOpening, AStoreMadeBeforeStartUpRegisteredItsQueueMakesItsOwn) {
    auto& dispatch = CVNDispatchManager::sharedCVNDispatchManager();
    // The dispatch manager is shared, so a queue registered earlier in the process has to be
    // removed to get the state before start-up.
    dispatch.removeQueueForKey(QStringLiteral("ipodcache"));
    auto o = options();
    o.maintenanceQueue = nullptr;
    // Without the second argument the controller starts by itself, which is why the test waits for
    // the ready status and never calls startUp.
    controller = CVNMediaController::create(o);
    const auto registered = dispatch.queueForKey(QStringLiteral("ipodcache"));
    ASSERT_TRUE(registered) << "the serial queue of the maintenance exists from then on";
    EXPECT_EQ(controller->options().maintenanceQueue, registered);
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return controller->status() == CVNMediaControllerStatusReady; }));
    // On a serial queue an empty synchronous block returns once the work queued before it has
    // finished.
    registered->sync([] {});
    // Asking for a new queue under a key in use has to return the existing one; a second queue
    // would let maintenance work overlap.
    EXPECT_EQ(dispatch.newQueueForKey(QStringLiteral("ipodcache")), registered) << "start-up finds it and keeps it";
    dispatch.removeQueueForKey(QStringLiteral("ipodcache"));
}

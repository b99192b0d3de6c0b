// Opening the store file: recovery of an interrupted writer, the decision between loading, migrating and starting
// anew, and keeping an unusable file aside.
#include "store/CVNMediaController.h"

#include "model/CVNModel16Migration.h"
#include "model/CVNTessalineModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Log.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/StoreSyncer.h"
#include "store/CVNMigrationManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

const QString kStoreName = QStringLiteral("Tessalin.sqlite");
const QString kMigrationName = QStringLiteral("TessalinTmp.sqlite");
const QStringList kCompanionSuffixes{QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};

// A save returns once its commit is in the store's log; the store's own thread makes it durable, so that no
// gesture that saves waits for the disk.
QVariantMap storeOptions() {
    return {{platform::BackgroundSyncPersistentStoreOption, true}};
}

QString describe(const platform::StoreError& error) {
    return error.description();
}

QString localized(const QString& english) {
    return platform::localizedString(english, {}, {});
}

// SQLite's quick check answers one row "ok" for a sound file, otherwise a row per fault (or an error).
bool passesQuickCheck(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr) != SQLITE_OK)
        return false;
    bool ok = false;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        ok = text && qstrcmp(text, "ok") == 0;
    }
    sqlite3_finalize(statement);
    return ok;
}

} // namespace

QString CVNMediaController::persistentStorePath() const {
    return QDir(m_options.libraryDirectory).filePath(kStoreName);
}

QStringList CVNMediaController::listOfPersistentStoreFiles() const {
    QDir dir(m_options.libraryDirectory);
    if (!dir.exists())
        return {};
    QStringList out;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.contains(kStoreName))
            out.append(name);
    return out;
}

platform::ManagedObjectModelPtr CVNMediaController::managedObjectModel() {
    if (!m_managedObjectModel)
        m_managedObjectModel = CVNTessalineModel::createCurrentModel();
    return m_managedObjectModel;
}

platform::PersistentStoreCoordinatorPtr CVNMediaController::persistentStoreCoordinator() {
    std::call_once(m_coordinatorOnce, [this] { openStore(); });
    return m_persistentStoreCoordinator;
}

void CVNMediaController::openStore() {
    setStatus(CVNMediaControllerStatusOpening);
    QDir().mkpath(m_options.libraryDirectory);
    const QString path = persistentStorePath();
    auto model = managedObjectModel();
    m_persistentStoreCoordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);

    // A writer that was killed leaves a hot journal (or a write-ahead log) beside the file: SQLite must apply it
    // before anything reads the file or removes what lies beside it.
    const bool exists = QFileInfo(path).isFile() && QFileInfo(path).size() > 0;
    bool busy = false, damaged = false;
    // The page walk costs a fifth of a second per 20,000 songs: it is left out only when the last run ended
    // cleanly and the file is still as that run left it.
    const bool check = !m_options.previousRunEndedCleanly() ||
                       m_options.defaults->stringForKey(kCVNMediaControllerStoreFileCheckedKey) != storeFileStamp(path);
    m_companionsReleased = !exists || recoverStoreFile(path, check, &busy, &damaged);
    if (exists && check && !busy && !damaged && m_companionsReleased)
        noteStoreFileSound();
    if (busy) {
        // Another process holds the file: leave it alone and run on an empty context this time, telling the
        // user, since nothing of this run is kept. (A holder in WAL mode lets the metadata be read.)
        CVNLog(QStringLiteral("The store is in use by another process; it stays untouched."));
        m_storeBusy = true;
        tellUserOnce(localized(QStringLiteral("Your library is in use")),
                     localized(QStringLiteral("Another program is using Vellora's library. Songs and changes of "
                                              "this session will not be kept; quit the other program and open "
                                              "Vellora again.")));
        return;
    }
    if (damaged) {
        // Its first save would fail, and with it every start: a damaged file is one that cannot be opened.
        if (keepStoreAside(QStringLiteral("damaged"), localized(QStringLiteral("Vellora's library file is damaged."))))
            storeCoordinatorLoad(true);
        return;
    }

    platform::StoreError error;
    const auto metadata = platform::PersistentStoreCoordinator::metadataForPersistentStore(path, &error);
    if (!metadata) {
        // A first start has no store yet: that is no error, only the way to a new one.
        if (exists)
            CVNLogWarning(QStringLiteral("Store metadata retrieval error: %1").arg(describe(error)));
        else
            CVNLog(QStringLiteral("No store yet at '%1'; making a new one").arg(path));
        if (exists && !keepStoreAside(QStringLiteral("unreadable"),
                                      localized(QStringLiteral("Vellora could not read its library."))))
            return;
        storeCoordinatorLoad(true);
        return;
    }
    if (model->isConfigurationCompatibleWithStoreMetadata(*metadata)) {
        CVNLog(QStringLiteral("Loading database storage with compatible object model."));
        storeCoordinatorLoad(false);
        return;
    }
    const auto source =
        platform::ManagedObjectModel::modelMatchingMetadata(CVNModel16Migration::earlierModels(), *metadata);
    if (!source) {
        CVNLogWarning(QStringLiteral("This version of Vellora doesn't know how to read stored data: %1")
                   .arg(platform::StoreError::describeUserInfo(*metadata)));
        if (keepStoreAside(QStringLiteral("newer"),
                           localized(QStringLiteral("The library was written by a version of Vellora that this one "
                                                    "cannot read."))))
            storeCoordinatorLoad(true);
        return;
    }
    migrateStore(source);
}

QString CVNMediaController::storeFileStamp(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // A journal or a log with frames beside the file may still change it; an empty log and the log's index
    // (which a run that ended leaves when it did not close the file) cannot.
    if (QFileInfo::exists(path + QStringLiteral("-journal")) || QFileInfo(path + QStringLiteral("-wal")).size() > 0)
        return {};
    return QStringLiteral("%1 %2.%3 %4.%5 %6")
        .arg(qint64(info.st_size))
        .arg(qint64(info.st_mtim.tv_sec))
        .arg(qint64(info.st_mtim.tv_nsec))
        .arg(qint64(info.st_ctim.tv_sec))
        .arg(qint64(info.st_ctim.tv_nsec))
        .arg(quint64(info.st_ino));
}

void CVNMediaController::noteStoreFileSound() {
    if (m_options.defaults)
        m_options.defaults->setObject(storeFileStamp(persistentStorePath()), kCVNMediaControllerStoreFileCheckedKey);
}

bool CVNMediaController::recoverStoreFile(const QString& path, bool check, bool* busy, bool* damaged) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        // Exclusive: in WAL mode every connection of another process holds the file shared, so the first read
        // finds such a holder busy (as one writing in rollback mode). That read rolls a hot journal back or
        // replays the write-ahead log.
        rc = sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; SELECT count(*) FROM sqlite_master", nullptr,
                          nullptr, nullptr);
        // Back to a single file: a log goes into the database (nothing to do in rollback mode), and closing
        // lets SQLite drop it. The file stays in its journal mode, which the store keeps.
        if (rc == SQLITE_OK)
            rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        // Pages can be damaged while the header and the schema still read: the check walks every b-tree.
        if (rc == SQLITE_OK && check)
            *damaged = !passesQuickCheck(db);
    }
    const int primary = rc & 0xff;
    *busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    if (rc != SQLITE_OK)
        CVNLogWarning(QStringLiteral("Store recovery of '%1' failed: %2").arg(path, QString::fromUtf8(sqlite3_errstr(rc))));
    if (sqlite3_close(db) != SQLITE_OK)
        return false;
    // A log SQLite could not empty still holds commits.
    return rc == SQLITE_OK && QFileInfo(path + QStringLiteral("-wal")).size() == 0;
}

void CVNMediaController::removeReleasedCompanionFiles() {
    // Only what SQLite let go of: after a recovery (or without a store file) the companions hold nothing.
    if (!m_companionsReleased) {
        CVNLog(QStringLiteral("Keeping the store's companion files: SQLite has not released them"));
        return;
    }
    QStringList extra;
    for (const QString& name : listOfPersistentStoreFiles())
        for (const QString& suffix : kCompanionSuffixes)
            if (name == kStoreName + suffix)
                extra.append(name);
    if (extra.isEmpty()) {
        CVNLog(QStringLiteral("Found no extra database files"));
        return;
    }
    CVNLog(QStringLiteral("Removing extra sqlite files:%1").arg(extra.join(QStringLiteral(", "))));
    QDir dir(m_options.libraryDirectory);
    for (const QString& name : extra)
        dir.remove(name);
    CVNLog(QStringLiteral("Files remaining after deletion:%1")
               .arg(listOfPersistentStoreFiles().join(QStringLiteral(", "))));
}

bool CVNMediaController::keepStoreAside(const QString& reason, const QString& why) {
    QDir dir(m_options.libraryDirectory);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The name must not contain the store's own name, or the companion sweep would take it for one.
    const QString base = QStringLiteral("Tessalin-%1-%2").arg(reason, stamp);
    QString name = base + QStringLiteral(".sqlite");
    for (int n = 2; dir.exists(name) || dir.exists(name + QStringLiteral("-journal")); ++n)
        name = QStringLiteral("%1-%2.sqlite").arg(base).arg(n);
    if (!dir.rename(kStoreName, name)) {
        CVNLogWarning(QStringLiteral("Could not keep the store aside as '%1'; it stays in place").arg(name));
        return false;
    }
    // Not the log's index: SQLite makes it anew from the log, and the sweep removes it.
    for (const QString& suffix : {QStringLiteral("-journal"), QStringLiteral("-wal")})
        if (dir.exists(kStoreName + suffix))
            dir.rename(kStoreName + suffix, name + suffix);
    const QString keptPath = dir.filePath(name);
    m_keptAside.append(keptPath);
    CVNLog(QStringLiteral("Kept the store aside as '%1'").arg(keptPath));
    tellUserOnce(localized(QStringLiteral("Your library was kept aside")),
                 localized(QStringLiteral("%1 A new, empty library was started; the old file was kept as \"%2\" in "
                                          "\"%3\"."))
                     .arg(why, name, QDir::toNativeSeparators(m_options.libraryDirectory)));
    return true;
}

void CVNMediaController::tellUserOnce(const QString& title, const QString& message) {
    if (m_userToldOfKeptStore)
        return;
    m_userToldOfKeptStore = true;
    // After start-up has finished: the alert must not wait inside the store's opening.
    std::weak_ptr<CVNMediaController> weak = self();
    platform::DispatchQueue::main()->async([weak, title, message] {
        if (auto me = weak.lock())
            me->m_options.alertPresenter->showAlert(title, message, {localized(QStringLiteral("OK"))}, [](int) {});
    });
}

void CVNMediaController::storeCoordinatorLoad(bool createNew) {
    const QString path = persistentStorePath();
    removeReleasedCompanionFiles();
    platform::StoreError error;
    platform::PersistentStore* store = m_persistentStoreCoordinator->addPersistentStore(path, storeOptions(), &error);
    if (!store) {
        CVNLogWarning(QStringLiteral("Vellora database creation error: %1").arg(describe(error)));
        return;
    }
    if (platform::StoreSyncer* syncer = store->syncer()) {
        // A sync that failed is a save that failed: the same report, on the main thread.
        std::weak_ptr<CVNMediaController> weak = self();
        syncer->setFailureHandler([weak](const platform::StoreError& failure) {
            platform::DispatchQueue::main()->async([weak, failure] {
                if (auto me = weak.lock())
                    if (me->m_coreDataManager)
                        me->m_coreDataManager->managedObjectContext(me->managedObjectContext(), failure);
            });
        });
    }
    if (createNew) {
        m_databaseWasCreated = true;
        CVNLog(QStringLiteral("Created new Vellora database."));
    }
}

bool CVNMediaController::migrateStore(const platform::ManagedObjectModelPtr& sourceModel) {
    setStatus(CVNMediaControllerStatusMigrating);
    QDir dir(m_options.libraryDirectory);
    const QString path = persistentStorePath();
    const QString temporary = dir.filePath(kMigrationName);
    const auto keepAsideAndStartAnew = [this] {
        if (keepStoreAside(QStringLiteral("not-migrated"),
                           localized(QStringLiteral("Vellora could not update its library to this version."))))
            storeCoordinatorLoad(true);
    };

    CVNModel16Migration::registerPolicies();
    const auto destinationModel = CVNModel16Migration::createMigrationDestinationModel();
    const auto mapping = CVNMigrationManager::mappingModelForSourceModel(*sourceModel, *destinationModel);
    if (!mapping) {
        CVNLogWarning(QStringLiteral("Could not create %1 to upgrade database.").arg(QStringLiteral("mapping model")));
        keepAsideAndStartAnew();
        return false;
    }
    CVNMigrationManager manager(sourceModel, destinationModel);
    // The store being migrated has no configuration record yet: records made meanwhile (the marks' change sets)
    // take the built-in defaults instead of asking this controller, whose store is still being opened.
    struct NoConfigDataWhileMigrating {
        std::shared_ptr<CVNConfigDataProvider> previous = CVNConfigDataProvider::sharedProvider();
        NoConfigDataWhileMigrating() { CVNConfigDataProvider::setSharedProvider({}); }
        ~NoConfigDataWhileMigrating() { CVNConfigDataProvider::setSharedProvider(previous); }
    } noConfigData;

    // What an interrupted migration left: the old store was never touched, so it is migrated again from scratch.
    dir.remove(kMigrationName);
    for (const QString& suffix : kCompanionSuffixes)
        dir.remove(kMigrationName + suffix);
    CVNLog(QStringLiteral("About to migrate DB Files:%1").arg(listOfPersistentStoreFiles().join(QStringLiteral(", "))));
    platform::StoreError error;
    if (!manager.migrateStore(path, {}, *mapping, temporary, {}, &error)) {
        CVNLogWarning(QStringLiteral("Migration failed: %1").arg(describe(error)));
        dir.remove(kMigrationName);
        keepAsideAndStartAnew();
        return false;
    }
    if (!platform::MigrationManager::replacePersistentStore(path, temporary, &error)) {
        const QString text = QStringLiteral("Could not rename '%1' over '%2'.").arg(temporary, path);
        CVNLogWarning(QStringLiteral("Migration Error:%1 %2").arg(text, describe(error)));
        // Both files are still there: stop before anything writes to either.
        m_options.exitHandler(EXIT_FAILURE);
        return false;
    }
    CVNLog(QStringLiteral("Loading migrated database storage. DB Files:%1")
               .arg(listOfPersistentStoreFiles().join(QStringLiteral(", "))));
    m_databaseWasCreated = true;
    storeCoordinatorLoad(false);
    return true;
}

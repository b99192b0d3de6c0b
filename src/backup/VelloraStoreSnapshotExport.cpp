/*
 * Exports the configuration of a store by copying its file with SQLite's backup interface and
 * reading the copy instead of the live file. The copy gets a unique name in the scratch folder, is
 * opened read-only through a coordinator and context made for this one call, and is deleted once
 * they are gone. Cancellation is checked between copy steps, before the read and after it. Every
 * failure returns no value and leaves its reason in the caller's string, if one was given.
 */
#include "backup/VelloraStoreSnapshotExport.h"

#include "model/CVNConfigData.h"
#include "model/CVNTessalineModel.h"
#include "platform/foundation/Cancellation.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <sqlite3.h>

namespace {

// Pages copied while the live file is locked for reading: about 1 MB, a few milliseconds, so that a save of the
// window's context waits no longer than that.
constexpr int kPagesPerStep = 256;

void tell(QString* why, const QString& text) {
    if (why)
        *why = text;
}

// SQLite's online copy, which starts again by itself when the file changes between two steps.
bool cancelled() {
    return platform::CancellationScope::cancelled();
}

// Succeeds when the last step reports SQLITE_DONE. A store of 1,000 pages takes four steps: three
// of 256 pages and one of 232, which also reports the end.
bool copyStore(const QString& from, const QString& to, QString* why) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(from.toUtf8().constData(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(to.toUtf8().constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
            SQLITE_OK) {
        // A step that meets a lock waits up to five seconds before it reports SQLITE_BUSY. The
        // loop then looks at cancellation and tries again.
        sqlite3_busy_timeout(source, 5000);
        if (sqlite3_backup* copy = sqlite3_backup_init(target, "main", source, "main")) {
            int rc = SQLITE_OK;
            while (!cancelled()) {
                rc = sqlite3_backup_step(copy, kPagesPerStep);
                // SQLITE_OK means that pages remain, and busy or locked can pass, so these three
                // go round again. Anything else, SQLITE_DONE included, ends the loop.
                if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                    break;
            }
            // The backup object has to be finished before either connection is closed, also after
            // a cancelled or failed copy.
            sqlite3_backup_finish(copy);
            ok = rc == SQLITE_DONE;
            // A copy of a store in WAL mode is in WAL mode too: back to one file, read like any other copy.
            if (ok)
                sqlite3_exec(target, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
            // Cancellation is asked about first because a cancelled copy can leave rc at
            // SQLITE_OK, whose text would not explain the failure.
            if (!ok)
                tell(why, cancelled() ? QStringLiteral("cancelled")
                                      : QStringLiteral("the copy failed: %1").arg(sqlite3_errstr(rc)));
        } else {
            // A failed sqlite3_backup_init leaves its error on the target connection, not on the
            // source.
            tell(why, QStringLiteral("the copy failed: %1").arg(sqlite3_errmsg(target)));
        }
    } else {
        tell(why, QStringLiteral("the store could not be opened"));
    }
    // Both are closed on every path: a failed open can still leave a handle to release, and
    // closing a null one does nothing.
    sqlite3_close(source);
    sqlite3_close(target);
    return ok;
}

} // namespace

std::optional<QVariantMap> VelloraStoreSnapshotExport::exportStore(const QString& storePath,
                                                                   const QString& scratchFolder, QString* why) {
    if (!QDir().mkpath(scratchFolder)) {
        tell(why, QStringLiteral("no scratch folder %1").arg(scratchFolder));
        return std::nullopt;
    }
    QString copyPath;
    {
        // Opening the temporary file claims a unique name, so two exports can share a folder.
        // Auto-removal is off because the file must outlast this block, which closes it before
        // SQLite opens it.
        QTemporaryFile reserve(QDir(scratchFolder).filePath(QStringLiteral("store-copy-XXXXXX.sqlite")));
        reserve.setAutoRemove(false);
        if (!reserve.open()) {
            tell(why, QStringLiteral("no scratch file in %1").arg(scratchFolder));
            return std::nullopt;
        }
        copyPath = reserve.fileName();
    }
    // The empty suffix stands for the copy itself, the others for the side files SQLite may put
    // next to it. Removing one that does not exist does no harm.
    const auto removeCopy = [&copyPath] {
        for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(copyPath + suffix);
    };
    if (!copyStore(storePath, copyPath, why)) {
        removeCopy();
        return std::nullopt;
    }
    // Declared outside the block so that the result survives while the context and coordinator are
    // released before the copy is deleted.
    std::optional<QVariantMap> dictionary;
    {
        auto coordinator =
            std::make_shared<platform::PersistentStoreCoordinator>(CVNTessalineModel::createCurrentModel());
        platform::StoreError error;
        if (!coordinator->addPersistentStore(copyPath, {{platform::ReadOnlyPersistentStoreOption, true}}, &error)) {
            tell(why, QStringLiteral("the copy could not be read: %1").arg(error.description()));
        } else if (cancelled()) {
            tell(why, QStringLiteral("cancelled"));
        } else {
            auto context = platform::ManagedObjectContext::create(platform::ConcurrencyType::Confinement);
            context->setPersistentStoreCoordinator(coordinator);
            const auto configs = context->executeFetchRequest(platform::FetchRequest(CVNConfigData::kEntityName));
            QVariantMap exported;
            if (configs && !configs->isEmpty())
                if (const auto config = std::dynamic_pointer_cast<CVNConfigData>(configs->first()))
                    config->addConfigExportToDictionary(exported);
            // A failed fetch gives no value, but a store without a configuration record gives an
            // empty map. An export that ends under a cancelled scope is dropped, since it may be
            // incomplete.
            if (!configs)
                tell(why, QStringLiteral("the copy could not be read"));
            else if (cancelled())
                tell(why, QStringLiteral("cancelled"));
            else
                dictionary = std::move(exported);
        }
    }
    removeCopy();
    return dictionary;
}

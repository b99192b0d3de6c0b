/*
 * Keeps a model's records in an SQLite file and reads them back: a table per entity, a column per
 * stored attribute and to-one, and a join table for a to-many that uses one. open() prepares the
 * connection, then either creates the schema and metadata in one transaction or checks the stored
 * metadata against the model. A save runs begin(), the row and to-many writers, then commit() or
 * rollback(). Statements come from caches shared by readers and writers, so a caller resets but
 * does not finalize them. Fetches combine translate() and orderBy(), which report whatever SQL
 * could not take over.
 */
#include "platform/objectstore/PersistentStore.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/KeyValueChange.h"
#include "platform/objectstore/Collation.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/StoreSyncer.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>
#include <QVarLengthArray>
#include <algorithm>
#include <sqlite3.h>

namespace platform {

namespace {

constexpr qint64 kReferenceDateMSecs = 978307200000LL; // 2001-01-01T00:00:00Z
// The row loop in fetchRows() asks for cancellation when the result holds 256, 512, 768 rows and
// so on, which keeps the question cheap beside the reading of the rows.
constexpr size_t kRowsBetweenCancelChecks = 256;

// The quotes let a model name hold characters that a bare SQL identifier may not, such as a space
// or a hyphen.
QString q(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Ends one run of a cached statement when the scope is left, on error paths too. A statement that
// is not reset stays open on its row and cannot take new bindings, so the next user of the same
// SQL text would fail.
struct StatementReset {
    sqlite3_stmt* st;
    // Off for a statement whose every parameter is bound on each run: nothing of one run is left to the next.
    bool clearBindings = true;
    ~StatementReset() {
        if (st) {
            sqlite3_reset(st);
            if (clearBindings)
                sqlite3_clear_bindings(st);
        }
    }
};

// Binds by the type the variant holds, not by the attribute it is meant for. It serves predicate
// constants and the metadata, and bindValue() falls back on it for values without a direct form. A
// type with no case here is bound as NULL.
void bindVariant(sqlite3_stmt* st, int index, const QVariant& v) {
    if (isNilOrNull(v)) {
        sqlite3_bind_null(st, index);
        return;
    }
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        sqlite3_bind_int64(st, index, v.toBool() ? 1 : 0);
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(st, index, v.toDouble());
        return;
    case QMetaType::QString: {
        const QByteArray utf8 = v.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the local array is gone before the
        // statement is stepped. The blob case below needs it for the same reason.
        sqlite3_bind_text(st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        sqlite3_bind_blob(st, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::QDateTime:
        // Date constants take the form that date columns hold, so that SQL compares two numbers on
        // the same scale.
        sqlite3_bind_double(st, index, PersistentStore::dateToStored(v.toDateTime()));
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        sqlite3_bind_int64(st, index, v.toLongLong());
        return;
    default:
        sqlite3_bind_null(st, index);
    }
}

// Converts by SQLite's storage class alone, since a function argument carries no attribute type. A
// stored boolean would come back as an integer and a date as a double; NULL becomes an invalid
// variant, which stands for nil.
QVariant sqliteValue(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return sqlite3_value_double(v);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v));
    default:
        return {};
    }
}

// vl_cmp(op, options, lhs, rhs): the evaluator's own comparison, so SQL and memory agree.
void compareFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 4) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const int op = sqlite3_value_int(argv[0]);
    const int options = sqlite3_value_int(argv[1]);
    const bool result =
        Predicate::compareValues(sqliteValue(argv[2]), Predicate::Operator(op), sqliteValue(argv[3]), options);
    sqlite3_result_int(ctx, result ? 1 : 0);
}

// Collations receive a length in bytes and no terminating zero, so the size has to be passed on.
QString textOf(const void* data, int size) {
    return QString::fromUtf8(static_cast<const char*>(data), size);
}

int nocaseCollation(void*, int n1, const void* s1, int n2, const void* s2) {
    return textOf(s1, n1).compare(textOf(s2, n2), Qt::CaseInsensitive);
}

// One function serves two collations: the user pointer given at registration is null for the
// case-sensitive one and set for the other. Only whether it is null matters.
int localizedCollation(void* arg, int n1, const void* s1, int n2, const void* s2) {
    return localizedCompare(textOf(s1, n1), textOf(s2, n2), arg ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

int localizedStandardCollation(void*, int n1, const void* s1, int n2, const void* s2) {
    return SortDescriptor::localizedStandardCompare(textOf(s1, n1), textOf(s2, n2));
}

// Orders by UTF-16 units as QString does, which differs from SQLite's own byte order beyond
// U+FFFF. U+1F600 starts with the unit D83D and sorts before U+FF01 here, while its UTF-8 form
// starts with F0 and would sort after the EF of U+FF01.
int binaryUtf16Collation(void*, int n1, const void* s1, int n2, const void* s2) {
    return textOf(s1, n1).compare(textOf(s2, n2));
}

const char* journalModeName(const QString& value) {
    static const char* modes[] = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"};
    for (const char* m : modes)
        if (value.compare(QLatin1String(m), Qt::CaseInsensitive) == 0)
            return m;
    return nullptr;
}

// Works as journalModeName() does, except that open() replaces a null result with FULL.
const char* synchronousName(const QString& value) {
    static const char* modes[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
    for (const char* m : modes)
        if (value.compare(QLatin1String(m), Qt::CaseInsensitive) == 0)
            return m;
    return nullptr;
}

// For failures around opening, where there may be no usable connection to ask for a message. A
// zero sqliteCode means that SQLite itself reported nothing, and the key is then left out.
StoreError openError(int code, int sqliteCode, const QString& path, const QString& text) {
    QVariantMap info;
    info.insert(StoreFilePathErrorKey, path);
    if (sqliteCode)
        info.insert(StoreSQLiteErrorCodeKey, sqliteCode);
    return StoreError::make(code, text, info);
}

// Anything but a JSON object, empty input included, gives nullopt, which the callers report as a
// file that is not a store.
std::optional<QVariantMap> parseMetadata(const QByteArray& json) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object().toVariantMap();
}

// Reads the metadata row; nullopt with *missing true when the file holds no store table.
std::optional<QVariantMap> readMetadataRow(sqlite3* db, bool* missing, int* sqliteCode) {
    *missing = false;
    *sqliteCode = 0;
    // A nullopt result has three readings: *missing set for a database without any schema entry, a
    // code in *sqliteCode when SQLite failed, or neither when the table has no such row or its
    // value does not parse. *sqliteCode can be set along with *missing, so test *missing first.
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT value FROM z_metadata WHERE key = 'metadata'", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        *sqliteCode = rc;
        sqlite3_finalize(st);
        if (rc == SQLITE_ERROR) { // no such table: is the file empty or someone else's database?
            sqlite3_stmt* count = nullptr;
            rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &count, nullptr);
            // Only a schema with zero entries counts as a new store. With even one foreign table
            // *missing stays false and the first SQLITE_ERROR stays in *sqliteCode, so open()
            // refuses the file and does not add its tables to it.
            if (rc == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == 0)
                *missing = true;
            else if (rc != SQLITE_OK)
                *sqliteCode = rc;
            sqlite3_finalize(count);
        }
        return std::nullopt;
    }
    std::optional<QVariantMap> out;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        out = parseMetadata(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0)));
    else if (rc != SQLITE_DONE)
        *sqliteCode = rc;
    sqlite3_finalize(st);
    return out;
}

} // namespace

double PersistentStore::dateToStored(const QDateTime& date) {
    return double(date.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
}

// Rounds to the nearest millisecond because the product can fall just short: 1.005 * 1000.0 is
// 1004.9999999999999, which a plain cast would turn into 1004 instead of 1005.
QDateTime PersistentStore::dateFromStored(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

// The prefixes of this and the next three methods keep model names apart from the store's own: an
// attribute called "pk" becomes the column a_pk, and an attribute and a relationship of the same
// name do not collide. Existing files hold these names, so changing a prefix would leave their
// tables unfound.
QString PersistentStore::tableName(const EntityDescription& entity) {
    return q(QStringLiteral("e_") + entity.name());
}
QString PersistentStore::columnName(const AttributeDescription& a) {
    return q(QStringLiteral("a_") + a.name());
}
QString PersistentStore::columnName(const RelationshipDescription& r) {
    return q(QStringLiteral("r_") + r.name());
}
QString PersistentStore::joinTableName(const RelationshipDescription& r) {
    return q(QStringLiteral("j_%1_%2").arg(r.entity()->name(), r.name()));
}

// Reads the metadata over a short-lived read-only connection, without a model and without creating
// anything. An empty file ends as a corrupt-file error here, since a database with no tables has
// no metadata to return.
std::optional<QVariantMap> PersistentStore::metadataForStore(const QString& path, StoreError* error) {
    if (!QFileInfo(path).isFile()) {
        setError(error,
                 openError(StoreFileReadNoSuchFileError, 0, path, QStringLiteral("The store file does not exist.")));
        return std::nullopt;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, openError(StoreFileReadUnknownError, rc, path, QString::fromUtf8(sqlite3_errstr(rc))));
        // A failed open can still hand back a connection that has to be closed.
        sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, 5000);
    bool missing = false;
    int code = 0;
    auto metadata = readMetadataRow(db, &missing, &code);
    sqlite3_close(db);
    if (!metadata) {
        // These codes say that the file could not be read just now, so they are told apart from a
        // file that was read and holds something else.
        if (code == SQLITE_CANTOPEN || code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_IOERR)
            setError(error, openError(StoreFileReadUnknownError, code, path, QString::fromUtf8(sqlite3_errstr(code))));
        else
            setError(error, openError(StoreFileReadCorruptFileError, code, path,
                                      QStringLiteral("The file is not a store of this application.")));
    }
    return metadata;
}

// Returns a store that is ready for use, or null with the error set. Each early return drops the
// unique_ptr, and the destructor then closes whatever connection was already opened.
std::unique_ptr<PersistentStore> PersistentStore::open(const QString& path, std::shared_ptr<ManagedObjectModel> model,
                                                       const QVariantMap& options, StoreError* error) {
    QString modelError;
    if (!model || !model->finalize(&modelError)) {
        setError(error, StoreError::make(StoreOperationError, QStringLiteral("Bad model: %1").arg(modelError)));
        return nullptr;
    }
    auto store = std::unique_ptr<PersistentStore>(new PersistentStore);
    store->m_path = path;
    store->m_options = options;
    store->m_model = std::move(model);
    store->m_readOnly = options.value(ReadOnlyPersistentStoreOption).toBool();
    // A file of zero bytes counts as absent. Only the read-only case needs to know: a writable
    // open creates the file or fills the empty one.
    const bool existed = QFileInfo(path).isFile() && QFileInfo(path).size() > 0;
    if (store->m_readOnly && !existed) {
        setError(error,
                 openError(StoreFileReadNoSuchFileError, 0, path, QStringLiteral("The store file does not exist.")));
        return nullptr;
    }
    const int flags = store->m_readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &store->m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, openError(StoreFileReadUnknownError, rc, path, QString::fromUtf8(sqlite3_errstr(rc))));
        return nullptr;
    }
    // With extended codes off, results are the plain primary codes that the comparisons in this
    // code expect. A busy snapshot, for instance, arrives as SQLITE_BUSY (5) and not as 517.
    sqlite3_extended_result_codes(store->m_db, 0);
    // Waits up to five seconds for another connection's lock before giving SQLITE_BUSY. It is set
    // ahead of the metadata read, which can already meet such a lock.
    sqlite3_busy_timeout(store->m_db, 5000);
    // Functions and collations belong to the connection and not to the file, so they are
    // registered on each open, read-only ones included. SQL from translate() and orderBy() cannot
    // be prepared without them.
    sqlite3_create_function_v2(store->m_db, "vl_cmp", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, compareFunction,
                               nullptr, nullptr, nullptr);
    sqlite3_create_collation_v2(store->m_db, "vl_binary", SQLITE_UTF8, nullptr, binaryUtf16Collation, nullptr);
    sqlite3_create_collation_v2(store->m_db, "vl_nocase", SQLITE_UTF8, nullptr, nocaseCollation, nullptr);
    sqlite3_create_collation_v2(store->m_db, "vl_localized", SQLITE_UTF8, nullptr, localizedCollation, nullptr);
    // Only the address is used, as a non-null mark for localizedCollation(). It is static so that
    // the pointer stays valid as long as the connection keeps it.
    static int caseInsensitiveTag = 1;
    sqlite3_create_collation_v2(store->m_db, "vl_localized_nocase", SQLITE_UTF8, &caseInsensitiveTag,
                                localizedCollation, nullptr);
    sqlite3_create_collation_v2(store->m_db, "vl_localized_standard", SQLITE_UTF8, nullptr, localizedStandardCollation,
                                nullptr);

    bool missing = false;
    int code = 0;
    auto metadata = readMetadataRow(store->m_db, &missing, &code);
    if (!metadata && !missing) {
        setError(error, code == SQLITE_BUSY || code == SQLITE_CANTOPEN || code == SQLITE_IOERR
                            ? openError(StoreFileReadUnknownError, code, path, QString::fromUtf8(sqlite3_errstr(code)))
                            : openError(StoreFileReadCorruptFileError, code, path,
                                        QStringLiteral("The file is not a store of this application.")));
        return nullptr;
    }
    if (!store->m_readOnly) {
        // Pragmas take no parameters: only known names and values get here.
        const QVariantMap pragmas = options.value(SQLitePragmasOption).toMap();
        if (options.value(BackgroundSyncPersistentStoreOption).toBool() && store->enterLogMode()) {
            // The syncer starts below, once the file holds a store.
        } else {
            if (const char* mode = journalModeName(pragmas.value(QStringLiteral("journal_mode")).toString()))
                store->exec(QStringLiteral("PRAGMA journal_mode = %1").arg(QLatin1String(mode)), nullptr);
            // An absent value and an unknown one both end as FULL, so a misspelt option does not
            // weaken the syncing of commits.
            const char* sync =
                synchronousName(pragmas.value(QStringLiteral("synchronous"), QStringLiteral("FULL")).toString());
            store->exec(QStringLiteral("PRAGMA synchronous = %1").arg(QLatin1String(sync ? sync : "FULL")), nullptr);
        }
    }
    if (missing) {
        if (store->m_readOnly) {
            setError(error,
                     openError(StoreFileReadCorruptFileError, 0, path, QStringLiteral("The file holds no store.")));
            return nullptr;
        }
        // The identity is put together in memory first; createSchema() writes it in the
        // transaction that creates the tables, so a file does not end up with tables but no
        // metadata.
        store->m_metadata.insert(StoreUUIDKey, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        store->m_metadata.insert(StoreModelVersionIdentifierKey, store->m_model->versionIdentifier());
        store->m_metadata.insert(StoreEntityVersionHashesKey, store->m_model->entityVersionHashes());
        store->m_metadata.insert(QStringLiteral("StoreType"), store->type());
        if (!store->createSchema(error))
            return nullptr;
    } else {
        store->m_metadata = *metadata;
        // Tables are not altered to fit the model here: the file either matches the entity version
        // hashes or is refused. The option skips the check, and statements then name whatever
        // columns the given model has.
        if (!options.value(IgnorePersistentStoreVersioningOption).toBool() &&
            !store->m_model->isConfigurationCompatibleWithStoreMetadata(*metadata)) {
            setError(error,
                     openError(StoreIncompatibleVersionHashError, 0, path,
                               QStringLiteral("The model used to open the store is incompatible with the one used "
                                              "to create the store.")));
            return nullptr;
        }
    }
    store->m_identifier = store->m_metadata.value(StoreUUIDKey).toString();
    static const QRegularExpression uuid(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    // The identifier becomes part of every object ID, so a file without a plausible one is
    // refused. The UUID made above has 36 characters and fits the pattern.
    if (!uuid.match(store->m_identifier).hasMatch()) {
        setError(error,
                 openError(StoreFileReadCorruptFileError, 0, path, QStringLiteral("The store has no identifier.")));
        return nullptr;
    }
    // One ID per entity is prepared with key 0, a key that allocatePrimaryKey() does not hand out.
    for (const auto& entity : store->m_model->entities())
        store->m_objectIDs.insert(entity.get(), ManagedObjectID(entity->name(), 0, store->m_identifier));
    if (store->m_inLogMode)
        store->startSyncer();
    return store;
}

bool PersistentStore::enterLogMode() {
    // Synchronous first: leaving the rollback journal is itself a commit.
    exec(QStringLiteral("PRAGMA synchronous = NORMAL"), nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode = WAL", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        m_inLogMode = qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal") == 0;
    sqlite3_finalize(st);
    if (!m_inLogMode) // a file system without shared memory for the log: every commit syncs, as without the option
        exec(QStringLiteral("PRAGMA synchronous = FULL"), nullptr);
    return m_inLogMode;
}

void PersistentStore::startSyncer() {
    // The syncer is given the path and not this connection, and takes over the syncing that NORMAL
    // leaves out of a commit.
    m_syncer = StoreSyncer::start(m_path, nullptr);
    if (!m_syncer) {
        // Without the second connection every commit syncs the log itself.
        exec(QStringLiteral("PRAGMA synchronous = FULL"), nullptr);
        return;
    }
    // In place of SQLite's own checkpoints after a commit, which would sync on the committing thread.
    sqlite3_wal_hook(
        m_db,
        [](void* syncer, sqlite3*, const char*, int frames) {
            // SQLite calls this after a commit in log mode with the number of pages now in the
            // log. The syncer is only told about it, and SQLITE_OK lets the commit report success.
            static_cast<StoreSyncer*>(syncer)->committed(frames);
            return SQLITE_OK;
        },
        m_syncer.get());
}

PersistentStore::~PersistentStore() {
    // Its round ends before the last connection closes, which copies what is left of the log into the file.
    if (m_syncer) {
        // The hook holds a bare pointer to the syncer, so it is taken off before the syncer is
        // destroyed.
        sqlite3_wal_hook(m_db, nullptr, nullptr);
        m_syncer.reset();
    }
    // m_statements owns every prepared statement; the insert and update caches only hold copies of
    // the same pointers and must not be finalized as well. This comes before the close, because
    // sqlite3_close() refuses a connection that still has statements.
    for (sqlite3_stmt* st : std::as_const(m_statements))
        sqlite3_finalize(st);
    if (m_db)
        sqlite3_close(m_db);
}

// The message is the connection's latest, so call this before anything else runs on the
// connection; the callers build the error while their StatementReset is still pending. The code is
// StoreSaveError even where a read failed.
StoreError PersistentStore::sqliteError(int code, const QString& what) const {
    QVariantMap info;
    info.insert(StoreSQLiteErrorCodeKey, code);
    info.insert(StoreSQLiteErrorMessageKey, m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString());
    info.insert(StoreFilePathErrorKey, m_path);
    return StoreError::make(StoreSaveError, what, info);
}

// Returns the statement prepared for exactly this text, preparing it on first use and keeping it
// until the store closes. The pointer is borrowed. Two overlapping uses of the same text share one
// cursor, so a nested use would disturb the outer loop. Values belong in parameters, since each
// new text adds another entry.
sqlite3_stmt* PersistentStore::statement(const QString& sql, StoreError* error) {
    if (sqlite3_stmt* st = m_statements.value(sql))
        return st;
    sqlite3_stmt* st = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc =
        sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        setError(error, sqliteError(rc, QStringLiteral("Could not prepare a statement.")));
        return nullptr;
    }
    m_statements.insert(sql, st);
    return st;
}

bool PersistentStore::exec(const QString& sql, StoreError* error) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
        setError(error, sqliteError(rc, QStringLiteral("The store could not run a statement.")));
        return false;
    }
    return true;
}

// Creates everything in one transaction, so a failure halfway leaves the file without a schema and
// the next open() can start again. Once `ok` is false no further statement runs, which keeps the
// first error.
bool PersistentStore::createSchema(StoreError* error) {
    if (!begin(error))
        return false;
    bool ok = exec(QStringLiteral("CREATE TABLE z_metadata (key TEXT PRIMARY KEY, value BLOB)"), error);
    for (const auto& e : m_model->entities()) {
        if (!ok)
            break;
        // pk is SQLite's row id under another name. z_opt is the row's version: it starts at 1 and
        // each update adds 1.
        QString sql = QStringLiteral("CREATE TABLE %1 (pk INTEGER PRIMARY KEY, z_opt INTEGER NOT NULL DEFAULT 1")
                          .arg(tableName(*e));
        // Attribute columns are declared without a type, so SQLite keeps a value in the class it
        // was bound with: the text "12" stays text and does not become a number.
        for (const auto& a : e->attributes())
            if (!a->isTransient())
                sql += QStringLiteral(", ") + columnName(*a);
        // A to-one is kept as the primary key of its target, or NULL for none. A to-many has no
        // column in its own entity's table.
        for (const auto& r : e->relationships())
            if (!r->isToMany())
                sql += QStringLiteral(", ") + columnName(*r) + QStringLiteral(" INTEGER");
        sql += QLatin1Char(')');
        ok = exec(sql, error);
        for (const auto& r : e->relationships()) {
            if (!ok)
                break;
            // The index on a to-one column serves the opposite to-many, which finds its members by
            // that column. A to-many that uses a join table gets one with a position in ord,
            // indexed by (src, ord) for ordered reads and for cutting off the end. Any other
            // to-many needs nothing of its own.
            if (!r->isToMany())
                ok = exec(
                    QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                        .arg(q(QStringLiteral("i_%1_%2").arg(e->name(), r->name())), tableName(*e), columnName(*r)),
                    error);
            else if (r->usesJoinTable())
                ok = exec(QStringLiteral(
                              "CREATE TABLE %1 (src INTEGER NOT NULL, dst INTEGER NOT NULL, ord INTEGER NOT NULL)")
                              .arg(joinTableName(*r)),
                          error) &&
                     exec(QStringLiteral("CREATE INDEX %1 ON %2 (src, ord)")
                              .arg(q(QStringLiteral("i_j_%1_%2").arg(e->name(), r->name())), joinTableName(*r)),
                          error);
        }
    }
    m_metadataDirty = true;
    ok = ok && writeMetadata(error) && commit(error);
    // A failed COMMIT may leave the transaction open, so it is rolled back like any other failure.
    if (!ok)
        rollback();
    return ok;
}

// Replaces the metadata in memory and marks it for writing; nothing reaches the file until
// writeMetadata() runs. A custom key left out of the new map is dropped, while a missing model
// version identifier is carried over.
void PersistentStore::setMetadata(const QVariantMap& metadata) {
    QVariantMap merged = metadata;
    // The store's own keys stay as they are.
    for (const QString& key : {StoreUUIDKey, StoreEntityVersionHashesKey, QStringLiteral("StoreType")})
        merged.insert(key, m_metadata.value(key));
    if (!merged.contains(StoreModelVersionIdentifierKey))
        merged.insert(StoreModelVersionIdentifierKey, m_metadata.value(StoreModelVersionIdentifierKey));
    // Setting equal metadata again does not cause a write.
    if (merged != m_metadata) {
        m_metadata = merged;
        m_metadataDirty = true;
    }
}

// All metadata is one JSON object in a single row, so each write replaces the whole of it.
bool PersistentStore::writeMetadata(StoreError* error) {
    sqlite3_stmt* st =
        statement(QStringLiteral("INSERT OR REPLACE INTO z_metadata (key, value) VALUES ('metadata', ?)"), error);
    if (!st)
        return false;
    StatementReset reset{st};
    bindVariant(st, 1, QJsonDocument(QJsonObject::fromVariantMap(m_metadata)).toJson(QJsonDocument::Compact));
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        setError(error, sqliteError(rc, QStringLiteral("Could not write the store metadata.")));
        return false;
    }
    m_metadataDirty = false;
    return true;
}

// The first call for an entity reads the highest key in use; later ones only count up in memory.
// With MAX(pk) 7 and MAX(src) 9 the first key is 10 and the counter moves to 11. A rollback does
// not turn the counter back, so it leaves a gap and no key is handed out twice.
qint64 PersistentStore::allocatePrimaryKey(const EntityDescription& entity) {
    auto it = m_nextPk.find(entity.name());
    if (it == m_nextPk.end()) {
        // Above every row's key and every key the rows of its join tables name as their source: a new row holds
        // no members yet, so that writing its to-manys needs no clearing first.
        QStringList highest{QStringLiteral("SELECT MAX(pk) FROM %1").arg(tableName(entity))};
        for (const auto& r : entity.relationships())
            if (r->usesJoinTable())
                highest.append(QStringLiteral("SELECT MAX(src) FROM %1").arg(joinTableName(*r)));
        qint64 next = 1;
        for (const QString& sql : highest)
            if (sqlite3_stmt* st = statement(sql, nullptr)) {
                StatementReset reset{st};
                // MAX over an empty table is NULL, which reads as 0, so the first key is 1. This
                // leaves 0 free to mean "no record" elsewhere.
                if (sqlite3_step(st) == SQLITE_ROW)
                    next = std::max(next, sqlite3_column_int64(st, 0) + 1);
            }
        it = m_nextPk.insert(entity.name(), next);
    }
    return it.value()++;
}

// IMMEDIATE takes the write lock at once, so a conflict with another writer shows here and not
// halfway through a save. joinRowsAre() also relies on the lock being held.
bool PersistentStore::begin(StoreError* error) {
    if (m_readOnly) {
        setError(error, StoreError::make(StoreSaveError, QStringLiteral("The store is read-only.")));
        return false;
    }
    return exec(QStringLiteral("BEGIN IMMEDIATE"), error);
}

// What this transaction wrote to join tables becomes known fact only once COMMIT has succeeded. On
// failure the transaction may still be open, and the caller has to call rollback().
bool PersistentStore::commit(StoreError* error) {
    if (!exec(QStringLiteral("COMMIT"), error))
        return false;
    for (auto it = m_joinRowsWritten.cbegin(); it != m_joinRowsWritten.cend(); ++it)
        m_joinRows.insert(it.key(), it.value());
    m_joinRowsWritten.clear();
    return true;
}

// Counts noted during the transaction are forgotten, while those from earlier commits still
// describe the file and stay.
void PersistentStore::rollback() {
    m_joinRowsWritten.clear();
    // SQLite rolls back by itself after some errors, such as a full disk, and is then back in
    // autocommit mode, where ROLLBACK would be an error of its own.
    if (!sqlite3_get_autocommit(m_db))
        exec(QStringLiteral("ROLLBACK"), nullptr);
}

// Column order is pk, stored attributes, then to-ones, both in model order, and insertRow() binds
// in the same order. With attributes title and year and a to-one album the text is (pk, z_opt,
// "a_title", "a_year", "r_album") VALUES (?, 1, ?, ?, ?). The cache is keyed by the entity's
// address, which saves building that text for each row.
sqlite3_stmt* PersistentStore::insertStatement(const EntityDescription& entity, StoreError* error) {
    if (sqlite3_stmt* st = m_insertStatements.value(&entity))
        return st;
    QString cols = QStringLiteral("pk, z_opt");
    QString marks = QStringLiteral("?, 1");
    for (const auto& a : entity.attributes())
        if (!a->isTransient()) {
            cols += QStringLiteral(", ") + columnName(*a);
            marks += QStringLiteral(", ?");
        }
    for (const auto& r : entity.relationships())
        if (!r->isToMany()) {
            cols += QStringLiteral(", ") + columnName(*r);
            marks += QStringLiteral(", ?");
        }
    sqlite3_stmt* st =
        statement(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(tableName(entity), cols, marks), error);
    if (st)
        m_insertStatements.insert(&entity, st);
    return st;
}

// Builds one statement per set of changed columns. Parameters come as attributes, to-ones, pk and,
// if versioned, the expected z_opt; updateRow() binds in that order. The indices must be positions
// in the entity's lists and name stored columns.
sqlite3_stmt* PersistentStore::updateStatement(const EntityDescription& entity, const QVector<int>& attributes,
                                               const QVector<int>& toOnes, bool versioned, StoreError* error) {
    // The key is made on the stack and looked up in place: a save of every song asks once per song.
    QVarLengthArray<char, 128> bytes;
    const auto append = [&bytes](const void* data, size_t size) {
        bytes.append(static_cast<const char*>(data), qsizetype(size));
    };
    const EntityDescription* which = &entity;
    append(&which, sizeof(which));
    append(versioned ? "v" : "-", 1);
    append(attributes.constData(), sizeof(int) * size_t(attributes.size()));
    // No index is negative, so -1 marks where the first list ends. Without it attributes {1} with
    // to-ones {2} would give the same key as attributes {1, 2} with none, and the wrong statement
    // would run.
    const int divider = -1;
    append(&divider, sizeof(divider));
    append(toOnes.constData(), sizeof(int) * size_t(toOnes.size()));
    if (sqlite3_stmt* st = m_updateStatements.value(QByteArray::fromRawData(bytes.constData(), bytes.size())))
        return st;
    // The lookup above only pointed at the stack buffer. A key that stays in the hash needs its
    // own copy of the bytes.
    const QByteArray key(bytes.constData(), bytes.size());
    QString sets = QStringLiteral("z_opt = z_opt + 1");
    for (int i : attributes)
        sets += QStringLiteral(", %1 = ?").arg(columnName(*entity.attributes()[size_t(i)]));
    for (int i : toOnes)
        sets += QStringLiteral(", %1 = ?").arg(columnName(*entity.relationships()[size_t(i)]));
    QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE pk = ?").arg(tableName(entity), sets);
    // With the version in the condition, a row that someone else has updated no longer matches and
    // the update changes nothing, which updateRow() reports as 0 rows.
    if (versioned)
        sql += QStringLiteral(" AND z_opt = ?");
    sqlite3_stmt* st = statement(sql, error);
    if (st)
        m_updateStatements.insert(key, st);
    return st;
}

// Keeps only the SQL texts; preparing is left to statement(). The reference points into the hash
// and holds until another relationship is added to it.
const PersistentStore::JoinStatements& PersistentStore::joinStatements(const RelationshipDescription& r) {
    auto it = m_joinStatements.constFind(&r);
    if (it != m_joinStatements.cend())
        return *it;
    const QString table = joinTableName(r);
    return *m_joinStatements.insert(&r, {QStringLiteral("DELETE FROM %1 WHERE src = ?").arg(table),
                                         QStringLiteral("DELETE FROM %1 WHERE src = ? AND ord >= ?").arg(table),
                                         QStringLiteral("INSERT INTO %1 (src, dst, ord) VALUES (?, ?, ?)").arg(table)});
}

// Binds a value straight from the record's own storage, without a QVariant in between. Text and
// bytes are bound by pointer and not copied, so `values` and m_bindText must stay untouched until
// the statement has been stepped.
void PersistentStore::bindValue(sqlite3_stmt* st, int param, const RecordValues& values, qsizetype index) {
    const RecordValues::Stored v = values.stored(index);
    switch (v.kind) {
    case RecordValues::Stored::Nil:
        sqlite3_bind_null(st, param);
        return;
    case RecordValues::Stored::Integer:
        sqlite3_bind_int64(st, param, v.integer);
        return;
    case RecordValues::Stored::Real:
        sqlite3_bind_double(st, param, v.real);
        return;
    case RecordValues::Stored::Date:
        // Must give the same number as dateToStored(), because predicates bind their dates through
        // that method.
        sqlite3_bind_double(st, param, double(v.integer - kReferenceDateMSecs) / 1000.0);
        return;
    case RecordValues::Stored::Text: {
        const QString& text = *static_cast<const QString*>(v.place);
        // Each parameter has its own buffer, since the bound pointers of one row are all in use
        // together at the step. The buffers are kept and reused by the next row. Parameters count
        // from 1, so slot 0 stays unused.
        if (m_bindText.size() <= size_t(param))
            m_bindText.resize(size_t(param) + 1);
        QByteArray& utf8 = m_bindText[size_t(param)];
        // The encoder writes what toUtf8() does except around a lone surrogate (and keeps a trailing one for the
        // next text): a text with any surrogate goes through toUtf8() as every other write of it does.
        if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); })) {
            // The buffer is first sized for the worst case, then cut to what was written: "né" is
            // two characters and ends as three bytes.
            utf8.resize(m_toUtf8.requiredSpace(text.size()) + 1);
            utf8.resize(m_toUtf8.appendToBuffer(utf8.data(), text) - utf8.data());
        } else {
            utf8 = text.toUtf8();
        }
        sqlite3_bind_text64(st, param, utf8.isNull() ? "" : utf8.constData(), sqlite3_uint64(utf8.size()),
                            SQLITE_STATIC, SQLITE_UTF8);
        return;
    }
    case RecordValues::Stored::Bytes: {
        const QByteArray& bytes = *static_cast<const QByteArray*>(v.place);
        // Never a null pointer: that would bind NULL, not empty bytes.
        sqlite3_bind_blob64(st, param, bytes.isNull() ? "" : bytes.constData(), sqlite3_uint64(bytes.size()),
                            SQLITE_STATIC);
        return;
    }
    case RecordValues::Stored::Other:
        break;
    }
    bindVariant(st, param, values.at(index));
}

// Writes the row with its attributes and to-ones only; to-manys go through writeToMany()
// afterwards. The bindings are left in place afterwards, because the next insert sets every one of
// them again.
bool PersistentStore::insertRow(const EntityDescription& entity, const Row& row, StoreError* error) {
    sqlite3_stmt* st = insertStatement(entity, error);
    if (!st)
        return false;
    StatementReset reset{st, false};
    int index = 1;
    sqlite3_bind_int64(st, index++, row.pk);
    // `i` is the position in the model and `index` the parameter number. They drift apart at each
    // transient attribute, which has no column.
    for (size_t i = 0; i < entity.attributes().size(); ++i)
        if (!entity.attributes()[i]->isTransient())
            bindValue(st, index++, row.attributes, qsizetype(i));
    for (size_t i = 0; i < entity.relationships().size(); ++i)
        if (!entity.relationships()[i]->isToMany()) {
            // Key 0 means no target and is stored as NULL. value() also gives 0 for a position
            // beyond the list, so a row may come with an empty toOne.
            const qint64 target = row.toOne.value(qsizetype(i));
            if (target)
                sqlite3_bind_int64(st, index++, target);
            else
                sqlite3_bind_null(st, index++);
        }
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        setError(error, sqliteError(rc, QStringLiteral("Could not insert a %1 row.").arg(entity.name())));
        return false;
    }
    return true;
}

// Writes only the listed columns. Returns 1 when the row was updated, 0 when there is no row with
// that key or its version is no longer expectedOpt, and -1 with the error set when SQLite failed.
// A negative expectedOpt leaves the version unchecked.
int PersistentStore::updateRow(const EntityDescription& entity, const Row& row, const QVector<int>& attributes,
                               const QVector<int>& toOnes, qint64 expectedOpt, StoreError* error) {
    sqlite3_stmt* st = updateStatement(entity, attributes, toOnes, expectedOpt >= 0, error);
    if (!st)
        return -1;
    StatementReset reset{st, false};
    int index = 1;
    for (int i : attributes)
        bindValue(st, index++, row.attributes, i);
    for (int i : toOnes) {
        const qint64 target = row.toOne.value(i);
        if (target)
            sqlite3_bind_int64(st, index++, target);
        else
            sqlite3_bind_null(st, index++);
    }
    sqlite3_bind_int64(st, index++, row.pk);
    if (expectedOpt >= 0)
        sqlite3_bind_int64(st, index++, expectedOpt);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        setError(error, sqliteError(rc, QStringLiteral("Could not update a %1 row.").arg(entity.name())));
        return -1;
    }
    return sqlite3_changes(m_db);
}

// Removes the row and the join rows in which it is the source. Join rows of other records that
// name it as a member are left, and fetchToMany() and countToMany() pass over them by joining with
// the destination table. Deleting a key that does not exist succeeds.
bool PersistentStore::deleteRow(const EntityDescription& entity, qint64 pk, StoreError* error) {
    QStringList statements{QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(tableName(entity))};
    for (const auto& r : entity.relationships())
        if (r->usesJoinTable())
            statements.append(QStringLiteral("DELETE FROM %1 WHERE src = ?").arg(joinTableName(*r)));
    // After the commit, each of its join tables is known to hold zero rows for this source.
    for (const auto& r : entity.relationships())
        if (r->usesJoinTable())
            m_joinRowsWritten.insert({r.get(), pk}, 0);
    for (const QString& sql : statements) {
        sqlite3_stmt* st = statement(sql, error);
        if (!st)
            return false;
        StatementReset reset{st};
        sqlite3_bind_int64(st, 1, pk);
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) {
            setError(error, sqliteError(rc, QStringLiteral("Could not delete a %1 row.").arg(entity.name())));
            return false;
        }
    }
    return true;
}

// Replaces the whole member list, numbering it from 0 in list order. Without a join table there is
// nothing to write: the members' own to-one columns hold the relationship, and true is returned.
bool PersistentStore::writeToMany(const RelationshipDescription& r, qint64 sourcePk, const QList<qint64>& members,
                                  StoreError* error, bool newSource) {
    if (!r.usesJoinTable())
        return true;
    // A new source needs no clearing, because allocatePrimaryKey() picks a key above every src in
    // the entity's join tables. Pass newSource only for a key obtained that way, or old rows would
    // mix with the new ones.
    const bool ok = (newSource || runForSource(joinStatements(r).clear, r, sourcePk, -1, error)) &&
                    insertJoinRows(r, sourcePk, members, 0, error);
    if (ok)
        m_joinRowsWritten.insert({&r, sourcePk}, members.size());
    return ok;
}

// Changes only the end of a member list. With 5 rows stored, keeping 5 and adding {8, 9} inserts
// ord 5 and 6; keeping 3 and adding none deletes from ord 3 on. The result is true when done,
// nullopt on an error, and false when the short way does not fit. On false nothing was written and
// writeToMany() can replace the list.
std::optional<bool> PersistentStore::writeToManyEnd(const RelationshipDescription& r, qint64 sourcePk, qsizetype stored,
                                                    qsizetype kept, const QList<qint64>& added, StoreError* error) {
    if (!r.usesJoinTable())
        return true;
    // Cutting and adding at once is not handled: 5 stored, 3 kept and 1 added gives false.
    if (kept > stored || (kept < stored && !added.isEmpty()))
        return false;
    // The caller's idea of the stored rows is checked first. If the table held another number of
    // rows, the new positions would overlap the old ones or leave a gap.
    const std::optional<bool> holds = joinRowsAre(r, sourcePk, stored, error);
    if (!holds || !*holds)
        return holds;
    const bool ok = kept < stored ? runForSource(joinStatements(r).cut, r, sourcePk, kept, error)
                                  : insertJoinRows(r, sourcePk, added, kept, error);
    if (!ok)
        return std::nullopt;
    m_joinRowsWritten.insert({&r, sourcePk}, kept + added.size());
    return true;
}

// Tells whether the source has `count` rows running from ord 0 to count - 1. Must run inside a
// transaction begun by begin(), as the reuse of known counts depends on the write lock.
std::optional<bool> PersistentStore::joinRowsAre(const RelationshipDescription& r, qint64 sourcePk, qsizetype count,
                                                 StoreError* error) {
    // Rows this connection wrote itself are known as long as no other connection has committed since: the
    // transaction holds the write lock, so none can until it ends.
    sqlite3_stmt* version = statement(QStringLiteral("PRAGMA data_version"), error);
    if (!version)
        return std::nullopt;
    {
        StatementReset reset{version};
        if (const int rc = sqlite3_step(version); rc != SQLITE_ROW) {
            setError(error, sqliteError(rc, QStringLiteral("Could not read %1.").arg(r.name())));
            return std::nullopt;
        }
        // data_version changes when another connection has committed, not for commits of this one.
        // Any change drops every remembered count, since it does not say which rows were touched.
        if (const qint64 now = sqlite3_column_int64(version, 0); now != m_dataVersion) {
            m_joinRows.clear();
            m_dataVersion = now;
        }
    }
    if (const auto known = m_joinRows.constFind({&r, sourcePk}); known != m_joinRows.cend())
        return *known == count;
    // The index on (src, ord) answers this without reading the rows themselves.
    sqlite3_stmt* st = statement(
        QStringLiteral("SELECT count(*), min(ord), max(ord) FROM %1 WHERE src = ?").arg(joinTableName(r)), error);
    if (!st)
        return std::nullopt;
    StatementReset reset{st};
    sqlite3_bind_int64(st, 1, sourcePk);
    if (const int rc = sqlite3_step(st); rc != SQLITE_ROW) {
        setError(error, sqliteError(rc, QStringLiteral("Could not read %1.").arg(r.name())));
        return std::nullopt;
    }
    // For a count of 3 the smallest ord must be 0 and the largest 2. For a count of 0 both are
    // NULL, so the number of rows alone decides.
    if (sqlite3_column_int64(st, 0) != count)
        return false;
    return count == 0 || (sqlite3_column_type(st, 1) == SQLITE_INTEGER && sqlite3_column_int64(st, 1) == 0 &&
                          sqlite3_column_type(st, 2) == SQLITE_INTEGER && sqlite3_column_int64(st, 2) == count - 1);
}

// Runs either delete of joinStatements(). A negative ord means that the statement has only the src
// parameter; otherwise ord is the first position to remove.
bool PersistentStore::runForSource(const QString& sql, const RelationshipDescription& r, qint64 sourcePk, qint64 ord,
                                   StoreError* error) {
    sqlite3_stmt* st = statement(sql, error);
    if (!st)
        return false;
    StatementReset reset{st};
    sqlite3_bind_int64(st, 1, sourcePk);
    if (ord >= 0)
        sqlite3_bind_int64(st, 2, ord);
    if (const int rc = sqlite3_step(st); rc != SQLITE_DONE) {
        setError(error, sqliteError(rc, QStringLiteral("Could not write %1.").arg(r.name())));
        return false;
    }
    return true;
}

// Appends the members at consecutive positions: firstOrd 5 with members {8, 9} writes (8, 5) and
// (9, 6) as dst and ord. An empty list succeeds without preparing anything.
bool PersistentStore::insertJoinRows(const RelationshipDescription& r, qint64 sourcePk, const QList<qint64>& members,
                                     qsizetype firstOrd, StoreError* error) {
    if (members.isEmpty())
        return true;
    sqlite3_stmt* ins = statement(joinStatements(r).insert, error);
    if (!ins)
        return false;
    for (qsizetype i = 0; i < members.size(); ++i) {
        // Declared inside the loop so that the statement is reset after each row, as SQLite
        // requires before new values can be bound.
        StatementReset reset{ins, false};
        sqlite3_bind_int64(ins, 1, sourcePk);
        sqlite3_bind_int64(ins, 2, members[i]);
        sqlite3_bind_int64(ins, 3, firstOrd + i);
        if (const int rc = sqlite3_step(ins); rc != SQLITE_DONE) {
            setError(error, sqliteError(rc, QStringLiteral("Could not write %1.").arg(r.name())));
            return false;
        }
    }
    return true;
}

// Fixes the layout that readRow() counts on: column 0 is pk, 1 is z_opt, then stored attributes
// and to-ones in model order. The columns carry the alias t, which every query using them must
// give the entity's table. The reference points into the hash and holds until another entity is
// added.
const QString& PersistentStore::selectColumns(const EntityDescription& entity) {
    auto it = m_selectColumns.constFind(&entity);
    if (it != m_selectColumns.constEnd())
        return *it;
    QString cols = QStringLiteral("t.pk, t.z_opt");
    for (const auto& a : entity.attributes())
        if (!a->isTransient())
            cols += QStringLiteral(", t.") + columnName(*a);
    for (const auto& r : entity.relationships())
        if (!r->isToMany())
            cols += QStringLiteral(", t.") + columnName(*r);
    return *m_selectColumns.insert(&entity, cols);
}

// Reads by the attribute's declared type, not by what SQLite happens to hold; NULL gives an
// invalid variant. readColumn() makes the same choices for RecordValues, so a new attribute type
// has to be added in both.
QVariant PersistentStore::columnValue(sqlite3_stmt* st, int col, const AttributeDescription& a) {
    if (sqlite3_column_type(st, col) == SQLITE_NULL)
        return {};
    switch (a.attributeType()) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return qlonglong(sqlite3_column_int64(st, col));
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
        return sqlite3_column_double(st, col);
    case AttributeType::Boolean:
        return sqlite3_column_int64(st, col) != 0;
    case AttributeType::String:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                                 sqlite3_column_bytes(st, col));
    case AttributeType::Date:
        return dateFromStored(sqlite3_column_double(st, col));
    case AttributeType::Binary:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(st, col)), sqlite3_column_bytes(st, col));
    case AttributeType::Undefined:
        break;
    }
    return {};
}

// Writes the value into its slot without a QVariant for most types. The caller must hold the
// connection's mutex, because a value from sqlite3_column_value() is unprotected and these calls
// do not lock. NULL leaves the slot as the new RecordValues had it.
void PersistentStore::readColumn(sqlite3_value* v, const AttributeDescription& a, RecordValues* values,
                                 qsizetype index) {
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return;
    switch (a.attributeType()) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        values->setInteger(index, sqlite3_value_int64(v));
        return;
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
        values->setDouble(index, sqlite3_value_double(v));
        return;
    case AttributeType::Boolean:
        values->setBool(index, sqlite3_value_int64(v) != 0);
        return;
    case AttributeType::String: {
        // The pointer is fetched before the length, since asking for text may convert the value
        // and the length must be that of the converted text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
        values->setText(index, QString::fromUtf8(text, sqlite3_value_bytes(v)));
        return;
    }
    case AttributeType::Date:
        values->set(index, dateFromStored(sqlite3_value_double(v)));
        return;
    case AttributeType::Binary: {
        const auto* bytes = static_cast<const char*>(sqlite3_value_blob(v));
        values->setBytes(index, QByteArray(bytes, sqlite3_value_bytes(v)));
        return;
    }
    case AttributeType::Undefined:
        return;
    }
}

// Expects a statement that stands on a row of selectColumns(). To-one keys go to `toOne`, indexed
// by the relationship's position, or into the row's own list when it is null. Nothing may return
// between entering and leaving the mutex.
bool PersistentStore::readRow(sqlite3_stmt* st, const EntityDescription& entity, Row* row, qint64* toOne) const {
    // The whole row under one hold of the connection's lock: each column is then read without taking it again
    // (a fetch of the library reads a million columns).
    sqlite3_mutex* lock = sqlite3_db_mutex(m_db);
    sqlite3_mutex_enter(lock);
    row->pk = sqlite3_value_int64(sqlite3_column_value(st, 0));
    row->opt = sqlite3_value_int64(sqlite3_column_value(st, 1));
    row->attributes = RecordValues(entity.valueLayout());
    // Only an entity with a to-one needs its keys (read by value(): absent is none).
    row->toOne.clear();
    int col = 2;
    for (size_t i = 0; i < entity.attributes().size(); ++i) {
        const AttributeDescription& a = *entity.attributes()[i];
        if (a.isTransient())
            continue;
        readColumn(sqlite3_column_value(st, col), a, &row->attributes, qsizetype(i));
        ++col;
    }
    for (size_t i = 0; i < entity.relationships().size(); ++i) {
        if (entity.relationships()[i]->isToMany())
            continue;
        // The list is made at the first to-one met, full size and zero-filled, so an entity
        // without to-ones costs no allocation.
        if (!toOne) {
            row->toOne.resize(qsizetype(entity.relationships().size()));
            toOne = row->toOne.data();
        }
        sqlite3_value* v = sqlite3_column_value(st, col);
        toOne[i] = sqlite3_value_type(v) == SQLITE_NULL ? 0 : sqlite3_value_int64(v);
        ++col;
    }
    sqlite3_mutex_leave(lock);
    return true;
}

// Keeps the to-one keys of all rows in one shared array instead of a list per row. The stride is
// settled when the first row arrives, so one Rows must hold rows of a single entity.
void PersistentStore::appendRow(sqlite3_stmt* st, const EntityDescription& entity, Rows* out) const {
    if (out->rows.empty())
        out->toOneStride = std::any_of(entity.relationships().begin(), entity.relationships().end(),
                                       [](const auto& r) { return !r->isToMany(); })
                               ? entity.relationships().size()
                               : 0;
    // With 4 relationships the third row grows the array from 8 to 12 entries, and its keys begin
    // at entry 8. The pointer is taken after the resize, which may have moved the array.
    out->toOnes.resize(out->toOnes.size() + out->toOneStride); // to-manys stay 0
    readRow(st, entity, &out->rows.emplace_back(),
            out->toOneStride ? out->toOnes.data() + out->toOnes.size() - out->toOneStride : nullptr);
}

// Streams chosen attributes of all rows in key order, without building records. The vector passed
// to `each` is reused for the next row, so the callback must copy what it wants to keep. It must
// not start the same query again, since both would step one cached statement.
bool PersistentStore::forEachRow(const EntityDescription& entity, const QVector<int>& attributes,
                                 const std::function<void(qint64, const QVector<QVariant>&)>& each, StoreError* error) {
    QString cols = QStringLiteral("pk");
    QVector<const AttributeDescription*> read;
    for (int i : attributes) {
        if (i < 0 || size_t(i) >= entity.attributes().size() || entity.attributes()[size_t(i)]->isTransient()) {
            read.append(nullptr); // reads as nil
            continue;
        }
        read.append(entity.attributes()[size_t(i)].get());
        cols += QStringLiteral(", ") + columnName(*read.last());
    }
    sqlite3_stmt* st = statement(QStringLiteral("SELECT %1 FROM %2 ORDER BY pk").arg(cols, tableName(entity)), error);
    if (!st)
        return false;
    StatementReset reset{st};
    QVector<QVariant> values(read.size());
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // `col` moves only for attributes that were selected. For attributes {2, 99} of an entity
        // with ten, the query has one value column, the second value is nil, and the two stay in
        // step.
        for (qsizetype i = 0, col = 1; i < read.size(); ++i)
            values[i] = read[i] ? columnValue(st, int(col++), *read[i]) : QVariant();
        each(sqlite3_column_int64(st, 0), values);
    }
    if (rc != SQLITE_DONE) {
        setError(error, sqliteError(rc, QStringLiteral("Could not read the %1 rows.").arg(entity.name())));
        return false;
    }
    return true;
}

// A missing row is an error here with its own message, so nullopt covers both a failed read and a
// record that is gone.
std::optional<PersistentStore::Row> PersistentStore::fetchRow(const EntityDescription& entity, qint64 pk,
                                                              StoreError* error) {
    sqlite3_stmt* st = statement(
        QStringLiteral("SELECT %1 FROM %2 AS t WHERE t.pk = ?").arg(selectColumns(entity), tableName(entity)), error);
    if (!st)
        return std::nullopt;
    StatementReset reset{st};
    sqlite3_bind_int64(st, 1, pk);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            setError(error, sqliteError(rc, QStringLiteral("Could not read a %1 row.").arg(entity.name())));
        else
            setError(error, StoreError::make(StoreFetchError, QStringLiteral("The record no longer exists.")));
        return std::nullopt;
    }
    Row row;
    readRow(st, entity, &row);
    return row;
}

// Appends matching rows to `out`. On failure or cancellation the rows read so far stay there, so a
// false result means that `out` is not complete. `filter.binds` must be in the order of the
// question marks in `filter.where`.
bool PersistentStore::fetchRows(const EntityDescription& entity, const SqlFilter& filter, const QString& orderBy,
                                int limit, Rows* out, StoreError* error) {
    QString sql = QStringLiteral("SELECT %1 FROM %2 AS t").arg(selectColumns(entity), tableName(entity));
    if (!filter.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + filter.where;
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    // The limit goes into the text, and zero or less means none. It counts rows that pass
    // `filter`; when the filter is not complete, some of those may still fail the whole predicate.
    if (limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(limit);
    sqlite3_stmt* st = statement(sql, error);
    if (!st)
        return false;
    StatementReset reset{st};
    for (qsizetype i = 0; i < filter.binds.size(); ++i)
        bindVariant(st, int(i + 1), filter.binds[i]);
    int rc;
    bool cancelled = false;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        appendRow(st, entity, out);
        // Leaving the loop here keeps `rc` at SQLITE_ROW, so the test below treats a cancelled
        // fetch as a failed one.
        if (out->rows.size() % kRowsBetweenCancelChecks == 0 && (cancelled = CancellationScope::cancelled()))
            break;
    }
    if (rc != SQLITE_DONE) {
        QVariantMap info;
        // A cancelled fetch reports SQLITE_INTERRUPT, by which the caller can tell it from a real
        // read error.
        info.insert(StoreSQLiteErrorCodeKey, cancelled ? SQLITE_INTERRUPT : rc);
        setError(error, StoreError::make(StoreFetchError, QStringLiteral("The fetch failed."), info));
        return false;
    }
    return true;
}

// Rows come back in no promised order, and a key without a row is left out without an error. A key
// given twice yields one row within a chunk of keys but two when the repeats fall in different
// chunks.
bool PersistentStore::fetchRowsWithKeys(const EntityDescription& entity, const QList<qint64>& pks, Rows* out,
                                        StoreError* error) {
    const QString sql = QStringLiteral("SELECT %1 FROM %2 AS t WHERE t.pk IN (%3)")
                            .arg(selectColumns(entity), tableName(entity), keyPlaceholders());
    return stepOverKeys(
        sql, pks, [&](sqlite3_stmt* st) { appendRow(st, entity, out); },
        QStringLiteral("Could not read the %1 rows.").arg(entity.name()), error);
}

// Counts what passes the filter in SQL, which is the number for the predicate only if translate()
// marked the filter complete.
std::optional<qint64> PersistentStore::countRows(const EntityDescription& entity, const SqlFilter& filter,
                                                 StoreError* error) {
    QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 AS t").arg(tableName(entity));
    if (!filter.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + filter.where;
    sqlite3_stmt* st = statement(sql, error);
    if (!st)
        return std::nullopt;
    StatementReset reset{st};
    for (qsizetype i = 0; i < filter.binds.size(); ++i)
        bindVariant(st, int(i + 1), filter.binds[i]);
    if (sqlite3_step(st) != SQLITE_ROW) {
        setError(error, StoreError::make(StoreFetchError, QStringLiteral("The count failed.")));
        return std::nullopt;
    }
    return sqlite3_column_int64(st, 0);
}

// With a join table the members come in their stored order, and the JOIN leaves out those whose
// row no longer exists. Otherwise they are the destination rows whose inverse to-one names the
// source, in key order.
std::optional<QList<qint64>> PersistentStore::fetchToMany(const RelationshipDescription& r, qint64 sourcePk,
                                                          StoreError* error) {
    const EntityDescription& dest = *r.destinationEntity();
    const QString sql =
        r.usesJoinTable()
            ? QStringLiteral("SELECT j.dst FROM %1 AS j JOIN %2 AS d ON d.pk = j.dst WHERE j.src = ? ORDER BY j.ord")
                  .arg(joinTableName(r), tableName(dest))
            : QStringLiteral("SELECT pk FROM %1 WHERE %2 = ? ORDER BY pk")
                  .arg(tableName(dest), columnName(*r.inverseRelationship()));
    sqlite3_stmt* st = statement(sql, error);
    if (!st)
        return std::nullopt;
    StatementReset reset{st};
    sqlite3_bind_int64(st, 1, sourcePk);
    QList<qint64> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out.append(sqlite3_column_int64(st, 0));
    if (rc != SQLITE_DONE) {
        setError(error, sqliteError(rc, QStringLiteral("Could not read %1.").arg(r.name())));
        return std::nullopt;
    }
    return out;
}

// Answers many sources at once, only for to-manys held in the inverse column. For any other it
// returns false without setting an error, so the caller must use another way. A source without
// members gets no entry in `out`. Source keys should not repeat: a repeat in a later chunk would
// append the same members again.
bool PersistentStore::fetchToManyOfSources(const RelationshipDescription& r, const QList<qint64>& sourcePks,
                                           QHash<qint64, QList<qint64>>* out, StoreError* error) {
    const RelationshipDescription* inverse = r.inverseRelationship();
    if (r.usesJoinTable() || !inverse || !r.destinationEntity())
        return false;
    const QString column = columnName(*inverse);
    const QString sql = QStringLiteral("SELECT pk, %1 FROM %2 WHERE %1 IN (%3) ORDER BY pk")
                            .arg(column, tableName(*r.destinationEntity()), keyPlaceholders());
    return stepOverKeys(
        sql, sourcePks,
        [out](sqlite3_stmt* st) { (*out)[sqlite3_column_int64(st, 1)].append(sqlite3_column_int64(st, 0)); },
        QStringLiteral("Could not read %1.").arg(r.name()), error);
}

namespace {
// The number of keys bound per run of a key query. It stays below SQLite's default limit on
// parameters.
constexpr qsizetype kKeysPerStatement = 500;
} // namespace

// The list is the same for every call, so all key queries of one shape share a single cached
// statement whatever the number of keys.
const QString& PersistentStore::keyPlaceholders() {
    static const QString marks = [] {
        QStringList list;
        for (qsizetype i = 0; i < kKeysPerStatement; ++i)
            list.append(QStringLiteral("?"));
        return list.join(QLatin1Char(','));
    }();
    return marks;
}

// Runs `sql` once per chunk and passes each row to the callback. 1200 keys take three runs: 500,
// 500, and 200 followed by the last key 300 times more, which adds no rows because IN matches a
// row once. An empty list runs nothing and succeeds. Rows already delivered are not taken back
// when a later chunk fails.
bool PersistentStore::stepOverKeys(const QString& sql, const QList<qint64>& keys,
                                   const std::function<void(sqlite3_stmt*)>& row, const QString& failure,
                                   StoreError* error) {
    for (qsizetype start = 0; start < keys.size(); start += kKeysPerStatement) {
        sqlite3_stmt* st = statement(sql, error);
        if (!st)
            return false;
        StatementReset reset{st};
        // A short last chunk repeats its last key, so every chunk uses the same prepared statement.
        for (qsizetype i = 0; i < kKeysPerStatement; ++i)
            sqlite3_bind_int64(st, int(i) + 1, keys.at(std::min(start + i, keys.size() - 1)));
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            row(st);
        if (rc != SQLITE_DONE) {
            setError(error, sqliteError(rc, failure));
            return false;
        }
    }
    return true;
}

// Counts without loading the keys. The conditions mirror those of fetchToMany(), so that the
// number agrees with the length of that list.
std::optional<qint64> PersistentStore::countToMany(const RelationshipDescription& r, qint64 sourcePk,
                                                   StoreError* error) {
    const EntityDescription& dest = *r.destinationEntity();
    const QString sql =
        r.usesJoinTable() ? QStringLiteral("SELECT count(*) FROM %1 AS j JOIN %2 AS d ON d.pk = j.dst WHERE j.src = ?")
                                .arg(joinTableName(r), tableName(dest))
                          : QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?")
                                .arg(tableName(dest), columnName(*r.inverseRelationship()));
    sqlite3_stmt* st = statement(sql, error);
    if (!st)
        return std::nullopt;
    StatementReset reset{st};
    sqlite3_bind_int64(st, 1, sourcePk);
    if (const int rc = sqlite3_step(st); rc != SQLITE_ROW) {
        setError(error, sqliteError(rc, QStringLiteral("Could not count %1.").arg(r.name())));
        return std::nullopt;
    }
    return sqlite3_column_int64(st, 0);
}

// Handles both kinds of to-many. GROUP BY yields no row for a source without members, so a key
// absent from `out` means zero. False without an error set means that the relationship has no
// inverse or destination to count by.
bool PersistentStore::countToManyOfSources(const RelationshipDescription& r, const QList<qint64>& sourcePks,
                                           QHash<qint64, qint64>* out, StoreError* error) {
    const RelationshipDescription* inverse = r.inverseRelationship();
    if (!r.destinationEntity() || (!r.usesJoinTable() && !inverse))
        return false;
    const QString& keys = keyPlaceholders();
    const QString sql =
        r.usesJoinTable()
            ? QStringLiteral("SELECT j.src, count(*) FROM %1 AS j JOIN %2 AS d ON d.pk = j.dst WHERE j.src IN (%3) "
                             "GROUP BY j.src")
                  .arg(joinTableName(r), tableName(*r.destinationEntity()), keys)
            : QStringLiteral("SELECT %1, count(*) FROM %2 WHERE %1 IN (%3) GROUP BY %1")
                  .arg(columnName(*inverse), tableName(*r.destinationEntity()), keys);
    return stepOverKeys(
        sql, sourcePks,
        [out](sqlite3_stmt* st) { out->insert(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1)); },
        QStringLiteral("Could not count %1.").arg(r.name()), error);
}

bool PersistentStore::countToManyOfAllSources(const RelationshipDescription& r, QHash<qint64, qint64>* out,
                                              StoreError* error) {
    QString sql;
    if (r.usesJoinTable()) {
        sql = QStringLiteral("SELECT src, COUNT(*) FROM %1 GROUP BY src").arg(joinTableName(r));
    } else {
        const RelationshipDescription* inverse = r.inverseRelationship();
        if (!inverse || !r.destinationEntity())
            return false;
        // Rows whose to-one is unset would otherwise form a group of their own, read back as
        // source 0.
        sql = QStringLiteral("SELECT %1, COUNT(*) FROM %2 WHERE %1 IS NOT NULL GROUP BY %1")
                  .arg(columnName(*inverse), tableName(*r.destinationEntity()));
    }
    sqlite3_stmt* st = statement(sql, error);
    if (!st)
        return false;
    StatementReset reset{st};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out->insert(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
    if (rc != SQLITE_DONE) {
        setError(error, sqliteError(rc, QStringLiteral("Could not count %1.").arg(r.name())));
        return false;
    }
    return true;
}

// ----- predicate translation

namespace {

using Op = Predicate::Operator;

// Decides whether a constant can be compared in SQL with the values this attribute's column holds.
// Nil fits, as the callers treat it apart. A false result does not make the predicate wrong; it
// only leaves the comparison to the evaluator.
bool fitsAttribute(const AttributeDescription& a, const QVariant& v) {
    if (isNilOrNull(v))
        return true;
    const int id = v.metaType().id();
    switch (a.attributeType()) {
    case AttributeType::String:
        return id == QMetaType::QString;
    case AttributeType::Date:
        return id == QMetaType::QDateTime;
    case AttributeType::Binary:
        return id == QMetaType::QByteArray;
    case AttributeType::Undefined:
        return false;
    default: {
        bool ok = false;
        a.coerce(v, &ok);
        // A string is turned down for a numeric column even if it converts, because SQLite ranks
        // any text above any number and 5 would not equal "5".
        return ok && id != QMetaType::QString;
    }
    }
}

// Gives the operator that keeps the meaning once the two sides change places: 5 < x becomes x > 5.
// Operators such as IN or CONTAINS have no mirror, and *ok is then false.
Op mirrored(Op op, bool* ok) {
    *ok = true;
    switch (op) {
    case Op::Equal:
    case Op::NotEqual:
        return op;
    case Op::Less:
        return Op::Greater;
    case Op::LessOrEqual:
        return Op::GreaterOrEqual;
    case Op::Greater:
        return Op::Less;
    case Op::GreaterOrEqual:
        return Op::LessOrEqual;
    default:
        *ok = false;
        return op;
    }
}

// Turns a predicate tree into an SQL condition over the alias t. Each method returns nullopt for
// what SQL cannot say in the same way as the evaluator. By then `binds` may already hold values of
// the abandoned part, so after a failure the whole object has to be thrown away.
struct Translator {
    QVariantList binds;
    // Numbers the aliases s1, s2 and so on, so that nested subqueries on the same table do not
    // capture each other's columns.
    int aliasCounter = 0;

    // Values are matched to question marks by position alone, so calls must happen in the order in
    // which the marks appear in the final text.
    QString bind(const QVariant& v) {
        binds.append(v);
        return QStringLiteral("?");
    }

    // Primary key of a record constant of `entity` (0: not a saved record of it).
    static qint64 recordKey(const QVariant& v, const EntityDescription& entity) {
        // Stays invalid when the value is neither an ID nor a record, and 0 is returned. A
        // temporary ID gives 0 too, as its record has no row to compare with.
        ManagedObjectID id;
        if (v.metaType() == QMetaType::fromType<ManagedObjectID>())
            id = v.value<ManagedObjectID>();
        else if (auto mo = std::dynamic_pointer_cast<ManagedObject>(v.value<ObjectPtr>()))
            id = mo->objectID();
        if (!id.isValid() || id.isTemporaryID() || id.entityName() != entity.name())
            return 0;
        return id.primaryKey();
    }

    // Builds the condition for one column. The IS NOT NULL guards make a nil column give 0 and not
    // NULL. That matters under NOT: for a nil year, NOT (year IN (1990)) must become 1, while NOT
    // NULL would stay NULL and drop the row.
    std::optional<QString> attributeComparison(const QString& col, const AttributeDescription& a, Op op,
                                               const QVariant& value, int options) {
        if (op == Op::In || op == Op::Between) {
            if (value.metaType().id() != QMetaType::QVariantList ||
                (options && a.attributeType() == AttributeType::String))
                return std::nullopt;
            const QVariantList list = value.toList();
            if (op == Op::Between && list.size() != 2)
                return std::nullopt;
            QStringList marks;
            for (const QVariant& e : list) {
                // A NULL inside IN or BETWEEN would make the result NULL for some rows, so a list
                // with a nil goes to the evaluator as a whole.
                if (isNilOrNull(e) || !fitsAttribute(a, e))
                    return std::nullopt;
                marks.append(bind(e));
            }
            if (op == Op::Between)
                return QStringLiteral("(%1 IS NOT NULL AND %1 BETWEEN ? AND ?)").arg(col);
            // Nothing is a member of an empty list, so the condition is plainly false.
            if (marks.isEmpty())
                return QStringLiteral("0");
            return QStringLiteral("(%1 IS NOT NULL AND %1 IN (%2))").arg(col, marks.join(QStringLiteral(", ")));
        }
        if (!fitsAttribute(a, value))
            return std::nullopt;
        const bool isString = a.attributeType() == AttributeType::String;
        const bool nil = isNilOrNull(value);
        // Bytes are only tested for equality in SQL; other single-value operators on them are left
        // to the evaluator.
        if (a.attributeType() == AttributeType::Binary && op != Op::Equal && op != Op::NotEqual)
            return std::nullopt;
        switch (op) {
        case Op::Equal:
            if (nil)
                return QStringLiteral("%1 IS NULL").arg(col);
            if (isString && options)
                break;
            // IS in place of = gives 0 for a nil column where = would give NULL. IS NOT below
            // likewise gives 1 for a nil column.
            return QStringLiteral("%1 IS %2").arg(col, bind(value));
        case Op::NotEqual:
            if (nil)
                return QStringLiteral("%1 IS NOT NULL").arg(col);
            if (isString && options)
                break;
            return QStringLiteral("%1 IS NOT %2").arg(col, bind(value));
        case Op::Less:
        case Op::LessOrEqual:
        case Op::Greater:
        case Op::GreaterOrEqual: {
            if (nil)
                return QStringLiteral("0");
            if (isString)
                break; // text order goes through the evaluator's comparison
            // Indexed by the operator's number, so Less to GreaterOrEqual must stay 2 to 5 in the
            // enum. The first two entries only fill the places of the equality operators handled
            // above.
            static const char* ops[] = {"", "", "<", "<=", ">", ">="};
            return QStringLiteral("(%1 IS NOT NULL AND %1 %2 %3)").arg(col, QLatin1String(ops[int(op)]), bind(value));
        }
        case Op::Contains:
        case Op::BeginsWith:
        case Op::EndsWith:
        case Op::Like:
        case Op::Matches:
            if (!isString)
                return std::nullopt;
            if (nil)
                return QStringLiteral("0");
            break;
        default:
            return std::nullopt;
        }
        // Reached for text only: equality with options, ordering, and the matching operators. The
        // function runs once per row tested and cannot use an index, which is why plain equality
        // is handled before it.
        return QStringLiteral("vl_cmp(%1, %2, %3, %4)").arg(int(op)).arg(options).arg(col, bind(value));
    }

    // `any`: an ANY modifier applies at this step; `anyGiven`: the comparison carried one at all.
    std::optional<QString> path(const EntityDescription& entity, const QString& alias, const QStringList& parts, Op op,
                                const QVariant& value, int options, bool any, bool anyGiven = false) {
        // Takes one step of the key path and calls itself for the rest, giving each step its own
        // subquery alias. The last step compares an attribute or a record; an earlier one must be
        // a relationship.
        const QString& first = parts.front();
        if (parts.size() == 1) {
            if (any)
                return std::nullopt;
            if (const AttributeDescription* a = entity.attribute(first)) {
                // A transient attribute has no column, so only the evaluator can read it.
                if (a->isTransient())
                    return std::nullopt;
                return attributeComparison(alias + QLatin1Char('.') + PersistentStore::columnName(*a), *a, op, value,
                                           options);
            }
            const RelationshipDescription* r = entity.relationship(first);
            if (!r)
                return std::nullopt;
            if (r->isToMany()) {
                // "members CONTAINS record" or "ANY members == record"
                if (!((op == Op::Contains && !any) || (op == Op::Equal && any)))
                    return std::nullopt;
                const qint64 pk = recordKey(value, *r->destinationEntity());
                // Without a key for the record there is nothing to look up, and the evaluator
                // compares the objects themselves.
                if (!pk)
                    return std::nullopt;
                ++aliasCounter;
                const QString inner = QStringLiteral("s%1").arg(aliasCounter);
                return QStringLiteral("EXISTS (SELECT 1 FROM %1 AND %2.pk = %3)")
                    .arg(membersOf(*r, alias, inner), inner, bind(pk));
            }
            if (any)
                return std::nullopt;
            return recordComparison(alias + QLatin1Char('.') + PersistentStore::columnName(*r), *r->destinationEntity(),
                                    op, value);
        }
        const RelationshipDescription* r = entity.relationship(first);
        if (!r)
            return std::nullopt;
        const EntityDescription& dest = *r->destinationEntity();
        const QStringList rest = parts.mid(1);
        if (!r->isToMany()) {
            // A missing related record reads as nil all along the path: only comparisons nil fails may go to SQL.
            if (any || Predicate::compareValues(QVariant(), op, value, options))
                return std::nullopt;
            const QString inner = QStringLiteral("s%1").arg(++aliasCounter);
            auto cond = path(dest, inner, rest, op, value, options, false);
            if (!cond)
                return std::nullopt;
            // For album.title == "X" this gives (t."r_album" IS NOT NULL AND t."r_album" IN
            // (SELECT s1.pk FROM "e_Album" AS s1 WHERE s1."a_title" IS ?)). The subquery does not
            // refer to the outer row, so SQLite need not run it again for each one.
            return QStringLiteral("(%1.%2 IS NOT NULL AND %1.%2 IN (SELECT %3.pk FROM %4 AS %3 WHERE %5))")
                .arg(alias, PersistentStore::columnName(*r), inner, PersistentStore::tableName(dest), *cond);
        }
        anyGiven = anyGiven || any;
        ++aliasCounter;
        const QString inner = QStringLiteral("s%1").arg(aliasCounter);
        const QString members = membersOf(*r, alias, inner);
        // Only the six plain comparisons with a number are translated for the member count.
        if (rest.size() == 1 && rest.front() == QLatin1String("@count")) {
            if (anyGiven || value.metaType().id() == QMetaType::QString || isNilOrNull(value) || op == Op::In ||
                op == Op::Between || int(op) > int(Op::GreaterOrEqual))
                return std::nullopt;
            bool numeric = false;
            // The conversion is just a test for a number; the original value is what gets bound,
            // so a 2.5 is not rounded.
            value.toLongLong(&numeric);
            if (!numeric)
                return std::nullopt;
            // Relies on the same operator numbers as the table in attributeComparison(), here with
            // Equal as 0 and NotEqual as 1.
            static const char* ops[] = {"=", "!=", "<", "<=", ">", ">="};
            return QStringLiteral("((SELECT COUNT(*) FROM %1) %2 %3)")
                .arg(members, QLatin1String(ops[int(op)]), bind(value));
        }
        // A to-many path matches when any member matches; IN, CONTAINS and BETWEEN need an explicit ANY.
        if ((op == Op::In || op == Op::Contains || op == Op::Between) && !anyGiven)
            return std::nullopt;
        // ANY covers only this step. A further to-many along the path starts without it and, for
        // IN, CONTAINS or BETWEEN, is left to the evaluator.
        auto cond = path(dest, inner, rest, op, value, options, false);
        if (!cond)
            return std::nullopt;
        return QStringLiteral("EXISTS (SELECT 1 FROM %1 AND %2)").arg(members, *cond);
    }

    // Returns the part after FROM, tied to the outer row through `alias`.pk. It ends inside a
    // WHERE clause, so callers add further conditions with AND and no second WHERE. The join
    // table's alias is derived from `inner`, which makes it as unique as that one.
    static QString membersOf(const RelationshipDescription& r, const QString& alias, const QString& inner) {
        const EntityDescription& dest = *r.destinationEntity();
        if (r.usesJoinTable())
            return QStringLiteral("%1 AS j_%2 JOIN %3 AS %2 ON %2.pk = j_%2.dst WHERE j_%2.src = %4.pk")
                .arg(PersistentStore::joinTableName(r), inner, PersistentStore::tableName(dest), alias);
        return QStringLiteral("%1 AS %2 WHERE %2.%3 = %4.pk")
            .arg(PersistentStore::tableName(dest), inner, PersistentStore::columnName(*r.inverseRelationship()), alias);
    }

    // Compares a key column, either a to-one or the row's own pk, with saved records. IS and IS
    // NOT keep an unset to-one from giving NULL. Only equality and IN make sense for records;
    // other operators return nullopt.
    std::optional<QString> recordComparison(const QString& col, const EntityDescription& dest, Op op,
                                            const QVariant& value) {
        if (op == Op::In) {
            if (value.metaType().id() != QMetaType::QVariantList)
                return std::nullopt;
            QStringList marks;
            for (const QVariant& e : value.toList()) {
                const qint64 pk = recordKey(e, dest);
                // One unsaved or foreign record in the list gives up the whole IN; it is not
                // silently skipped.
                if (!pk)
                    return std::nullopt;
                marks.append(bind(pk));
            }
            if (marks.isEmpty())
                return QStringLiteral("0");
            return QStringLiteral("(%1 IS NOT NULL AND %1 IN (%2))").arg(col, marks.join(QStringLiteral(", ")));
        }
        if (op != Op::Equal && op != Op::NotEqual)
            return std::nullopt;
        if (isNilOrNull(value))
            return QStringLiteral("%1 %2 NULL")
                .arg(col, op == Op::Equal ? QStringLiteral("IS") : QStringLiteral("IS NOT"));
        const qint64 pk = recordKey(value, dest);
        if (!pk)
            return std::nullopt;
        return QStringLiteral("%1 %2 %3")
            .arg(col, op == Op::Equal ? QStringLiteral("IS") : QStringLiteral("IS NOT"), bind(pk));
    }

    // Brings a comparison into the form "path or SELF, operator, constant" before translating it.
    // Two constants, two paths, and modifiers other than Direct and Any are left to the evaluator.
    std::optional<QString> comparison(const EntityDescription& entity, const PredicateNode& n) {
        using K = PredicateExpression::Kind;
        PredicateExpression lhs = n.lhs, rhs = n.rhs;
        Op op = n.op;
        // Works on copies, so the predicate tree keeps its order. 2000 < year is handled as year >
        // 2000.
        if (lhs.kind == K::Constant && (rhs.kind == K::KeyPath || rhs.kind == K::Self)) {
            bool ok = false;
            op = mirrored(op, &ok);
            if (!ok || n.modifier != Predicate::Modifier::Direct)
                return std::nullopt;
            std::swap(lhs, rhs);
        }
        // A list written out in the predicate, as in IN {1, 2}, becomes one list constant,
        // provided that every element is itself a constant.
        if (rhs.kind == K::Aggregate) {
            QVariantList list;
            for (const PredicateExpression& e : rhs.elements) {
                if (e.kind != K::Constant)
                    return std::nullopt;
                list.append(e.value);
            }
            rhs.kind = K::Constant;
            rhs.value = list;
        }
        if (rhs.kind != K::Constant)
            return std::nullopt;
        if (n.modifier != Predicate::Modifier::Direct && n.modifier != Predicate::Modifier::Any)
            return std::nullopt;
        // SELF is the row being tested, so it is compared by its primary key. ANY has no meaning
        // for a single row.
        if (lhs.kind == K::Self)
            return n.modifier == Predicate::Modifier::Direct
                       ? recordComparison(QStringLiteral("t.pk"), entity, op, rhs.value)
                       : std::nullopt;
        if (lhs.kind != K::KeyPath)
            return std::nullopt;
        return path(entity, QStringLiteral("t"), lhs.name.split(QLatin1Char('.')), op, rhs.value, n.options,
                    n.modifier == Predicate::Modifier::Any);
    }

    // Translates a subtree completely or not at all; one child that fails makes its parents fail
    // too. Partial use is left to translate(), and only at the top of the tree.
    std::optional<QString> node(const EntityDescription& entity, const PredicateNode& n) {
        switch (n.kind) {
        case PredicateNode::Kind::True:
            return QStringLiteral("1");
        case PredicateNode::Kind::False:
            return QStringLiteral("0");
        case PredicateNode::Kind::Not: {
            auto c = node(entity, *n.children.front());
            if (!c)
                return std::nullopt;
            return QStringLiteral("NOT (%1)").arg(*c);
        }
        case PredicateNode::Kind::And:
        case PredicateNode::Kind::Or: {
            QStringList parts;
            for (const auto& c : n.children) {
                auto t = node(entity, *c);
                if (!t)
                    return std::nullopt;
                // The brackets keep an OR inside an AND, and the reverse, grouped as in the tree.
                parts.append(QLatin1Char('(') + *t + QLatin1Char(')'));
            }
            return parts.join(n.kind == PredicateNode::Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
        }
        case PredicateNode::Kind::Comparison:
            return comparison(entity, n);
        }
        return std::nullopt;
    }
};

} // namespace

// An empty `where` means no restriction. When `complete` is false the SQL lets through every row
// that satisfies the predicate, and possibly others, so the caller has to test the rows again with
// the predicate itself.
PersistentStore::SqlFilter PersistentStore::translate(const EntityDescription& entity,
                                                      const Predicate& predicate) const {
    SqlFilter filter;
    Translator t;
    const PredicateNode& root = predicate.root();
    if (root.kind == PredicateNode::Kind::True)
        return filter;
    if (auto sql = t.node(entity, root)) {
        filter.where = *sql;
        filter.binds = t.binds;
        return filter;
    }
    filter.complete = false;
    // Leaving a part out of an AND can only let more rows through: from A AND B with B
    // untranslatable, (A) still finds every match. For OR or NOT the same would lose rows, so
    // there the filter stays empty.
    if (root.kind == PredicateNode::Kind::And) { // narrow in SQL by the parts that translate
        QStringList parts;
        for (const auto& c : root.children) {
            // A new translator per part, so that the values bound by a part that fails are dropped
            // with it and do not shift the others.
            Translator part;
            part.aliasCounter = t.aliasCounter + 100;
            if (auto sql = part.node(entity, *c)) {
                parts.append(QLatin1Char('(') + *sql + QLatin1Char(')'));
                filter.binds += part.binds;
                t.aliasCounter = part.aliasCounter;
            }
        }
        filter.where = parts.join(QStringLiteral(" AND "));
    }
    return filter;
}

// Builds the ORDER BY text for fetchRows(). If a key is not a stored attribute of the entity
// itself, *ok is false and the text is empty, and the caller has to sort in memory.
QString PersistentStore::orderBy(const EntityDescription& entity, const QList<SortDescriptor>& sorts, bool* ok) const {
    QStringList parts;
    *ok = true;
    for (const SortDescriptor& s : sorts) {
        const AttributeDescription* a = entity.attribute(s.key());
        if (!a || a->isTransient()) {
            *ok = false;
            return {};
        }
        QString term = QStringLiteral("t.") + columnName(*a);
        // Text needs the collation that matches the descriptor; other types use SQLite's own order
        // of their stored numbers or bytes. A localized standard sort on title, descending, gives
        // t."a_title" COLLATE vl_localized_standard DESC, t.pk ASC.
        if (a->attributeType() == AttributeType::String) {
            switch (s.comparison()) {
            case SortDescriptor::Comparison::Compare:
                term += QStringLiteral(" COLLATE vl_binary");
                break;
            case SortDescriptor::Comparison::CaseInsensitiveCompare:
                term += QStringLiteral(" COLLATE vl_nocase");
                break;
            case SortDescriptor::Comparison::LocalizedCompare:
                term += QStringLiteral(" COLLATE vl_localized");
                break;
            case SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare:
                term += QStringLiteral(" COLLATE vl_localized_nocase");
                break;
            case SortDescriptor::Comparison::LocalizedStandardCompare:
                term += QStringLiteral(" COLLATE vl_localized_standard");
                break;
            }
        }
        term += s.ascending() ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
        parts.append(term);
    }
    // The key settles ties, so equal rows come in the same order on each fetch and a LIMIT cuts at
    // a definite place. With no descriptors the rows are simply in key order.
    parts.append(QStringLiteral("t.pk ASC"));
    return parts.join(QStringLiteral(", "));
}

} // namespace platform

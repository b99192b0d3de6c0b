#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SortDescriptor.h"
#include "platform/objectstore/StoreError.h"

#include <QHash>
#include <QStringEncoder>
#include <QVector>
#include <functional>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace platform {

class StoreSyncer;

// Options of a store (keys of the options map given to the coordinator).
inline const QString SQLitePragmasOption = QStringLiteral("SQLitePragmas");      // map, e.g. {journal_mode: "DELETE"}
inline const QString ReadOnlyPersistentStoreOption = QStringLiteral("ReadOnly"); // bool
inline const QString IgnorePersistentStoreVersioningOption = QStringLiteral("IgnoreVersioning"); // bool
// bool: commits are written to a write-ahead log without waiting for the disk, and a thread of the store's own
// makes them durable (StoreSyncer); the journal and synchronous pragmas are then the store's.
inline const QString BackgroundSyncPersistentStoreOption = QStringLiteral("BackgroundSync");

// One SQLite file holding the records of one model: a table per entity ("e_<Entity>": pk, z_opt, a column per
// stored attribute "a_<name>" and per to-one "r_<name>"), a join table per to-many that needs one
// ("j_<Entity>_<relationship>": src, dst, ord) and the metadata ("z_metadata"). Names come only from the model;
// every value is a bound parameter. The context drives it; the coordinator owns it.
class PersistentStore {
public:
    struct Row {
        qint64 pk = 0;
        qint64 opt = 0;
        RecordValues attributes; // by attribute index; transient ones stay nil
        QVector<qint64> toOne;   // by relationship index; 0 for none and for to-many
    };
    // Rows read together, their to-one keys in one array beside them (a list in each row would be a heap block
    // per row): row i's key of relationship r is toOneOf(i)[r], 0 for none and for a to-many. An entity without
    // to-ones has no keys (toOneOf is null). The rows' own toOne lists stay empty.
    struct Rows {
        std::vector<Row> rows;
        std::vector<qint64> toOnes;
        size_t toOneStride = 0;
        const qint64* toOneOf(size_t i) const { return toOneStride ? toOnes.data() + i * toOneStride : nullptr; }
    };
    struct SqlFilter {
        QString where; // empty: no filter
        QVariantList binds;
        bool complete = true; // the SQL alone decides; otherwise the predicate is evaluated on the rows too
    };

    static std::unique_ptr<PersistentStore> open(const QString& path, std::shared_ptr<ManagedObjectModel> model,
                                                 const QVariantMap& options, StoreError* error);
    // Metadata of the store file without opening it for writing; never creates or changes the file.
    static std::optional<QVariantMap> metadataForStore(const QString& path, StoreError* error);
    ~PersistentStore();

    QString type() const { return QStringLiteral("SQLite"); }
    const QString& identifier() const { return m_identifier; }
    const QString& path() const { return m_path; }
    const QVariantMap& options() const { return m_options; }
    const QVariantMap& metadata() const { return m_metadata; }
    // Written with the next save.
    void setMetadata(const QVariantMap& metadata);
    bool metadataChanged() const { return m_metadataDirty; }
    bool isReadOnly() const { return m_readOnly; }
    // The thread that makes commits durable, with BackgroundSyncPersistentStoreOption; null otherwise.
    StoreSyncer* syncer() const { return m_syncer.get(); }
    const std::shared_ptr<ManagedObjectModel>& model() const { return m_model; }

    qint64 allocatePrimaryKey(const EntityDescription& entity);
    // The identifier of row `pk` of `entity` here, without finding the names of either (a fetch makes one per row).
    ManagedObjectID objectID(const EntityDescription& entity, qint64 pk) const {
        const auto found = m_objectIDs.constFind(&entity);
        return found != m_objectIDs.cend() ? found->withPrimaryKey(pk) : ManagedObjectID(entity.name(), pk, m_identifier);
    }

    bool begin(StoreError* error);
    bool commit(StoreError* error);
    void rollback();

    bool insertRow(const EntityDescription& entity, const Row& row, StoreError* error);
    // Writes the listed attributes and to-ones and bumps z_opt. With expectedOpt >= 0 only a row still at that
    // version is written. Returns the number of rows written (0 or 1), or -1 on an error.
    int updateRow(const EntityDescription& entity, const Row& row, const QVector<int>& attributes,
                  const QVector<int>& toOnes, qint64 expectedOpt, StoreError* error);
    bool deleteRow(const EntityDescription& entity, qint64 pk, StoreError* error);
    // Writes every member of a join-table to-many again. `newSource`: the source is a row this transaction
    // inserted with a key from allocatePrimaryKey, which no join row names yet (nothing to clear first).
    bool writeToMany(const RelationshipDescription& relationship, qint64 sourcePk, const QList<qint64>& members,
                     StoreError* error, bool newSource = false);
    // Writes only the end of a join-table to-many that the caller believes holds `stored` members and whose first
    // `kept` members stay as they are: the `added` ones after them, or the cut of every member from `kept` on.
    // Done only while the rows of the source are still the ones believed (as many, ord 0 to stored - 1): false
    // when they are not (nothing written: write every member instead), nullopt on an error. Call it only when this
    // transaction's update of the source row was written at the version the caller read (no writer came between).
    std::optional<bool> writeToManyEnd(const RelationshipDescription& relationship, qint64 sourcePk, qsizetype stored,
                                       qsizetype kept, const QList<qint64>& added, StoreError* error);
    bool writeMetadata(StoreError* error);

    std::optional<Row> fetchRow(const EntityDescription& entity, qint64 pk, StoreError* error);
    bool fetchRows(const EntityDescription& entity, const SqlFilter& filter, const QString& orderBy, int limit,
                   Rows* out, StoreError* error);
    // The rows of the listed keys that exist, a chunk of bound keys per statement, in no particular order.
    bool fetchRowsWithKeys(const EntityDescription& entity, const QList<qint64>& pks, Rows* out, StoreError* error);
    // The primary key and the listed attributes (by index; a transient or unknown one reads as nil) of every row of
    // the entity, in key order, one row at a time: only those columns are read and nothing is kept. `each` must
    // not use the store.
    bool forEachRow(const EntityDescription& entity, const QVector<int>& attributes,
                    const std::function<void(qint64 pk, const QVector<QVariant>& values)>& each, StoreError* error);
    std::optional<QList<qint64>> fetchToMany(const RelationshipDescription& relationship, qint64 sourcePk,
                                             StoreError* error);
    // Members of an inverse-column to-many for many sources at once, in key order per source: keys only, a chunk
    // of bound source keys per statement.
    bool fetchToManyOfSources(const RelationshipDescription& relationship, const QList<qint64>& sourcePks,
                              QHash<qint64, QList<qint64>>* out, StoreError* error);
    // How many members fetchToMany and fetchToManyOfSources would give, without reading them.
    std::optional<qint64> countToMany(const RelationshipDescription& relationship, qint64 sourcePk, StoreError* error);
    bool countToManyOfSources(const RelationshipDescription& relationship, const QList<qint64>& sourcePks,
                              QHash<qint64, qint64>* out, StoreError* error);
    // How many members a to-many holds, for every source that holds any, in one statement.
    bool countToManyOfAllSources(const RelationshipDescription& relationship, QHash<qint64, qint64>* out,
                                 StoreError* error);
    std::optional<qint64> countRows(const EntityDescription& entity, const SqlFilter& filter, StoreError* error);

    SqlFilter translate(const EntityDescription& entity, const Predicate& predicate) const;
    // ORDER BY text for the descriptors (with pk last), or empty with *ok false when one cannot be done in SQL.
    QString orderBy(const EntityDescription& entity, const QList<SortDescriptor>& sorts, bool* ok) const;

    static QString tableName(const EntityDescription& entity);
    static QString columnName(const AttributeDescription& attribute);
    static QString columnName(const RelationshipDescription& relationship);
    static QString joinTableName(const RelationshipDescription& relationship);

    // Seconds since 1 January 2001 UTC, the stored form of dates.
    static double dateToStored(const QDateTime& date);
    static QDateTime dateFromStored(double seconds);

private:
    PersistentStore() = default;
    sqlite3_stmt* statement(const QString& sql, StoreError* error);
    // Runs `sql`, whose one list of placeholders is keyPlaceholders(), over `keys` a statement's worth at a time,
    // handing each row to `row`; `failure` names what could not be read.
    static const QString& keyPlaceholders();
    bool stepOverKeys(const QString& sql, const QList<qint64>& keys, const std::function<void(sqlite3_stmt*)>& row,
                      const QString& failure, StoreError* error);
    bool exec(const QString& sql, StoreError* error);
    // WAL mode with synchronous NORMAL; false (and every commit synced) where the file system cannot keep a log.
    bool enterLogMode();
    void startSyncer();
    StoreError sqliteError(int code, const QString& what) const;
    bool createSchema(StoreError* error);
    static QVariant columnValue(sqlite3_stmt* st, int column, const AttributeDescription& attribute);
    // columnValue() into the values at `index`, numbers and texts without a QVariant.
    static void readColumn(sqlite3_value* value, const AttributeDescription& attribute, RecordValues* values,
                           qsizetype index);
    // The to-one keys go to `toOne` (a place for each relationship) when it is given, else to the row's list.
    bool readRow(sqlite3_stmt* st, const EntityDescription& entity, Row* row, qint64* toOne = nullptr) const;
    // Reads the statement's current row onto the end of `out`.
    void appendRow(sqlite3_stmt* st, const EntityDescription& entity, Rows* out) const;
    // The columns of a row, as readRow reads them, aliased "t"; worked out once per entity.
    const QString& selectColumns(const EntityDescription& entity);
    // Whether the join table holds `count` rows for the source with ord 0 to count - 1 (known without a count when
    // this connection wrote them); nullopt on an error. Call in a transaction.
    std::optional<bool> joinRowsAre(const RelationshipDescription& relationship, qint64 sourcePk, qsizetype count,
                                    StoreError* error);
    // Runs `sql` with the source bound first and, when ord >= 0, ord second.
    bool runForSource(const QString& sql, const RelationshipDescription& relationship, qint64 sourcePk, qint64 ord,
                      StoreError* error);
    // The members as rows with ord from firstOrd on.
    bool insertJoinRows(const RelationshipDescription& relationship, qint64 sourcePk, const QList<qint64>& members,
                        qsizetype firstOrd, StoreError* error);

    // Binds the value at `index` of `values` to parameter `param` as bindVariant would bind values.at(index), reading
    // it in place; the text and bytes stay where they are (the values and this store's text buffer for the
    // parameter) until the statement has run, and every parameter is bound again before it runs next.
    void bindValue(sqlite3_stmt* st, int param, const RecordValues& values, qsizetype index);
    std::vector<QByteArray> m_bindText; // by parameter
    QStringEncoder m_toUtf8{QStringEncoder::Utf8};

    sqlite3* m_db = nullptr;
    std::unique_ptr<StoreSyncer> m_syncer;
    QString m_path;
    QString m_identifier;
    QVariantMap m_options;
    QVariantMap m_metadata;
    bool m_metadataDirty = false;
    bool m_readOnly = false;
    bool m_inLogMode = false;
    std::shared_ptr<ManagedObjectModel> m_model;
    QHash<QString, sqlite3_stmt*> m_statements;
    // Statements a save runs for every record, found without making and looking up their text each time.
    sqlite3_stmt* insertStatement(const EntityDescription& entity, StoreError* error);
    sqlite3_stmt* updateStatement(const EntityDescription& entity, const QVector<int>& attributes,
                                  const QVector<int>& toOnes, bool versioned, StoreError* error);
    struct JoinStatements {
        QString clear;  // every row of a source
        QString cut;    // the rows of a source from an ord on
        QString insert; // one row
    };
    const JoinStatements& joinStatements(const RelationshipDescription& relationship);
    QHash<const EntityDescription*, sqlite3_stmt*> m_insertStatements;
    QHash<QByteArray, sqlite3_stmt*> m_updateStatements;
    QHash<const RelationshipDescription*, JoinStatements> m_joinStatements;
    QHash<const EntityDescription*, QString> m_selectColumns;
    // Row 0 of every entity of the model, made when the store opens and only read after.
    QHash<const EntityDescription*, ManagedObjectID> m_objectIDs;
    QHash<QString, qint64> m_nextPk;
    // Rows per source of join tables as this connection last committed them (written or deleted), while no other
    // connection has committed since m_dataVersion; and those of the open transaction, kept when it commits.
    using JoinSource = QPair<const RelationshipDescription*, qint64>;
    QHash<JoinSource, qsizetype> m_joinRows;
    QHash<JoinSource, qsizetype> m_joinRowsWritten;
    qint64 m_dataVersion = -1;
};

} // namespace platform

#pragma once

#include "platform/foundation/Object.h"
#include "platform/foundation/RecordContext.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/RegisteredRecords.h"

#include <QHash>
#include <optional>

namespace platform {

class DispatchQueue;
class PersistentStoreCoordinator;
class PersistentStore;

enum class ConcurrencyType : uint64_t { Confinement = 0, PrivateQueue = 1, MainQueue = 2 };

// How a save treats a row that another writer changed since it was read: fail, or write this context's changed
// properties over the stored ones while keeping the stored values of properties this context did not change.
enum class MergePolicy { Error, MergeByPropertyObjectTrump };

// Posted by save() on the saving thread, with the context as object and the changed records (lists of records)
// under "inserted", "updated" and "deleted".
inline const QString ManagedObjectContextWillSaveNotification = QStringLiteral("ManagedObjectContextWillSaveNotification");
inline const QString ManagedObjectContextDidSaveNotification = QStringLiteral("ManagedObjectContextDidSaveNotification");
inline const QString InsertedObjectsKey = QStringLiteral("inserted");
inline const QString UpdatedObjectsKey = QStringLiteral("updated");
inline const QString DeletedObjectsKey = QStringLiteral("deleted");

// The scratch pad of records over one store coordinator. It owns one registered record per row (held weakly
// unless it has unsaved changes or retainsRegisteredObjects is on), tracks changes, applies delete rules,
// validates and saves all changes in one SQLite transaction. It belongs to its queue: call it there, or
// through performBlock / performBlockAndWait.
class ManagedObjectContext : public Object, public RecordContext {
    VELLORA_OBJECT(ManagedObjectContext)

public:
    static std::shared_ptr<ManagedObjectContext> create(ConcurrencyType type = ConcurrencyType::MainQueue);
    ~ManagedObjectContext() override;

    ConcurrencyType concurrencyType() const { return m_type; }
    const std::shared_ptr<DispatchQueue>& queue() const { return m_queue; }
    void setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    const std::shared_ptr<PersistentStoreCoordinator>& persistentStoreCoordinator() const { return m_coordinator; }
    MergePolicy mergePolicy() const { return m_mergePolicy; }
    void setMergePolicy(MergePolicy policy) { m_mergePolicy = policy; }
    bool retainsRegisteredObjects() const { return m_retainsRegistered; }
    void setRetainsRegisteredObjects(bool on);

    void performBlock(std::function<void()> block) override;
    void performBlockAndWait(std::function<void()> block) override;

    // A new record of the entity (null for an unknown entity), with the model's defaults, after awakeFromInsert.
    ManagedObjectPtr insertNewObject(const QString& entityName);
    template <class T> std::shared_ptr<T> insertNewObject(const QString& entityName) {
        return std::dynamic_pointer_cast<T>(insertNewObject(entityName));
    }
    // Marks the record deleted and applies the delete rules of its relationships at once.
    void deleteObject(const ManagedObjectPtr& object);

    // Null on an error (unknown entity, invalid predicate, store failure).
    std::optional<QList<ManagedObjectPtr>> executeFetchRequest(const FetchRequest& request, StoreError* error = nullptr);
    std::optional<qint64> countForFetchRequest(const FetchRequest& request, StoreError* error = nullptr);

    ManagedObjectPtr objectRegisteredForID(const ManagedObjectID& id) const;
    // The registered record, or a fault for it (filled on first use).
    ManagedObjectPtr objectWithID(const ManagedObjectID& id);
    // A filled record, or null when its row does not exist.
    ManagedObjectPtr existingObjectWithID(const ManagedObjectID& id, StoreError* error = nullptr);
    // Fills the faults among the records with a few statements instead of one per record (their to-many members
    // then load together too), as a caller about to read every record of a long list does first. Records already
    // filled stay as they are; a fault whose row is gone stays a fault.
    void fillFaults(const QList<ManagedObjectPtr>& objects);
    // The values of the attributes `keys` of every record (by key, then in the records' order) without filling
    // the faults among them: a fault's come from its stored row (nil when the row is gone), the others' from the
    // record itself. For a caller that reads a few keys of many records (a sort over a long list) where filling
    // every record would cost far more. A fault's stored values are those before its awakeFromFetch: keys that
    // hook works out are the caller's to work out. Keys that are not attributes read as nil.
    std::vector<std::vector<QVariant>> storedValuesForKeys(const QList<ManagedObjectPtr>& objects,
                                                           const QStringList& keys);
    // As many members as countOfObjectsForKey(key) gives for each record, without filling the faults among them
    // (theirs are counted in the store, every source in one statement).
    std::vector<qsizetype> countsOfObjectsForKey(const QList<ManagedObjectPtr>& objects, const QString& key);

    bool hasChanges() const;
    QList<ManagedObjectPtr> insertedObjects() const;
    QList<ManagedObjectPtr> updatedObjects() const;
    QList<ManagedObjectPtr> deletedObjects() const;
    QList<ManagedObjectPtr> registeredObjects() const;

    // Nothing to do without changes. Fails (changes kept) without a store, on validation errors (one error, or
    // StoreValidationMultipleErrorsError with the single ones as detailed errors) and on store failures.
    bool save(StoreError* error = nullptr);
    // Forgets unsaved changes: inserted records leave the context, the others get their saved values back.
    void rollback();
    // Forgets every record.
    void reset();

private:
    friend class ManagedObject;
    explicit ManagedObjectContext(ConcurrencyType type);

    using Registered = RegisteredRecords::Entry;

    PersistentStore* store() const;
    // What filling the records of one entity from rows needs, worked out once for many rows.
    struct FillPlan {
        FillPlan(ManagedObjectContext& context, const EntityDescription& entity);
        std::shared_ptr<const EntityDescription> entity;
        std::weak_ptr<ManagedObjectContext> context;
        std::vector<int> transients;                         // attribute indexes
        std::vector<std::pair<int, ManagedObjectID>> toOnes; // relationship index, its members' row 0
        QVector<ManagedObject::Relation> relations;          // as a row leaves them before its to-one members
    };
    // `filledAtOnce`: the caller fills it from a row before anything reads it. `slot`: its place in the registered
    // records, made by the caller (else it is registered here). `plan`: the caller's for the entity, when it fills
    // the record at once.
    ManagedObjectPtr makeObject(const EntityDescription& entity, const ManagedObjectID& id, bool filledAtOnce = false,
                                Registered* slot = nullptr, const FillPlan* plan = nullptr);
    // In `slot` when the caller made the record's place already.
    void registerObject(const ManagedObjectPtr& object, Registered* slot = nullptr);
    void forget(const ManagedObjectID& id, const ManagedObject* object);
    // `id` is the row's identifier.
    // `toOne`: the row's to-one keys by relationship index when they are not in the row (see PersistentStore::Rows).
    // `batch`: what the records of the fetch share, or null.
    ManagedObjectPtr materialize(const ManagedObjectID& id, const void* row, const qint64* toOne, const FillPlan& plan,
                                 const std::shared_ptr<FetchBatch>& batch);
    // What lets the records of these rows read their inverse-column to-many members, and count any to-many,
    // together; null when there are too few or the entity has no to-many.
    std::shared_ptr<FetchBatch> batchToManyLoads(const EntityDescription& entity, const void* rows) const;
    void fill(ManagedObject& object, const void* row, const qint64* toOne = nullptr, const FillPlan* plan = nullptr);
    bool fireFault(ManagedObject& object);
    QList<ManagedObjectID> loadToMany(const ManagedObject& object, const RelationshipDescription& r);
    // As many as loadToMany would give, without reading or keeping them.
    qsizetype countToMany(const ManagedObject& object, const RelationshipDescription& r);
    void noteUpdated(ManagedObject& object);
    void reassignID(const ManagedObjectPtr& object, const ManagedObjectID& id);
    bool writeChanges(const QList<ManagedObjectPtr>& inserted, const QList<ManagedObjectPtr>& updated,
                      const QList<ManagedObjectPtr>& deleted, StoreError* error);
    bool writeUpdate(ManagedObject& object, StoreError* error);
    void postSaveNotification(const QString& name, const QList<ManagedObjectPtr>& inserted,
                              const QList<ManagedObjectPtr>& updated, const QList<ManagedObjectPtr>& deleted);

    ConcurrencyType m_type;
    std::shared_ptr<DispatchQueue> m_queue;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    MergePolicy m_mergePolicy = MergePolicy::Error;
    bool m_retainsRegistered = false;
    RegisteredRecords m_registered;
    QList<ManagedObjectPtr> m_inserted;
    QList<ManagedObjectPtr> m_updated;
    QList<ManagedObjectPtr> m_deleted;
    QList<ManagedObjectPtr> m_retained;
    qint64 m_nextTemporaryKey = -1;
    bool m_saving = false;
};

using ManagedObjectContextPtr = std::shared_ptr<ManagedObjectContext>;

} // namespace platform

#pragma once

#include "platform/foundation/Object.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/RecordValues.h"
#include "platform/objectstore/StoreError.h"

#include <QVector>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace platform {

class ManagedObjectContext;
class ManagedObject;
struct FetchBatch;
using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

// A record of the store: an Object whose keys are its entity's attributes and relationships. Reading a key
// fills a fault first; setting one sends will/did change notifications (to-many changes with their indexes)
// and keeps the inverse relationship in step. Records are made by their context (insertNewObject, fetches),
// never directly.
//
// Subclasses add typed accessors: register them with VELLORA_OBJECT and ClassInfoBuilder and implement them
// with primitiveValueForKey/setPrimitiveValueForKey or the notifying setStoredValue. A key that the class
// table knows goes through the class's accessor; every other entity key is handled here.
class ManagedObject : public Object {
    VELLORA_OBJECT(ManagedObject)

public:
    ManagedObject();
    ~ManagedObject() override;

    const EntityDescription& entity() const { return *m_entity; }
    const QString& entityName() const { return m_entity->name(); }
    ManagedObjectID objectID() const;
    // The owning context, or null once the record was deleted and saved, or its context went away.
    std::shared_ptr<ManagedObjectContext> managedObjectContext() const;

    bool isInserted() const { return m_inserted; }
    bool isUpdated() const { return m_updated; }
    bool isDeleted() const { return m_deleted; }
    bool isFault() const { return m_fault; }
    bool hasChanges() const { return m_inserted || m_updated || m_deleted; }
    // Moves on whenever a relationship of this record changes its members or their order (never the same value
    // twice in a run): what was worked out from its members still holds while the stamp has not moved.
    quint64 relationsStamp() const { return m_relationsStamp; }
    // Keys whose values differ from the last saved (or fetched) state, with their new values.
    QVariantMap changedValues() const;
    QVariantMap committedValuesForKeys(const QStringList& keys) const;

    QVariant valueForKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;

    // Raw access to the stored state: no notifications, no inverse upkeep (relationship values are records or
    // lists of records).
    QVariant primitiveValueForKey(const QString& key) const;
    bool setPrimitiveValueForKey(const QVariant& value, const QString& key);
    // The entity's own setter: converts to the attribute's type (false when it cannot), notifies when the key
    // notifies automatically, and keeps inverses in step.
    bool setStoredValue(const QVariant& value, const QString& key);

    // To-many members (in order for ordered relationships).
    QList<ManagedObjectPtr> objectsForKey(const QString& key) const;
    // As many as objectsForKey gives, without making a record for each member.
    qsizetype countOfObjectsForKey(const QString& key) const;
    // The identifiers of the members objectsForKey gives for a to-many key, in order, without making a record for
    // each (empty for another key).
    QList<ManagedObjectID> objectIDsForKey(const QString& key) const;
    // Mutations of a to-many key; each sends the matching to-many change. False for a bad key, a record of the
    // wrong entity or context, or a bad index. A record is held once: inserting one already held does nothing.
    bool insertObject(const QString& key, const ManagedObjectPtr& object, qsizetype index);
    bool addObject(const QString& key, const ManagedObjectPtr& object);
    bool removeObject(const QString& key, const ManagedObjectPtr& object);
    bool removeObjectAtIndex(const QString& key, qsizetype index);
    bool replaceObjectAtIndex(const QString& key, qsizetype index, const ManagedObjectPtr& object);
    // Takes the members at `indexes` out and puts them back, in order, at `toIndex` of what remains.
    bool moveObjects(const QString& key, const QList<qsizetype>& indexes, qsizetype toIndex);

    // Hooks.
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    virtual void willSave() {}
    virtual void didSave() {}
    virtual void prepareForDeletion() {}
    // Per-key check before saving; may replace the value. False refuses it (fill *error).
    virtual bool validateValue(QVariant& value, const QString& key, StoreError* error);
    // Whole-record checks; the defaults check every property against the model.
    virtual void validateForInsert(QList<StoreError>& errors);
    virtual void validateForUpdate(QList<StoreError>& errors);
    virtual void validateForDelete(QList<StoreError>& errors);

    QString description() const override;

    // Record hooks of the observation helpers.
    bool isRecord() const override { return true; }
    std::shared_ptr<RecordContext> recordContext() const override;
    bool isRecordDeleted() const override { return isDeleted(); }
    bool isRecordFault() const override { return isFault(); }
    QStringList recordAttributeNames() const override { return m_entity->attributeNames(); }

protected:
    void validateProperties(QList<StoreError>& errors);
    StoreError validationError(int code, const QString& key, const QString& text, const QVariant& value = {}) const;

private:
    friend class ManagedObjectContext;
    // The members of one relationship: a to-one's in place (a library's songs hold several to-ones each, and a
    // list for each would be a heap block per member), a to-many's in a list.
    struct Relation {
        bool loaded = false;
        ManagedObjectID one;        // a to-one's member; invalid for none, and always for a to-many
        QList<ManagedObjectID> ids; // a to-many's members; always empty for a to-one
        // Whichever kind it is.
        std::span<const ManagedObjectID> members() const {
            return one.isValid() ? std::span<const ManagedObjectID>(&one, 1)
                                 : std::span<const ManagedObjectID>(ids.constData(), size_t(ids.size()));
        }
        bool sameMembers(const Relation& other) const { return one == other.one && ids == other.ids; }
    };

    void fireFault() const;
    // A record is made without values until it is filled; one never filled (its row gone) gets them when set.
    void ensureValues() {
        if (m_values.size() != qsizetype(m_entity->attributes().size()))
            m_values = RecordValues(m_entity->valueLayout());
    }
    void ensureLoaded(int relationshipIndex) const;
    void markUpdated();
    void noteRelationsChanged();
    QVariant relationshipValue(int index) const;
    bool checkMember(const RelationshipDescription& r, const ManagedObjectPtr& object) const;
    // Relationship changes with notifications on this record only.
    void rawSetToOne(int index, const ManagedObjectID& id, bool notify);
    bool rawInsert(int index, const ManagedObjectID& id, qsizetype at, bool notify);
    bool rawRemove(int index, const ManagedObjectID& id, bool notify);
    // Inverse upkeep on the other side of relationship `index`.
    void inverseAdded(int index, const ManagedObjectPtr& other);
    void inverseRemoved(int index, const ManagedObjectPtr& other);
    bool setRelationship(int index, const QVariant& value, bool notify, bool inverses);
    bool assignAttribute(int index, const QVariant& value, bool notify);
    bool notifies(const QString& key) const { return classInfo().notifiesAutomatically(key); }
    ManagedObjectPtr self() const;
    void setContext(const std::shared_ptr<ManagedObjectContext>& context);
    void setContext(const std::weak_ptr<ManagedObjectContext>& context);

    std::shared_ptr<const EntityDescription> m_entity;
    // Held only while the context pointer is copied (it is read off the context's queue by perform helpers): a
    // flag to spin on, where a mutex would take 40 bytes in every record of a library.
    class ContextLock {
    public:
        void lock() const {
            while (m_held.test_and_set(std::memory_order_acquire))
                while (m_held.test(std::memory_order_relaxed))
                    std::this_thread::yield();
        }
        void unlock() const { m_held.clear(std::memory_order_release); }

    private:
        mutable std::atomic_flag m_held;
    };
    ContextLock m_contextLock;
    std::weak_ptr<ManagedObjectContext> m_context;
    ManagedObjectID m_id;
    RecordValues m_values;
    RecordValues m_committedValues;
    mutable QVector<Relation> m_relations;
    mutable QVector<Relation> m_committedRelations;
    // The fetch this record came in with (none for one filled alone): its records read a to-many's members, or
    // count them, together.
    std::shared_ptr<FetchBatch> m_fetchBatch;
    qint64 m_rowVersion = 0;
    quint64 m_relationsStamp = 0;
    std::atomic<bool> m_inserted{false};
    std::atomic<bool> m_updated{false};
    std::atomic<bool> m_deleted{false};
    mutable std::atomic<bool> m_fault{false};
    bool m_savedOnce = false;
    bool m_askedToSave = false; // willSave was called in the save running now
};

} // namespace platform

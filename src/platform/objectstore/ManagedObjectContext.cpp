/*
 * Keeps a registry of live records by identifier, reads them from a persistent store and writes
 * their changes back in one transaction. A record starts as a fault (identifier only) or is filled
 * from a row; a look-up goes through the registry first, so one identifier maps to one live
 * object. Fetches build a FillPlan once per entity and materialize each row through it, while a
 * shared FetchBatch spreads to-many reads over the records fetched together. Changes gather in the
 * inserted, updated and deleted lists; save runs hooks and validation, writes them, then makes the
 * current values the committed ones, and rollback goes back to those committed copies.
 */
#include "platform/objectstore/ManagedObjectContext.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QSet>
#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace platform {

using Row = PersistentStore::Row;

// Records fetched together load their inverse-column to-many members together, and count any to-many together:
// the first record that needs a relationship reads it for every record of its fetch in a few statements, instead
// of one statement per record. Each record of the fetch holds it.
struct FetchBatch {
    // Row keys of the whole fetch, the sources for the statements that read or count a
    // relationship for every record at once.
    QList<qint64> pks;
    // relationship index -> source pk -> member pks, taken out as each record first reads the relationship
    QHash<int, QHash<qint64, QList<qint64>>> members;
    // Taken already: a record that reads the relationship again reads the store itself.
    QHash<int, QSet<qint64>> taken;
    // relationship index -> source pk -> member count (sources without members are absent)
    QHash<int, QHash<qint64, qint64>> counts;
};

namespace {

// Smallest result that gets a FetchBatch. With 31 rows each record reads its own to-manys; with 32
// the first reader loads them for all.
constexpr qsizetype kBatchMinimum = 32;

// Row `pk` of the relationship's destination in `store`.
ManagedObjectID memberID(const PersistentStore& store, const RelationshipDescription& r, qint64 pk) {
    // The store makes the identifier when the destination entity is resolved; otherwise it is put
    // together from the entity's name. Callers often pass 0 as `pk` to get a pattern and then
    // stamp real keys on it with withPrimaryKey, which saves the entity look-up for each member.
    return r.destinationEntity() ? store.objectID(*r.destinationEntity(), pk)
                                 : ManagedObjectID(r.destinationEntityName(), pk, store.identifier());
}

} // namespace

const ClassInfo& ManagedObjectContext::staticClassInfo() {
    // Built on the first call and shared from then on; the property is registered as read-only
    // because it is worked out from the change lists.
    static const ClassInfo info =
        ClassInfoBuilder<ManagedObjectContext>(QStringLiteral("ManagedObjectContext"), Object::staticClassInfo())
            .readonly(QStringLiteral("hasChanges"), &ManagedObjectContext::hasChanges)
            .build();
    return info;
}

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type) : m_type(type) {
    // Only a private-queue context gets a queue of its own. The other types share the main queue,
    // Confinement included, though performBlockAndWait runs a Confinement block on the calling
    // thread instead.
    m_queue = type == ConcurrencyType::PrivateQueue
                  ? DispatchQueue::createSerial(QStringLiteral("ManagedObjectContext"))
                  : DispatchQueue::main();
}

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::create(ConcurrencyType type) {
    return std::shared_ptr<ManagedObjectContext>(new ManagedObjectContext(type));
}

ManagedObjectContext::~ManagedObjectContext() {
    // Records that outlive the context keep their values but lose it.
    m_registered.forEach([](const Registered& r) {
        if (ManagedObjectPtr o = r.weak.lock())
            o->setContext(nullptr);
    });
}

void ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator) {
    m_coordinator = std::move(coordinator);
}

// The registry holds records weakly, so one that nobody else holds goes away. While this is on,
// m_retained keeps strong references as well. The list is emptied first, so turning it on twice
// does not list records twice, and records already alive are taken in at once rather than just
// those registered later.
void ManagedObjectContext::setRetainsRegisteredObjects(bool on) {
    m_retainsRegistered = on;
    m_retained.clear();
    if (on)
        m_registered.forEach([this](const Registered& r) {
            if (ManagedObjectPtr o = r.weak.lock())
                m_retained.append(o);
        });
}

void ManagedObjectContext::performBlock(std::function<void()> block) {
    // The queued block holds the context, so it cannot be destroyed before its own work has run,
    // even if the caller lets go of it right after this call.
    auto self = std::static_pointer_cast<ManagedObjectContext>(shared_from_this());
    m_queue->async([self, block = std::move(block)] { block(); });
}

void ManagedObjectContext::performBlockAndWait(std::function<void()> block) {
    // Waiting on a serial queue from a block that already runs on it would never end, so the block
    // is run in place. A Confinement context belongs to its caller's thread and does not hop to
    // the main queue either.
    if (m_queue->isCurrent() || m_type == ConcurrencyType::Confinement) {
        block();
        return;
    }
    m_queue->sync(block);
}

// Null without a coordinator and also when the coordinator has no store yet, so each caller has to
// check before reading or writing.
PersistentStore* ManagedObjectContext::store() const {
    return m_coordinator ? m_coordinator->persistentStore() : nullptr;
}

// ----- registration

ManagedObjectPtr ManagedObjectContext::makeObject(const EntityDescription& entity, const ManagedObjectID& id,
                                                  bool filledAtOnce, Registered* slot, const FillPlan* plan) {
    // An entity's factory supplies its own record class. When it returns null a plain
    // ManagedObject stands in, so the code below can rely on having an object.
    ManagedObjectPtr object = entity.factory() ? entity.factory()() : std::make_shared<ManagedObject>();
    if (!object)
        object = std::make_shared<ManagedObject>();
    object->m_id = id;
    // A plan brings the entity and context pointers ready made, so a large fetch does not work
    // them out again for each row. The relationships are not sized here, because fill() replaces
    // the whole list; a caller that passes a plan must therefore fill the record.
    if (plan) {
        object->m_entity = plan->entity;
        object->setContext(plan->context);
        registerObject(object, slot);
        return object;
    }
    auto model = entity.model()->shared_from_this();
    // This pointer aims at the entity but shares ownership of the model, so the entity description
    // stays valid for as long as a record uses it, even if the coordinator is gone.
    object->m_entity = std::shared_ptr<const EntityDescription>(model, &entity);
    // Values are made when the record is filled, or first set; the committed copies share them until the first
    // change. A record filled at once gets its relationships there too.
    if (!filledAtOnce) {
        object->m_relations.resize(qsizetype(entity.relationships().size()));
        object->m_committedRelations = object->m_relations;
    }
    object->setContext(std::static_pointer_cast<ManagedObjectContext>(shared_from_this()));
    registerObject(object, slot);
    return object;
}

void ManagedObjectContext::registerObject(const ManagedObjectPtr& object, Registered* slot) {
    // materialize has already found the place for this identifier and hands it in, which saves a
    // second look-up per row. Other callers pass no slot and insert by identifier.
    if (slot)
        *slot = Registered{object.get(), object};
    else
        m_registered.insert(object->m_id, Registered{object.get(), object});
    if (m_retainsRegistered)
        m_retained.append(object);
}

void ManagedObjectContext::forget(const ManagedObjectID& id, const ManagedObject* object) {
    m_registered.erase(id, object);
}

ManagedObjectPtr ManagedObjectContext::objectRegisteredForID(const ManagedObjectID& id) const {
    const Registered* found = m_registered.find(id);
    // Null both for an unknown identifier and for one whose record has died while its entry is
    // still in the registry.
    return found ? found->weak.lock() : nullptr;
}

// Gives the live record, or makes a fault without touching the store, so a non-null result does
// not prove that the row exists; existingObjectWithID fires the fault to find out.
ManagedObjectPtr ManagedObjectContext::objectWithID(const ManagedObjectID& id) {
    if (!id.isValid())
        return nullptr;
    if (ManagedObjectPtr o = objectRegisteredForID(id))
        return o;
    PersistentStore* s = store();
    // A temporary identifier has no row to read later, and one from another store would read the
    // wrong row. Either can be found only through the registry above.
    if (id.isTemporaryID() || !s || id.storeIdentifier() != s->identifier())
        return nullptr;
    const EntityDescription* entity = s->model()->entity(id.entityName());
    if (!entity)
        return nullptr;
    ManagedObjectPtr fault = makeObject(*entity, id);
    fault->m_fault = true;
    // Marks the relationships as not read yet, so an empty list is not taken for a record without
    // members.
    for (auto& rel : fault->m_relations)
        rel.loaded = false;
    return fault;
}

// Unlike objectWithID, this reads the row when the record is still a fault and reports an error if
// that fails. A record that is already filled is returned without asking the store again.
ManagedObjectPtr ManagedObjectContext::existingObjectWithID(const ManagedObjectID& id, StoreError* error) {
    ManagedObjectPtr o = objectWithID(id);
    if (!o) {
        setError(error, StoreError::make(StoreFetchError, QStringLiteral("No record has this identifier.")));
        return nullptr;
    }
    if (o->m_fault && !fireFault(*o)) {
        setError(error, StoreError::make(StoreFetchError, QStringLiteral("The record no longer exists.")));
        return nullptr;
    }
    return o;
}

// Gathers once per entity what fill() would otherwise work out for each row: which attributes are
// transient, a ready list of relationships, and an identifier pattern for each to-one. It also
// holds the shared pointers that makeObject copies into new records.
ManagedObjectContext::FillPlan::FillPlan(ManagedObjectContext& context, const EntityDescription& entity)
    : entity(entity.model()->shared_from_this(), &entity),
      context(std::static_pointer_cast<ManagedObjectContext>(context.shared_from_this())) {
    for (size_t i = 0; i < entity.attributes().size(); ++i)
        if (entity.attributes()[i]->isTransient())
            transients.push_back(int(i));
    relations.resize(qsizetype(entity.relationships().size()));
    const PersistentStore* s = context.store();
    for (size_t i = 0; i < entity.relationships().size(); ++i) {
        const RelationshipDescription& r = *entity.relationships()[i];
        if (r.isToMany())
            continue;
        // A to-one key comes with the row itself, so the relationship counts as loaded even when
        // it turns out to have no member. To-manys are skipped above because they need a read of
        // their own.
        relations[qsizetype(i)].loaded = true;
        // Key 0 makes this a pattern; fill() puts the real key in. Without a store the pattern has
        // just the destination's name and an empty store identifier.
        toOnes.push_back({int(i), s ? memberID(*s, r, 0) : ManagedObjectID(r.destinationEntityName(), 0, QString())});
    }
}

// Turns a row into the record's current and committed state and ends its time as a fault. `toOne`
// holds one key per relationship index, with 0 for no member. It may come from the fetch's shared
// rows or, when null, from the row itself. The attributes are moved out, so the row must not be
// used for another record afterwards.
void ManagedObjectContext::fill(ManagedObject& object, const void* rowPtr, const qint64* toOne, const FillPlan* plan) {
    const Row& row = *static_cast<const Row*>(rowPtr);
    if (!toOne && !row.toOne.isEmpty())
        toOne = row.toOne.constData();
    std::optional<FillPlan> own;
    // Single fills, such as fireFault, pass no plan and build one that lives for this call. Loops
    // over many rows should build it once and pass it in.
    if (!plan)
        plan = &own.emplace(*this, object.entity());
    const EntityDescription& entity = object.entity();
    // A row is read for the record it fills and dropped after: its values become the record's without a copy.
    object.m_values = std::move(const_cast<Row&>(row).attributes);
    // A row whose number of values does not match the entity's attributes cannot be read by index,
    // so the record gets a blank set in the entity's layout instead.
    if (object.m_values.size() != qsizetype(entity.attributes().size()))
        object.m_values = RecordValues(entity.valueLayout());
    // Transient attributes are not taken from the row: they start from their default. When there
    // is neither a default nor a value, the write is skipped.
    for (int i : plan->transients) {
        const AttributeDescription& a = *entity.attributes()[size_t(i)];
        if (a.defaultValue().isValid() || object.m_values.at(i).isValid())
            object.m_values.set(i, a.defaultValue());
    }
    // The records of a fetch share one list of relationships until one changes (a record without a to-one member
    // never needs its own).
    object.m_relations = plan->relations;
    // For example, with keys {0, 7} relationship 0 keeps the shared list's empty member, and
    // relationship 1 gets its pattern identifier with key 7. Only that write makes the record part
    // from the shared list.
    for (const auto& [i, ofMembers] : plan->toOnes)
        if (const qint64 pk = toOne ? toOne[i] : 0)
            object.m_relations[i].one = ofMembers.withPrimaryKey(pk);
    // Current and committed state start out equal, so the record shows no changes. Later updates
    // are found by comparing the two.
    object.m_committedValues = object.m_values;
    object.m_committedRelations = object.m_relations;
    // The version the row had when read. writeUpdate passes it back to the store to notice that
    // another writer has changed the row since.
    object.m_rowVersion = row.opt;
    object.m_savedOnce = true;
    object.m_fault = false;
}

// Reads the one row of a fault and fills the record from it. False means there is no store, or the
// row is missing or could not be read. For many faults at once, fillFaults needs far fewer
// statements.
bool ManagedObjectContext::fireFault(ManagedObject& object) {
    PersistentStore* s = store();
    object.m_fault = false;
    if (!s)
        return false;
    StoreError error;
    auto row = s->fetchRow(object.entity(), object.m_id.primaryKey(), &error);
    if (!row) {
        CVNLogWarning(QStringLiteral("Could not fill %1: %2").arg(object.description(), error.localizedDescription()));
        return false;
    }
    fill(object, &*row);
    object.awakeFromFetch();
    return true;
}

ManagedObjectPtr ManagedObjectContext::materialize(const ManagedObjectID& id, const void* rowPtr, const qint64* toOne,
                                                   const FillPlan& plan, const std::shared_ptr<FetchBatch>& batch) {
    // One look-up finds the record or the place for a new one (most rows of a large fetch are new).
    Registered& slot = m_registered.slot(id);
    // A record that is already alive keeps its values, unsaved changes included; the fetched row
    // is used only if it is still a fault. It does join the newer batch, so its next to-many read
    // is shared with the records of this fetch.
    if (ManagedObjectPtr o = slot.weak.lock()) {
        if (batch)
            o->m_fetchBatch = batch;
        if (o->m_fault) {
            fill(*o, rowPtr, toOne, &plan);
            o->awakeFromFetch();
        }
        return o;
    }
    // The record is registered before it is filled, so code run by awakeFromFetch that asks for
    // this identifier gets the same object rather than a second one.
    ManagedObjectPtr o = makeObject(*plan.entity, id, true, &slot, &plan);
    o->m_fetchBatch = batch;
    fill(*o, rowPtr, toOne, &plan);
    o->awakeFromFetch();
    return o;
}

// Returns null when a batch would not pay off: without a store, with too few rows, or when the
// entity has no to-many at all. Records then hold no batch and read their relationships one by
// one.
std::shared_ptr<FetchBatch> ManagedObjectContext::batchToManyLoads(const EntityDescription& entity,
                                                                   const void* rowsPtr) const {
    const auto& rows = static_cast<const PersistentStore::Rows*>(rowsPtr)->rows;
    if (!store() || qsizetype(rows.size()) < kBatchMinimum ||
        std::none_of(entity.relationships().begin(), entity.relationships().end(),
                     [](const auto& r) { return r->isToMany(); }))
        return nullptr;
    auto batch = std::make_shared<FetchBatch>();
    batch->pks.reserve(qsizetype(rows.size()));
    for (const Row& row : rows)
        batch->pks.append(row.pk);
    return batch;
}

// Fills the faults among `objects` with a few statements per entity in place of one per record.
// Null entries, filled records, records of another context and temporary identifiers are passed
// over. A fault whose row is not found stays a fault.
void ManagedObjectContext::fillFaults(const QList<ManagedObjectPtr>& objects) {
    PersistentStore* s = store();
    if (!s)
        return;
    QHash<const EntityDescription*, QList<qint64>> keys;
    QHash<const EntityDescription*, QHash<qint64, ManagedObject*>> faults;
    for (const ManagedObjectPtr& o : objects) {
        if (!o || !o->m_fault || o->managedObjectContext().get() != this || o->m_id.isTemporaryID())
            continue;
        const EntityDescription* entity = &o->entity();
        // The same record may be listed more than once; its key is asked for only once. The plain
        // pointers kept here stay valid because `objects` holds the records throughout.
        if (faults[entity].contains(o->m_id.primaryKey()))
            continue;
        faults[entity].insert(o->m_id.primaryKey(), o.get());
        keys[entity].append(o->m_id.primaryKey());
    }
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        // Too few to be worth a batch: each fills on its first use.
        if (it.value().size() < 2)
            continue;
        // A few hundred at a time: the rows read are not all held at once beside the records they fill.
        constexpr qsizetype kChunk = 500;
        const auto& byKey = faults[it.key()];
        // With 1200 keys this reads 500, 500 and then 200 rows. Each chunk gets its own batch, so
        // a later to-many read covers the records of one chunk, not all 1200.
        for (qsizetype start = 0; start < it.value().size(); start += kChunk) {
            PersistentStore::Rows rows;
            StoreError error;
            if (!s->fetchRowsWithKeys(*it.key(), it.value().mid(start, kChunk), &rows, &error)) {
                CVNLogWarning(QStringLiteral("Could not fill %1 records: %2")
                                  .arg(it.key()->name(), error.localizedDescription()));
                // Gives up on this entity's remaining chunks but goes on with the other entities.
                // The records not reached are still faults and can fill on their first use.
                break;
            }
            const std::shared_ptr<FetchBatch> batch = batchToManyLoads(*it.key(), &rows);
            const FillPlan plan(*this, *it.key());
            for (size_t i = 0; i < rows.rows.size(); ++i) {
                const Row& row = rows.rows[i];
                ManagedObject* o = byKey.value(row.pk);
                // A record filled meanwhile (by another's awakeFromFetch) keeps what it has.
                if (!o || !o->m_fault)
                    continue;
                o->m_fetchBatch = batch;
                fill(*o, &row, rows.toOneOf(i), &plan);
                o->awakeFromFetch();
            }
        }
    }
}

std::vector<std::vector<QVariant>> ManagedObjectContext::storedValuesForKeys(const QList<ManagedObjectPtr>& objects,
                                                                             const QStringList& keys) {
    // Indexed by key first and record second: out[k][i] is the value of keys[k] for objects[i].
    // Places that get no value, such as those of null records or after a failed read, hold an
    // invalid QVariant.
    std::vector<std::vector<QVariant>> out(size_t(keys.size()), std::vector<QVariant>(size_t(objects.size())));
    // The faults' places by entity and key (a record listed twice in the second map): their values come from the
    // rows, read a few columns at a time.
    QHash<const EntityDescription*, QHash<qint64, qsizetype>> faults;
    QMultiHash<qint64, qsizetype> again;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const ManagedObject* o = objects[i].get();
        if (!o)
            continue;
        // Faults of this context are only noted here and stay faults afterwards: their values go
        // straight from the rows to the result. Filled records answer from memory below, so their
        // unsaved changes show.
        if (o->m_fault && o->managedObjectContext().get() == this && !o->m_id.isTemporaryID()) {
            auto& places = faults[&o->entity()];
            if (!places.contains(o->m_id.primaryKey()))
                places.insert(o->m_id.primaryKey(), i);
            else
                again.insert(o->m_id.primaryKey(), i);
            continue;
        }
        for (qsizetype k = 0; k < keys.size(); ++k)
            if (const int a = o->entity().attributeIndex(keys[k]); a >= 0 && !o->m_fault)
                out[size_t(k)][size_t(i)] = o->m_values.at(a);
    }
    PersistentStore* s = store();
    for (auto it = faults.cbegin(); s && it != faults.cend(); ++it) {
        QVector<int> attributes;
        QVector<QVariant> transient(keys.size()); // as a filled record holds them: their defaults
        for (qsizetype k = 0; k < keys.size(); ++k) {
            const int a = it.key()->attributeIndex(keys[k]);
            attributes.append(a);
            if (a >= 0 && it.key()->attributes()[size_t(a)]->isTransient())
                transient[k] = it.key()->attributes()[size_t(a)]->defaultValue();
        }
        const auto& places = it.value();
        StoreError error;
        // Every row of the entity, only these columns: far cheaper than a statement per chunk of whole rows.
        const bool read = s->forEachRow(
            *it.key(), attributes,
            [&](qint64 pk, const QVector<QVariant>& values) {
                // The read goes over the entity's whole table, so rows nobody asked for turn up
                // here and are dropped.
                const auto at = places.constFind(pk);
                if (at == places.constEnd())
                    return;
                // A transient attribute with a default takes that default over whatever the column
                // gave, so a fault reports the same value as it would once filled.
                const auto put = [&](qsizetype i) {
                    for (qsizetype k = 0; k < values.size(); ++k)
                        out[size_t(k)][size_t(i)] = transient[k].isValid() ? transient[k] : values[k];
                };
                put(*at);
                if (!again.isEmpty())
                    for (auto twice = again.constFind(pk); twice != again.constEnd() && twice.key() == pk; ++twice)
                        put(*twice);
            },
            &error);
        if (!read)
            CVNLogWarning(QStringLiteral("Could not read %1 values of %2 records: %3")
                              .arg(keys.join(QLatin1Char(',')), it.key()->name(), error.localizedDescription()));
    }
    return out;
}

// Gives one count per object, in the same order. The first fault of an entity runs a single
// statement that counts for all sources of the relationship, and later faults of that entity look
// their count up.
std::vector<qsizetype> ManagedObjectContext::countsOfObjectsForKey(const QList<ManagedObjectPtr>& objects,
                                                                   const QString& key) {
    std::vector<qsizetype> out(size_t(objects.size()), 0);
    QHash<const EntityDescription*, QHash<qint64, qint64>> stored; // per entity with faults: counts by source
    PersistentStore* s = store();
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const ManagedObject* o = objects[i].get();
        if (!o)
            continue;
        const int r = o->entity().relationshipIndex(key);
        const bool fault = o->m_fault && o->managedObjectContext().get() == this && !o->m_id.isTemporaryID();
        // Filled records may have unsaved members and so count for themselves, as do keys that are
        // no to-many relationship and records the store cannot answer for.
        if (!fault || r < 0 || !s || !o->entity().relationships()[size_t(r)]->isToMany()) {
            out[size_t(i)] = o->countOfObjectsForKey(key);
            continue;
        }
        auto counts = stored.find(&o->entity());
        if (counts == stored.end()) {
            counts = stored.insert(&o->entity(), {});
            StoreError error;
            if (!s->countToManyOfAllSources(*o->entity().relationships()[size_t(r)], &*counts, &error)) {
                // A failed read: counted by the records, which fill.
                stored.remove(&o->entity());
                out[size_t(i)] = o->countOfObjectsForKey(key);
                continue;
            }
        }
        // Sources without members do not appear among the counts, so a missing key means 0.
        out[size_t(i)] = qsizetype(counts->value(o->m_id.primaryKey(), 0));
    }
    return out;
}

// Reads the members of one to-many from the store, through the record's batch where it can. A
// record that was never saved has no row, so its list is empty without a read. A failed read also
// gives an empty list, with a warning in the log.
QList<ManagedObjectID> ManagedObjectContext::loadToMany(const ManagedObject& object, const RelationshipDescription& r) {
    QList<ManagedObjectID> out;
    PersistentStore* s = store();
    if (!s || !object.m_savedOnce || object.m_id.isTemporaryID())
        return out;
    // Relationships kept in a join table skip the batch and are read for each record.
    if (!r.usesJoinTable()) {
        if (const std::shared_ptr<FetchBatch> batch = object.m_fetchBatch) {
            const int index = object.entity().relationshipIndex(r.name());
            auto loaded = batch->members.find(index);
            // The first record to get here reads for the whole fetch. If that fails nothing is
            // stored, this record falls through to its own statement below, and the next record
            // tries the batch again.
            if (loaded == batch->members.end()) {
                QHash<qint64, QList<qint64>> members;
                if (s->fetchToManyOfSources(r, batch->pks, &members, nullptr))
                    loaded = batch->members.insert(index, std::move(members));
            }
            const qint64 key = object.m_id.primaryKey();
            QSet<qint64>& taken = batch->taken[index];
            // Say the fetch holds 1, 2 and 3 and record 2 asks first: one statement reads all
            // three, and 2 takes its list out. Record 3 later finds its list waiting. If 2 asks
            // again, it goes to the store, since the batch may be out of date for it by then.
            if (loaded != batch->members.end() && !taken.contains(key)) {
                taken.insert(key);
                // Taking the list out frees its memory as the records are read. A source without
                // an entry gives an empty list, which is right for a record without members.
                const QList<qint64> pks = loaded->take(key);
                const ManagedObjectID ofMembers = memberID(*s, r, 0);
                out.reserve(pks.size());
                for (qint64 pk : pks)
                    out.append(ofMembers.withPrimaryKey(pk));
                return out;
            }
        }
    }
    StoreError error;
    auto pks = s->fetchToMany(r, object.m_id.primaryKey(), &error);
    if (!pks) {
        CVNLogWarning(QStringLiteral("Could not read %1 of %2: %3")
                          .arg(r.name(), object.description(), error.localizedDescription()));
        return out;
    }
    const ManagedObjectID ofMembers = memberID(*s, r, 0);
    out.reserve(pks->size());
    for (qint64 pk : *pks)
        out.append(ofMembers.withPrimaryKey(pk));
    return out;
}

// Counts without reading the members. Unlike loadToMany, the batch is used for join tables too,
// and counts stay in it after use, so one statement answers for the whole fetch. A failed count is
// logged and returned as 0.
qsizetype ManagedObjectContext::countToMany(const ManagedObject& object, const RelationshipDescription& r) {
    PersistentStore* s = store();
    if (!s || !object.m_savedOnce || object.m_id.isTemporaryID())
        return 0;
    {
        if (const std::shared_ptr<FetchBatch> batch = object.m_fetchBatch) {
            const int index = object.entity().relationshipIndex(r.name());
            auto counted = batch->counts.find(index);
            if (counted == batch->counts.end()) {
                QHash<qint64, qint64> counts;
                if (s->countToManyOfSources(r, batch->pks, &counts, nullptr))
                    counted = batch->counts.insert(index, std::move(counts));
            }
            if (counted != batch->counts.end())
                return qsizetype(counted->value(object.m_id.primaryKey()));
        }
    }
    StoreError error;
    const auto count = s->countToMany(r, object.m_id.primaryKey(), &error);
    if (!count)
        CVNLogWarning(QStringLiteral("Could not count %1 of %2: %3")
                          .arg(r.name(), object.description(), error.localizedDescription()));
    return qsizetype(count.value_or(0));
}

void ManagedObjectContext::noteUpdated(ManagedObject& object) {
    // The list is not kept free of duplicates, and a record may be deleted or lose its updated
    // mark after it was added. Whoever reads m_updated must therefore check the flags and skip
    // repeats, as updatedObjects does.
    if (ManagedObjectPtr o = object.self())
        m_updated.append(o);
}

// ----- insert and delete

ManagedObjectPtr ManagedObjectContext::insertNewObject(const QString& entityName) {
    if (!m_coordinator)
        return nullptr;
    const EntityDescription* entity = m_coordinator->managedObjectModel()->entity(entityName);
    if (!entity)
        return nullptr;
    PersistentStore* s = store();
    // With a writable store the record gets its lasting key at once, before any row exists.
    // Otherwise it gets a temporary key that counts down with each new record, and save swaps it
    // for a real one when a writable store is attached.
    const ManagedObjectID id = s && !s->isReadOnly()
                                   ? s->objectID(*entity, s->allocatePrimaryKey(*entity))
                                   : ManagedObjectID(entityName, m_nextTemporaryKey--, QString());
    ManagedObjectPtr o = makeObject(*entity, id);
    o->m_values = RecordValues(entity->valueLayout());
    for (size_t i = 0; i < entity->attributes().size(); ++i)
        if (const QVariant& value = entity->attributes()[i]->defaultValue(); value.isValid())
            o->m_values.set(qsizetype(i), value);
    entity->noteAttributeChanged();
    // There is no row to read members from, so the relationships count as loaded and empty. Left
    // unloaded, they would send a first read to the store.
    for (auto& rel : o->m_relations)
        rel.loaded = true;
    o->m_committedRelations = o->m_relations;
    o->m_inserted = true;
    m_inserted.append(o);
    // Called last, so the hook finds a record that is registered, listed as inserted and holding
    // its defaults.
    o->awakeFromInsert();
    return o;
}

// Marks the record deleted and settles its relationships by their delete rule; the row itself goes
// at the next save. Null, already deleted records and those of another context are ignored.
void ManagedObjectContext::deleteObject(const ManagedObjectPtr& object) {
    if (!object || object->m_deleted || object->managedObjectContext().get() != this)
        return;
    object->prepareForDeletion();
    object->fireFault();
    // Set before the relationships are followed, because cascades can form a circle. If A cascades
    // to B and B back to A, the second call for A returns at the check on top instead of recursing
    // forever.
    object->m_deleted = true;
    // A record that was never saved moves from the inserted to the deleted list. As it has no row,
    // deletedObjects and hasChanges pass over it, and save merely detaches it.
    if (object->m_inserted) {
        object->m_inserted = false;
        m_inserted.removeOne(object);
    }
    m_deleted.append(object);
    const EntityDescription& entity = object->entity();
    for (size_t i = 0; i < entity.relationships().size(); ++i) {
        const RelationshipDescription& r = *entity.relationships()[i];
        // Only these two rules act on the members; under the others they are left as they are.
        if (r.deleteRule() != DeleteRule::Nullify && r.deleteRule() != DeleteRule::Cascade)
            continue;
        object->ensureLoaded(int(i));
        const auto members = object->m_relations.at(qsizetype(i)).members();
        // A copy, because deleting a member or updating its inverse may change the very list being
        // walked.
        const QList<ManagedObjectID> ids(members.begin(), members.end());
        for (const ManagedObjectID& id : ids) {
            ManagedObjectPtr member = objectWithID(id);
            if (!member)
                continue;
            if (r.deleteRule() == DeleteRule::Cascade)
                deleteObject(member);
            else
                object->inverseRemoved(int(i), member);
        }
    }
}

// ----- fetching

std::optional<QList<ManagedObjectPtr>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                                                 StoreError* error) {
    // Runs the request in the store, then corrects the result for unsaved changes. Rows become
    // records through materialize, changed records are judged by their values in memory, and
    // sorting and limiting are done here whenever SQL could not do them exactly. Without a store
    // only the pending records are searched.
    const EntityDescription* entity =
        m_coordinator ? m_coordinator->managedObjectModel()->entity(request.entityName()) : nullptr;
    if (!entity) {
        setError(error,
                 StoreError::make(StoreFetchError, QStringLiteral("No entity named '%1'.").arg(request.entityName())));
        return std::nullopt;
    }
    const Predicate predicate = request.predicate().value_or(Predicate::truePredicate());
    if (!predicate.isValid()) {
        setError(error, StoreError::make(StoreFetchError, predicate.errorString()));
        return std::nullopt;
    }
    const bool pending = request.includesPendingChanges();
    QList<ManagedObjectPtr> changed;
    std::unordered_set<const ManagedObject*> changedSet;
    if (pending) {
        // Inserted and updated records of this very entity. A record can be in both lists or twice
        // in one, so the set lets it in once.
        for (const auto* list : {&m_inserted, &m_updated})
            for (const ManagedObjectPtr& o : *list)
                if (&o->entity() == entity && !o->m_deleted && changedSet.insert(o.get()).second)
                    changed.append(o);
    }
    QList<ManagedObjectPtr> results;
    bool sortedBySql = false;
    if (PersistentStore* s = store()) {
        const PersistentStore::SqlFilter filter = s->translate(*entity, predicate);
        bool orderOk = false;
        const QString orderBy = s->orderBy(*entity, request.sortDescriptors(), &orderOk);
        bool deletedOfEntity = false;
        if (pending)
            for (const ManagedObjectPtr& o : m_deleted)
                deletedOfEntity = deletedOfEntity || &o->entity() == entity;
        // True when the rows the database picks are the final result: the whole predicate could be
        // written as SQL and no unsaved change touches this entity.
        const bool exactInSql = filter.complete && changed.isEmpty() && !deletedOfEntity;
        // The limit goes to SQL only if both the choice and the order of rows are final there.
        // With a limit of 10 and one of those rows deleted but unsaved, SQL would hand back 10 and
        // only 9 would be left, though an eleventh might match. 0 asks for all rows.
        const int limit = exactInSql && orderOk ? request.fetchLimit() : 0;
        PersistentStore::Rows rows;
        if (!s->fetchRows(*entity, filter, orderOk ? orderBy : QString(), limit, &rows, error))
            return std::nullopt;
        const std::shared_ptr<FetchBatch> batch = batchToManyLoads(*entity, &rows);
        const FillPlan plan(*this, *entity);
        const ManagedObjectID ofRows = s->objectID(*entity, 0);
        results.reserve(qsizetype(rows.rows.size()));
        for (size_t i = 0; i < rows.rows.size(); ++i) {
            // Looked at after each 255 rows or so, first at index 255, to keep the check cheap. A
            // cancelled fetch returns nullopt without setting `error`, so callers cannot expect a
            // message.
            if ((i + 1) % 256 == 0 && CancellationScope::cancelled())
                return std::nullopt;
            const Row& row = rows.rows[i];
            ManagedObjectPtr o = materialize(ofRows.withPrimaryKey(row.pk), &row, rows.toOneOf(i), plan, batch);
            // The database matched these by their stored values, which may no longer hold. Deleted
            // records drop out, and changed ones are judged once more below by what they hold now.
            if (pending && (o->m_deleted || changedSet.count(o.get())))
                continue;
            // When only part of the predicate became SQL, the rows may include too many, so the
            // full predicate is checked on each record.
            if (!filter.complete && !predicate.evaluate(*o))
                continue;
            results.append(std::move(o));
        }
        sortedBySql = orderOk;
    }
    // Adds changed records that match now, including inserted ones that have no row yet. They land
    // at the end, which is why adding even one calls for a new sort.
    bool added = false;
    for (const ManagedObjectPtr& o : changed) {
        if (predicate.evaluate(*o)) {
            results.append(o);
            added = true;
        }
    }
    if ((!sortedBySql || added) && !request.sortDescriptors().isEmpty()) {
        const QList<SortDescriptor> sorts = request.sortDescriptors();
        std::stable_sort(results.begin(), results.end(), [&](const ManagedObjectPtr& a, const ManagedObjectPtr& b) {
            for (const SortDescriptor& sd : sorts) {
                const int c = sd.compareObjects(*a, *b);
                if (c != 0)
                    return c < 0;
            }
            // Records equal under every descriptor are ordered by key, so the order does not
            // depend on where a changed record was appended.
            return a->m_id.primaryKey() < b->m_id.primaryKey();
        });
    }
    // Does the cut when SQL was not given the limit. It has to follow the sort, or the wrong
    // records would be dropped.
    if (request.fetchLimit() > 0 && results.size() > request.fetchLimit())
        results.resize(request.fetchLimit());
    return results;
}

// Counts in SQL when it can, without making any records. Otherwise it runs the fetch and counts
// the result, which also produces the errors for an unknown entity or an invalid predicate.
std::optional<qint64> ManagedObjectContext::countForFetchRequest(const FetchRequest& request, StoreError* error) {
    FetchRequest plain = request;
    // Order makes no difference to a count. The limit stays, because it does.
    plain.setSortDescriptors({});
    const EntityDescription* entity =
        m_coordinator ? m_coordinator->managedObjectModel()->entity(request.entityName()) : nullptr;
    PersistentStore* s = store();
    // Looks only at the lists, not at the flags. An entry that is no longer really changed costs
    // the slower route but cannot make the count wrong.
    const bool changes =
        std::any_of(m_inserted.begin(), m_inserted.end(), [&](const auto& o) { return &o->entity() == entity; }) ||
        std::any_of(m_updated.begin(), m_updated.end(), [&](const auto& o) { return &o->entity() == entity; }) ||
        std::any_of(m_deleted.begin(), m_deleted.end(), [&](const auto& o) { return &o->entity() == entity; });
    if (entity && s && (!changes || !request.includesPendingChanges())) {
        const Predicate predicate = request.predicate().value_or(Predicate::truePredicate());
        if (predicate.isValid()) {
            const auto filter = s->translate(*entity, predicate);
            if (filter.complete) {
                auto n = s->countRows(*entity, filter, error);
                // A count obeys the request's limit like a fetch: 40 matching rows with a limit of
                // 25 count as 25.
                if (n && request.fetchLimit() > 0)
                    *n = std::min<qint64>(*n, request.fetchLimit());
                return n;
            }
        }
    }
    auto results = executeFetchRequest(plain, error);
    if (!results)
        return std::nullopt;
    return results->size();
}

// ----- change sets

bool ManagedObjectContext::hasChanges() const {
    if (!m_inserted.isEmpty())
        return true;
    // A record inserted and deleted again between two saves leaves nothing to write, so only
    // deleted records that have a row count as a change.
    for (const ManagedObjectPtr& o : m_deleted)
        if (o->m_savedOnce)
            return true;
    for (const ManagedObjectPtr& o : m_updated)
        if (o->m_updated && !o->m_deleted)
            return true;
    return false;
}

QList<ManagedObjectPtr> ManagedObjectContext::insertedObjects() const {
    return m_inserted;
}

QList<ManagedObjectPtr> ManagedObjectContext::updatedObjects() const {
    QList<ManagedObjectPtr> out;
    QSet<const ManagedObject*> seen;
    seen.reserve(m_updated.size());
    for (const ManagedObjectPtr& o : m_updated) {
        // Each record belongs to one change set: deleted and inserted ones are reported by their
        // own lists, even if they were also changed.
        if (!o->m_updated || o->m_deleted || o->m_inserted || seen.contains(o.get()))
            continue;
        seen.insert(o.get());
        out.append(o);
    }
    return out;
}

QList<ManagedObjectPtr> ManagedObjectContext::deletedObjects() const {
    QList<ManagedObjectPtr> out;
    for (const ManagedObjectPtr& o : m_deleted)
        if (o->m_savedOnce)
            out.append(o);
    return out;
}

QList<ManagedObjectPtr> ManagedObjectContext::registeredObjects() const {
    QList<ManagedObjectPtr> out;
    m_registered.forEach([&out](const Registered& r) {
        if (ManagedObjectPtr o = r.weak.lock())
            out.append(o);
    });
    return out;
}

// Gives a record its lasting identifier and rewrites every mention of the old one. This looks
// through the relationships of all live records, so each call costs time in proportion to their
// number.
void ManagedObjectContext::reassignID(const ManagedObjectPtr& object, const ManagedObjectID& id) {
    const ManagedObjectID old = object->m_id;
    // The registry is keyed by identifier, so the old entry has to go while the record can still
    // be found under it.
    forget(old, object.get());
    object->m_id = id;
    registerObject(object);
    m_registered.forEach([&](const Registered& r) {
        ManagedObjectPtr o = r.weak.lock();
        if (!o)
            return;
        // Looked through before written: a write access would copy every record's relationships.
        for (auto* relations : {&o->m_relations, &o->m_committedRelations})
            for (qsizetype r = 0; r < relations->size(); ++r) {
                if (relations->at(r).one == old)
                    (*relations)[r].one = id;
                if (const qsizetype at = relations->at(r).ids.indexOf(old); at >= 0)
                    for (ManagedObjectID& member : (*relations)[r].ids)
                        if (member == old)
                            member = id;
            }
    });
}

// ----- saving

void ManagedObjectContext::postSaveNotification(const QString& name, const QList<ManagedObjectPtr>& inserted,
                                                const QList<ManagedObjectPtr>& updated,
                                                const QList<ManagedObjectPtr>& deleted) {
    // A save of 100,000 records would make two lists of them for nobody.
    if (!NotificationCenter::defaultCenter().hasObservers(name, this))
        return;
    const auto asList = [](const QList<ManagedObjectPtr>& objects) {
        QVariantList list;
        for (const auto& o : objects)
            list.append(QVariant::fromValue(ObjectPtr(o)));
        return list;
    };
    QVariantMap info;
    info.insert(InsertedObjectsKey, asList(inserted));
    info.insert(UpdatedObjectsKey, asList(updated));
    info.insert(DeletedObjectsKey, asList(deleted));
    NotificationCenter::defaultCenter().post(name, shared_from_this(), info);
}

// Runs the hooks, validates, writes, and only then moves the records to their saved state. If
// validation or the write fails, the records stay in the change lists with their flags. With
// nothing to save it returns true without posting a notification.
bool ManagedObjectContext::save(StoreError* error) {
    // Hooks and observers run during a save and may call save themselves; the inner call is turned
    // down.
    if (m_saving) {
        setError(error, StoreError::make(StoreOperationError, QStringLiteral("A save is already running.")));
        return false;
    }
    if (!hasChanges())
        return true;
    PersistentStore* s = store();
    if (!s) {
        setError(error, StoreError::make(StoreOperationError, QStringLiteral("This context has no persistent store.")));
        return false;
    }
    m_saving = true;
    // Asked here as well as in postSaveNotification, so that without observers the three lists are
    // not even built.
    if (NotificationCenter::defaultCenter().hasObservers(ManagedObjectContextWillSaveNotification, this))
        postSaveNotification(ManagedObjectContextWillSaveNotification, insertedObjects(), updatedObjects(),
                             deletedObjects());
    // willSave may change more records; those get their turn too. Each record asked is marked while the hooks
    // run (a set of a save's 100,000 records would cost more than the hooks), and held so the marks can go after.
    std::vector<ManagedObjectPtr> asked;
    asked.reserve(size_t(m_inserted.size() + m_updated.size() + m_deleted.size()));
    // Each pass asks records not asked before. If A's willSave changes B, pass one asks A, pass
    // two asks B and pass three finds nobody and stops. The bound of four keeps hooks that go on
    // changing new records from running forever; records first changed in the last pass are saved
    // without being asked.
    for (int pass = 0; pass < 4; ++pass) {
        const size_t start = asked.size();
        for (const auto* list : {&m_inserted, &m_updated, &m_deleted})
            for (const ManagedObjectPtr& o : *list)
                if ((o->m_inserted || o->m_updated || (o->m_deleted && o->m_savedOnce)) && !o->m_askedToSave) {
                    o->m_askedToSave = true;
                    asked.push_back(o);
                }
        if (asked.size() == start)
            break;
        // The hooks run after the lists have been walked, because a hook may add records to those
        // same lists.
        for (size_t i = start; i < asked.size(); ++i)
            asked[i]->willSave();
    }
    for (const ManagedObjectPtr& o : asked)
        o->m_askedToSave = false;
    asked = {};
    // Taken after the hooks, so that records they changed are validated and written too.
    const QList<ManagedObjectPtr> inserted = insertedObjects();
    const QList<ManagedObjectPtr> updated = updatedObjects();
    const QList<ManagedObjectPtr> deleted = deletedObjects();

    QList<StoreError> errors;
    // All records are validated before anything is reported, so the caller gets every problem at
    // once. A single error is passed on as it is; several are wrapped in one error that lists them
    // under StoreDetailedErrorsKey.
    for (const ManagedObjectPtr& o : inserted)
        o->validateForInsert(errors);
    for (const ManagedObjectPtr& o : updated)
        o->validateForUpdate(errors);
    for (const ManagedObjectPtr& o : deleted)
        o->validateForDelete(errors);
    if (!errors.isEmpty()) {
        m_saving = false;
        if (errors.size() == 1) {
            setError(error, errors.front());
        } else {
            QVariantList detailed;
            for (const StoreError& e : errors)
                detailed.append(QVariant::fromValue(e));
            QVariantMap info;
            info.insert(StoreDetailedErrorsKey, detailed);
            setError(error, StoreError::make(StoreValidationMultipleErrorsError,
                                             QStringLiteral("Multiple validation errors occurred."), info));
        }
        return false;
    }
    // Done for all inserted records before the first row is written, since references to temporary
    // identifiers are left out of the rows.
    for (const ManagedObjectPtr& o : inserted)
        if (o->m_id.isTemporaryID() && !s->isReadOnly())
            reassignID(o, s->objectID(o->entity(), s->allocatePrimaryKey(o->entity())));

    if (!writeChanges(inserted, updated, deleted, error)) {
        m_saving = false;
        return false;
    }
    for (const ManagedObjectPtr& o : inserted) {
        o->m_inserted = false;
        o->m_savedOnce = true;
        // The version a freshly inserted row is taken to have, to be checked against at its next
        // update.
        o->m_rowVersion = 1;
        o->m_committedValues = o->m_values;
        o->m_committedRelations = o->m_relations;
    }
    for (const ManagedObjectPtr& o : updated) {
        o->m_updated = false;
        o->m_committedValues = o->m_values;
        o->m_committedRelations = o->m_relations;
    }
    // The full list, unlike `deleted`, includes records that were inserted and deleted without
    // ever being saved. They too must leave the registry and lose their context.
    const QList<ManagedObjectPtr> allDeleted = m_deleted;
    std::unordered_set<const ManagedObject*> gone;
    for (const ManagedObjectPtr& o : allDeleted) {
        forget(o->m_id, o.get());
        gone.insert(o.get());
        o->setContext(nullptr);
    }
    if (!gone.empty())
        m_retained.removeIf([&](const ManagedObjectPtr& o) { return gone.count(o.get()) > 0; });
    // Also clears the mark on records that `updated` left out, such as those that were deleted.
    for (const ManagedObjectPtr& o : m_updated)
        o->m_updated = false;
    // Emptied, not cleared: the lists share their blocks with the copies above, and clearing a shared list makes
    // a new block as large.
    m_inserted = {};
    m_updated = {};
    m_deleted = {};
    // Cleared before didSave and the notification, so code run from there may start another save.
    m_saving = false;
    for (const auto& list : {inserted, updated, deleted})
        for (const ManagedObjectPtr& o : list)
            o->didSave();
    postSaveNotification(ManagedObjectContextDidSaveNotification, inserted, updated, deleted);
    return true;
}

// Row keys of the members from `from` on. Temporary ones have no row and are left out.
static QList<qint64> memberKeys(const QList<ManagedObjectID>& ids, qsizetype from = 0) {
    QList<qint64> out;
    out.reserve(ids.size() - from);
    for (qsizetype i = from; i < ids.size(); ++i)
        if (!ids[i].isTemporaryID())
            out.append(ids[i].primaryKey());
    return out;
}

// How many members `now` keeps from the start of `saved` when it only adds to or cuts the end of it; nullopt
// when it changes more, or when temporary members (no row, so no place among the rows) would shift the rows.
static std::optional<qsizetype> keptFromStart(const QList<ManagedObjectID>& saved, const QList<ManagedObjectID>& now,
                                              bool temporaries) {
    // For saved {4, 7, 9}: now {4, 7} gives 2, now {4, 7, 9, 12} gives 3, and now {7, 4, 9} gives
    // nullopt because the first keys differ. An empty list on either side gives 0.
    const qsizetype kept = std::min(saved.size(), now.size());
    for (qsizetype i = 0; i < kept; ++i)
        if (saved[i].primaryKey() != now[i].primaryKey())
            return std::nullopt;
    if (temporaries) {
        const auto temporary = [](const ManagedObjectID& id) { return id.isTemporaryID(); };
        if (std::any_of(saved.cbegin(), saved.cend(), temporary) || std::any_of(now.cbegin(), now.cend(), temporary))
            return std::nullopt;
    }
    return kept;
}

static Row rowOf(const ManagedObject& o, const RecordValues& values, const QVector<qint64>& toOne, qint64 pk) {
    // The version is not set here; updateRow receives it as an argument of its own.
    Row row;
    row.pk = pk;
    row.attributes = values;
    row.toOne = toOne;
    (void)o;
    return row;
}

// Writes the whole change set in one transaction: either everything is committed or the store is
// rolled back. The records' flags and committed values are left to save, which updates them after
// success.
bool ManagedObjectContext::writeChanges(const QList<ManagedObjectPtr>& inserted, const QList<ManagedObjectPtr>& updated,
                                        const QList<ManagedObjectPtr>& deleted, StoreError* error) {
    PersistentStore* s = store();
    if (!s->begin(error))
        return false;
    // One key per relationship index, as a row expects it. To-manys, empty to-ones and members
    // that have no row yet all become 0.
    const auto toOnes = [](const ManagedObject& o) {
        QVector<qint64> out(o.m_relations.size());
        for (qsizetype i = 0; i < o.m_relations.size(); ++i) {
            const ManagedObjectID& id = o.m_relations.at(i).one;
            out[i] = o.entity().relationships()[size_t(i)]->isToMany() || !id.isValid() || id.isTemporaryID()
                         ? 0
                         : id.primaryKey();
        }
        return out;
    };
    // Once a step fails the later ones are skipped, so `error` keeps the report of the first
    // failure.
    bool ok = true;
    for (const ManagedObjectPtr& o : deleted)
        ok = ok && s->deleteRow(o->entity(), o->m_id.primaryKey(), error);
    for (const ManagedObjectPtr& o : inserted) {
        if (!ok)
            break;
        ok = s->insertRow(o->entity(), rowOf(*o, o->m_values, toOnes(*o), o->m_id.primaryKey()), error);
        for (size_t i = 0; ok && i < o->entity().relationships().size(); ++i) {
            const RelationshipDescription& r = *o->entity().relationships()[i];
            // Only join-table members are written from this side. Other to-manys live in a column
            // of the members' rows and are saved with those.
            if (r.usesJoinTable() && !o->m_relations.at(qsizetype(i)).ids.isEmpty())
                ok = s->writeToMany(r, o->m_id.primaryKey(), memberKeys(o->m_relations.at(qsizetype(i)).ids), error,
                                    true);
        }
    }
    for (const ManagedObjectPtr& o : updated) {
        if (!ok)
            break;
        ok = writeUpdate(*o, error);
    }
    if (ok && s->metadataChanged())
        ok = s->writeMetadata(error);
    ok = ok && s->commit(error);
    if (!ok)
        s->rollback();
    return ok;
}

// Writes only the columns and join-table lists that differ from the committed state. The row's
// version guards against overwriting another writer's change unnoticed; the merge policy decides
// what happens then.
bool ManagedObjectContext::writeUpdate(ManagedObject& o, StoreError* error) {
    PersistentStore* s = store();
    const EntityDescription& entity = o.entity();
    QVector<int> attributes, toOnes;
    for (size_t i = 0; i < entity.attributes().size(); ++i)
        if (!entity.attributes()[i]->isTransient() && !o.m_values.equals(qsizetype(i), o.m_committedValues))
            attributes.append(int(i));
    QVector<qint64> toOneKeys(o.m_relations.size());
    QVector<int> toManys;
    for (size_t i = 0; i < entity.relationships().size(); ++i) {
        const RelationshipDescription& r = *entity.relationships()[i];
        const auto& now = o.m_relations.at(qsizetype(i));
        toOneKeys[qsizetype(i)] = !r.isToMany() && now.one.isValid() ? now.one.primaryKey() : 0;
        // A relationship that was never loaded cannot have been changed here, so its stored
        // members are left alone.
        if (!now.loaded || now.sameMembers(o.m_committedRelations.at(qsizetype(i))))
            continue;
        if (!r.isToMany())
            toOnes.append(int(i));
        else if (r.usesJoinTable())
            toManys.append(int(i));
    }
    // Nothing that has a column or a join table differs, for instance when only a transient
    // attribute was set. The row and its version stay untouched.
    if (attributes.isEmpty() && toOnes.isEmpty() && toManys.isEmpty())
        return true;
    Row row = rowOf(o, o.m_values, toOneKeys, o.m_id.primaryKey());
    // A negative result is a failure, and 0 means no row with this key and version was found:
    // another writer has changed or deleted it.
    int written = s->updateRow(entity, row, attributes, toOnes, o.m_rowVersion, error);
    if (written < 0)
        return false;
    if (written == 0) { // someone else wrote the row since it was read
        StoreError readError;
        auto stored = s->fetchRow(entity, o.m_id.primaryKey(), &readError);
        // Under this policy a conflict ends the save with an error. Under the others, what this
        // context changed is written over the stored row.
        if (m_mergePolicy == MergePolicy::Error) {
            QVariantMap info;
            info.insert(StoreValidationObjectErrorKey, o.description());
            setError(error, StoreError::make(StoreMergeError,
                                             stored ? QStringLiteral("The record was changed by another writer.")
                                                    : QStringLiteral("The record was deleted by another writer."),
                                             info));
            return false;
        }
        if (!stored) {
            if (!s->insertRow(entity, row, error))
                return false;
            for (size_t i = 0; i < entity.relationships().size(); ++i)
                if (entity.relationships()[i]->usesJoinTable() && !toManys.contains(int(i)))
                    toManys.append(int(i));
            // The row starts over: with the increment at the end its version is 1, the same as
            // save gives a new record.
            o.m_rowVersion = 0;
        } else {
            // Passes -1 in place of the version, so the changed columns are written although the
            // version has moved on.
            if (s->updateRow(entity, row, attributes, toOnes, -1, error) < 0)
                return false;
            // Properties this context did not change take the stored values.
            for (size_t i = 0; i < entity.attributes().size(); ++i)
                if (!entity.attributes()[i]->isTransient() && !attributes.contains(int(i)) &&
                    !o.m_values.equals(qsizetype(i), stored->attributes)) {
                    o.ensureValues();
                    o.m_values.set(qsizetype(i), stored->attributes.at(qsizetype(i)));
                    entity.noteAttributeChanged();
                }
            // Example: read at version 3, raised to 4 by another writer. The first update finds no
            // row, the second goes through, and the record goes from 4 to 5 below.
            o.m_rowVersion = stored->opt;
        }
    }
    // Written at the version this context read: nobody else changed the record since, so its saved to-manys are
    // what the store holds and the store may write just their ends.
    const bool versionHeld = written == 1;
    // Only records made while no store was attached have temporary identifiers.
    const bool temporaries = m_nextTemporaryKey != -1;
    for (int i : toManys) {
        const RelationshipDescription& r = *entity.relationships()[size_t(i)];
        const QList<ManagedObjectID>& now = o.m_relations.at(i).ids;
        const ManagedObject::Relation& saved = o.m_committedRelations.at(i);
        // After a conflict the saved list may no longer match the store, so the shortcut is taken
        // only if the first update went through and the saved members were really read.
        if (versionHeld && saved.loaded)
            if (const auto kept = keptFromStart(saved.ids, now, temporaries)) {
                // Saved {4, 7, 9} and now {4, 7, 9, 12} keep 3, so only key 12 is passed on. An
                // empty result is an error; false means the store did not do it this way, and the
                // whole list is written below.
                const auto done =
                    s->writeToManyEnd(r, o.m_id.primaryKey(), saved.ids.size(), *kept, memberKeys(now, *kept), error);
                if (!done)
                    return false;
                if (*done)
                    continue;
            }
        if (!s->writeToMany(r, o.m_id.primaryKey(), memberKeys(now), error))
            return false;
    }
    ++o.m_rowVersion;
    return true;
}

// Returns changed and deleted records to their committed state from memory, without reading the
// store, and drops the records inserted since the last save.
void ManagedObjectContext::rollback() {
    const QList<ManagedObjectPtr> inserted = m_inserted;
    QList<ManagedObjectPtr> restored;
    std::unordered_set<const ManagedObject*> seen;
    // The set keeps a record that was changed and then deleted from being restored twice, which
    // would announce its changes twice.
    for (const auto* list : {&m_updated, &m_deleted})
        for (const ManagedObjectPtr& o : *list)
            if (o->m_savedOnce && seen.insert(o.get()).second)
                restored.append(o);
    // Inserted and then deleted without a save: these are no longer in the inserted list, so they
    // are detached here.
    for (const ManagedObjectPtr& o : m_deleted)
        if (!o->m_savedOnce)
            o->setContext(nullptr);
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    std::unordered_set<const ManagedObject*> dropped;
    for (const ManagedObjectPtr& o : inserted) {
        o->m_inserted = false;
        forget(o->m_id, o.get());
        dropped.insert(o.get());
        o->setContext(nullptr);
    }
    if (!dropped.empty())
        m_retained.removeIf([&](const ManagedObjectPtr& o) { return dropped.count(o.get()) > 0; });
    for (const ManagedObjectPtr& o : restored) {
        const EntityDescription& entity = o->entity();
        // Found before anything is put back, since afterwards the two states are equal and the
        // changed keys could not be told.
        QStringList keys;
        for (size_t i = 0; i < entity.attributes().size(); ++i)
            if (!o->m_values.equals(qsizetype(i), o->m_committedValues))
                keys.append(entity.attributes()[i]->name());
        for (size_t i = 0; i < entity.relationships().size(); ++i)
            if (!o->m_relations.at(qsizetype(i)).sameMembers(o->m_committedRelations.at(qsizetype(i))))
                keys.append(entity.relationships()[i]->name());
        for (const QString& k : keys)
            o->willChangeValueForKey(k);
        o->m_values = o->m_committedValues;
        o->m_relations = o->m_committedRelations;
        entity.noteAttributeChanged();
        o->noteRelationsChanged();
        o->m_updated = false;
        o->m_deleted = false;
        // In reverse, so that the did-change calls close the will-change calls like nested
        // brackets. They come after the values and flags are back, so observers see the restored
        // record.
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            o->didChangeValueForKey(*it);
    }
}

// Lets go of every record and drops unsaved changes without writing them. Records still held
// elsewhere keep their values but have no context, and later look-ups make new objects for the
// same identifiers.
void ManagedObjectContext::reset() {
    m_registered.forEach([](const Registered& r) {
        if (ManagedObjectPtr o = r.weak.lock())
            o->setContext(nullptr);
    });
    m_registered.clear();
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    m_retained.clear();
}

} // namespace platform

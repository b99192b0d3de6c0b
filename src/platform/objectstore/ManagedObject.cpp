/*
 * Holds one record's attribute values and relationship members, filling them from the owning
 * context on first use and telling that context when they change. Setters funnel into
 * assignAttribute or setRelationship, and the to-many mutators mostly into the raw functions,
 * which change a single record; inverseAdded and inverseRemoved then bring the other side into
 * step. Relationships are kept as identifiers and turned into records through the context when
 * read. Current and committed copies sit side by side and are compared to find what changed. Index
 * arguments are positions in the record's own entity, and a fault must be filled before its state
 * is read or written.
 */
#include "platform/objectstore/ManagedObject.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QSet>
#include <algorithm>
#include <atomic>
#include <limits>
#include <unordered_set>

namespace platform {

// Built on the first call and kept for the run; initialisation of a local static happens once even
// when threads race for it.
const ClassInfo& ManagedObject::staticClassInfo() {
    static const ClassInfo info = ClassInfoBuilder<ManagedObject>(QStringLiteral("ManagedObject"), Object::staticClassInfo()).build();
    return info;
}

ManagedObject::ManagedObject() = default;

ManagedObject::~ManagedObject() {
    // The context is held weakly, so there may be none left to unregister from. The plain pointer
    // goes along because no shared pointer to this record can be had any more while it is being
    // destroyed.
    if (auto ctx = managedObjectContext())
        ctx->forget(m_id, this);
}

ManagedObjectID ManagedObject::objectID() const { return m_id; }

// A weak_ptr must not be copied while another thread assigns it, hence the lock. The result keeps
// the context alive for as long as the caller holds it, so callers take it once, test it for null
// and go on using that copy.
std::shared_ptr<ManagedObjectContext> ManagedObject::managedObjectContext() const {
    std::lock_guard lock(m_contextLock);
    return m_context.lock();
}

void ManagedObject::setContext(const std::shared_ptr<ManagedObjectContext>& context) {
    std::lock_guard lock(m_contextLock);
    m_context = context;
}

void ManagedObject::setContext(const std::weak_ptr<ManagedObjectContext>& context) {
    std::lock_guard lock(m_contextLock);
    m_context = context;
}

std::shared_ptr<RecordContext> ManagedObject::recordContext() const { return managedObjectContext(); }

// Null when no shared pointer owns the record, as during its destruction. The const cast is needed
// because weak_from_this of a const object gives a pointer to const.
ManagedObjectPtr ManagedObject::self() const {
    return std::static_pointer_cast<ManagedObject>(std::const_pointer_cast<Object>(weak_from_this().lock()));
}

// Const because plain reads trigger it; the context fills the values through the cast.
void ManagedObject::fireFault() const {
    if (!m_fault)
        return;
    if (auto ctx = managedObjectContext())
        ctx->fireFault(const_cast<ManagedObject&>(*this));
    // Cleared with or without a context, so a record that lost its context does not try again and
    // reads what it holds.
    m_fault = false;
}

void ManagedObject::ensureLoaded(int index) const {
    fireFault();
    // Read without a write access, which would copy the relationships the saved copy shares.
    if (m_relations.at(index).loaded)
        return;
    const RelationshipDescription& r = *m_entity->relationships()[size_t(index)];
    auto ctx = managedObjectContext();
    QList<ManagedObjectID> ids = ctx ? ctx->loadToMany(*this, r) : QList<ManagedObjectID>{};
    // Members read from the store are saved state as much as current: with no change pending, the two copies
    // stay one.
    const bool shared = m_relations.constData() == m_committedRelations.constData();
    // This write access detaches the list from the committed copy, so whether the two were shared
    // had to be asked before it.
    Relation& rel = m_relations[index];
    // value(0) of an empty list is a default identifier, which leaves a to-one without a member
    // invalid.
    if (r.isToMany())
        rel.ids = std::move(ids);
    else
        rel.one = ids.value(0);
    // Set even if there was no context to ask: the relationship then reads as empty from here on.
    rel.loaded = true;
    // Sharing again saves a second copy. Otherwise just this entry goes into the committed list:
    // with a change pending in relationship 0 while 1 is read, committed entry 0 keeps the old
    // members and the change still shows.
    if (shared)
        m_committedRelations = m_relations;
    else
        m_committedRelations[index] = rel;
}

void ManagedObject::noteRelationsChanged() {
    // One counter serves all records, so two changes in a run never get the same stamp, whichever
    // records they touch. The first change gives 1, leaving 0 for a record whose relationships
    // have not changed. Relaxed order is enough, since the number need only be unique and guards
    // no other data.
    static std::atomic<quint64> stamps{0};
    m_relationsStamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The context hears of the first change only: a record already inserted or marked updated returns
// at once. The flag is set before the call, so a change made from within noteUpdated does not
// report again.
void ManagedObject::markUpdated() {
    if (m_inserted || m_updated)
        return;
    m_updated = true;
    if (auto ctx = managedObjectContext())
        ctx->noteUpdated(*this);
}

QVariant ManagedObject::valueForKey(const QString& key) const {
    // Keys of the class table come first so that typed accessors win. Such an accessor has to read
    // with primitiveValueForKey, which skips the table; valueForKey on its own key would lead back
    // to itself.
    if (classInfo().property(key))
        return Object::valueForKey(key);
    return primitiveValueForKey(key);
}

QVariant ManagedObject::primitiveValueForKey(const QString& key) const {
    const int a = m_entity->attributeIndex(key);
    if (a >= 0) {
        fireFault();
        return m_values.at(a);
    }
    // No fireFault here, because relationshipValue does it through ensureLoaded.
    const int r = m_entity->relationshipIndex(key);
    if (r >= 0)
        return relationshipValue(r);
    return valueForUndefinedKey(key);
}

// Gives a record or a null value for a to-one, and a list for a to-many. Identifiers the context
// has no record for are left out, so a position in the returned list can be lower than the one in
// the stored identifiers.
QVariant ManagedObject::relationshipValue(int index) const {
    ensureLoaded(index);
    const RelationshipDescription& r = *m_entity->relationships()[size_t(index)];
    auto ctx = managedObjectContext();
    if (!r.isToMany()) {
        const ManagedObjectID& one = m_relations.at(index).one;
        ManagedObjectPtr target = ctx && one.isValid() ? ctx->objectWithID(one) : nullptr;
        return target ? QVariant::fromValue(ObjectPtr(target)) : QVariant();
    }
    const QList<ManagedObjectID>& ids = m_relations.at(index).ids;
    QVariantList list;
    list.reserve(ids.size());
    if (ctx)
        for (const ManagedObjectID& id : ids)
            if (ManagedObjectPtr member = ctx->objectWithID(id))
                list.append(QVariant::fromValue(ObjectPtr(member)));
    return list;
}

QList<ManagedObjectPtr> ManagedObject::objectsForKey(const QString& key) const {
    QList<ManagedObjectPtr> out;
    const int r = m_entity->relationshipIndex(key);
    if (r < 0)
        return out;
    const QVariant v = relationshipValue(r);
    if (!m_entity->relationships()[size_t(r)]->isToMany()) {
        // A to-one without a member gives an empty pointer here, and the result stays empty.
        if (auto o = std::dynamic_pointer_cast<ManagedObject>(v.value<ObjectPtr>()))
            out.append(o);
        return out;
    }
    for (const QVariant& e : v.toList())
        out.append(std::static_pointer_cast<ManagedObject>(e.value<ObjectPtr>()));
    return out;
}

QList<ManagedObjectID> ManagedObject::objectIDsForKey(const QString& key) const {
    const int r = m_entity->relationshipIndex(key);
    if (r < 0 || !m_entity->relationships()[size_t(r)]->isToMany())
        return {};
    ensureLoaded(r);
    return m_relations[r].ids;
}

qsizetype ManagedObject::countOfObjectsForKey(const QString& key) const {
    const int r = m_entity->relationshipIndex(key);
    if (r < 0)
        return 0;
    if (!m_entity->relationships()[size_t(r)]->isToMany())
        return objectsForKey(key).size();
    fireFault();
    const auto ctx = managedObjectContext();
    // Without a context objectsForKey finds no records, so the count agrees with it.
    if (!ctx)
        return 0;
    // Members not read yet are all rows of the store: counted there, so that a count of every song's marks does
    // not keep them all.
    if (!m_relations.at(r).loaded)
        return ctx->countToMany(*this, *m_entity->relationships()[size_t(r)]);
    // With a saved member, a registered temporary one and a temporary one no longer registered,
    // this gives 2.
    qsizetype count = 0;
    // The members objectsForKey would find: registered ones, and rows of the store it would make faults for.
    for (const ManagedObjectID& id : m_relations.at(r).ids)
        if (ctx->objectRegisteredForID(id) || (id.isValid() && !id.isTemporaryID()))
            ++count;
    return count;
}

bool ManagedObject::setValueForKey(const QVariant& value, const QString& key) {
    if (const ClassInfo::Property* p = classInfo().property(key)) {
        // A class property without a setter refuses the value; it does not fall back to an entity
        // attribute of the same name.
        if (!p->set)
            return false;
        p->set(*this, value);
        return true;
    }
    return setStoredValue(value, key);
}

bool ManagedObject::assignAttribute(int index, const QVariant& value, bool notify) {
    bool ok = false;
    // Converted before anything else, so a refused value sends no notification and does not even
    // fill the fault.
    const QVariant v = m_entity->attributes()[size_t(index)]->coerce(value, &ok);
    if (!ok)
        return false;
    fireFault();
    const QString& key = m_entity->attributes()[size_t(index)]->name();
    if (notify)
        willChangeValueForKey(key);
    // A value set without notice that is kept only in memory (what a record works out as it is read), or that the
    // record holds already, is no change to save: each read would otherwise make the record changed and every
    // save write it again.
    const bool differs = m_values.at(index) != v;
    // Examples: a transient value set without notice is stored but leaves the record unmarked; an
    // equal value set with notice leaves the stored values alone yet still marks the record and
    // notifies.
    const bool change = notify || (!m_entity->attributes()[size_t(index)]->isTransient() && differs);
    // The same value again leaves the values shared with the saved copy (a write would copy them all).
    if (differs) {
        // A record that was never filled has no slots yet, and set needs one at this index.
        ensureValues();
        m_values.set(index, v);
        m_entity->noteAttributeChanged();
    }
    // Marked before the did-change notice, so observers find the record already counted as
    // updated.
    if (change)
        markUpdated();
    if (notify)
        didChangeValueForKey(key);
    return true;
}

bool ManagedObject::setStoredValue(const QVariant& value, const QString& key) {
    if (const int a = m_entity->attributeIndex(key); a >= 0)
        return assignAttribute(a, value, notifies(key));
    const int r = m_entity->relationshipIndex(key);
    if (r >= 0)
        return setRelationship(r, value, notifies(key), true);
    return setValueForUndefinedKey(value, key);
}

// Differs from setStoredValue in three ways: no notifications, no inverse upkeep, and an unknown
// key gives false where setStoredValue hands it to setValueForUndefinedKey.
bool ManagedObject::setPrimitiveValueForKey(const QVariant& value, const QString& key) {
    if (const int a = m_entity->attributeIndex(key); a >= 0)
        return assignAttribute(a, value, false);
    const int r = m_entity->relationshipIndex(key);
    return r >= 0 && setRelationship(r, value, false, false);
}

bool ManagedObject::checkMember(const RelationshipDescription& r, const ManagedObjectPtr& object) const {
    // The entity name must match exactly, and both entities must belong to the same model.
    if (!object || object->entity().name() != r.destinationEntityName() || object->entity().model() != m_entity->model())
        return false;
    auto mine = managedObjectContext();
    // Testing mine first matters: two records without a context would otherwise compare equal,
    // null with null.
    return mine && object->managedObjectContext() == mine;
}

void ManagedObject::rawSetToOne(int index, const ManagedObjectID& id, bool notify) {
    // Filled first, so that a later fill cannot put the stored member back over the new one.
    fireFault();
    const QString& key = m_entity->relationships()[size_t(index)]->name();
    if (notify)
        willChangeValueForKey(key);
    Relation& rel = m_relations[index];
    rel.one = id.isValid() ? id : ManagedObjectID();
    rel.loaded = true;
    // Stamp and update mark move before the did-change notice, so an observer that compares stamps
    // sees the change.
    noteRelationsChanged();
    markUpdated();
    if (notify)
        didChangeValueForKey(key);
}

bool ManagedObject::rawInsert(int index, const ManagedObjectID& id, qsizetype at, bool notify) {
    ensureLoaded(index);
    QList<ManagedObjectID>& ids = m_relations[index].ids;
    // False tells the caller that nothing changed and the inverse must be left alone. The search
    // is linear.
    if (ids.contains(id))
        return false;
    // Out-of-range positions are pulled in: with 3 members, 7 becomes 3 and -1 becomes 0. The
    // notifications carry the corrected index.
    at = std::clamp<qsizetype>(at, 0, ids.size());
    const QString& key = m_entity->relationships()[size_t(index)]->name();
    if (notify)
        willChange(KeyValueChangeKind::Insertion, {at}, key);
    ids.insert(at, id);
    noteRelationsChanged();
    markUpdated();
    if (notify)
        didChange(KeyValueChangeKind::Insertion, {at}, key);
    return true;
}

// The position is found before the removal and reported in both notifications. False means the
// record was not a member and nothing was sent.
bool ManagedObject::rawRemove(int index, const ManagedObjectID& id, bool notify) {
    ensureLoaded(index);
    QList<ManagedObjectID>& ids = m_relations[index].ids;
    const qsizetype at = ids.indexOf(id);
    if (at < 0)
        return false;
    const QString& key = m_entity->relationships()[size_t(index)]->name();
    if (notify)
        willChange(KeyValueChangeKind::Removal, {at}, key);
    ids.removeAt(at);
    noteRelationsChanged();
    markUpdated();
    if (notify)
        didChange(KeyValueChangeKind::Removal, {at}, key);
    return true;
}

// Makes the other record point back here after it was added to relationship `index`. It uses the
// raw functions, which do no inverse upkeep themselves, so the two sides do not call each other
// without end.
void ManagedObject::inverseAdded(int index, const ManagedObjectPtr& other) {
    const RelationshipDescription& r = *m_entity->relationships()[size_t(index)];
    const RelationshipDescription* inv = r.inverseRelationship();
    if (!inv || !other)
        return;
    // Positions differ between entities, so the inverse is looked up by name in the other record's
    // entity.
    const int invIndex = other->entity().relationshipIndex(inv->name());
    const bool notify = other->notifies(inv->name());
    if (inv->isToMany()) {
        // The size is read as an argument below, before rawInsert would load the list itself.
        other->ensureLoaded(invIndex);
        other->rawInsert(invIndex, m_id, other->m_relations.at(invIndex).ids.size(), notify);
        return;
    }
    other->fireFault();
    // A copy, since the field is overwritten further down while the old owner is still needed.
    const ManagedObjectID previous = other->m_relations.at(invIndex).one;
    if (previous == m_id)
        return;
    // Example: X is in B's list and is now added to A's. B's list loses X here, then X is pointed
    // at A below. Without this step both lists would hold X.
    if (previous.isValid()) { // the other record leaves its previous owner
        auto ctx = managedObjectContext();
        if (ManagedObjectPtr owner = ctx ? ctx->objectWithID(previous) : nullptr) {
            const int ownerIndex = owner->entity().relationshipIndex(r.name());
            if (r.isToMany())
                owner->rawRemove(ownerIndex, other->m_id, owner->notifies(r.name()));
            else
                owner->rawSetToOne(ownerIndex, {}, owner->notifies(r.name()));
        }
    }
    other->rawSetToOne(invIndex, m_id, notify);
}

void ManagedObject::inverseRemoved(int index, const ManagedObjectPtr& other) {
    const RelationshipDescription* inv = m_entity->relationships()[size_t(index)]->inverseRelationship();
    if (!inv || !other)
        return;
    const int invIndex = other->entity().relationshipIndex(inv->name());
    const bool notify = other->notifies(inv->name());
    if (inv->isToMany()) {
        other->rawRemove(invIndex, m_id, notify);
        return;
    }
    other->fireFault();
    // Cleared only while it still points here; a record that has meanwhile gone to another owner
    // keeps that one.
    if (other->m_relations.at(invIndex).one == m_id)
        other->rawSetToOne(invIndex, {}, notify);
}

// Checks the whole value before changing anything, so a refused value leaves both sides as they
// were. Setting what is already there succeeds without notifications or an update mark.
bool ManagedObject::setRelationship(int index, const QVariant& value, bool notify, bool inverses) {
    const RelationshipDescription& r = *m_entity->relationships()[size_t(index)];
    auto ctx = managedObjectContext();
    if (!r.isToMany()) {
        ManagedObjectPtr target;
        // A nil or null value clears the relationship.
        if (!isNilOrNull(value)) {
            target = std::dynamic_pointer_cast<ManagedObject>(value.value<ObjectPtr>());
            if (!checkMember(r, target))
                return false;
        }
        fireFault();
        const ManagedObjectID previous = m_relations.at(index).one;
        const ManagedObjectID next = target ? target->m_id : ManagedObjectID();
        if (previous == next)
            return true;
        ManagedObjectPtr old = ctx && previous.isValid() ? ctx->objectWithID(previous) : nullptr;
        rawSetToOne(index, next, notify);
        if (inverses) {
            inverseRemoved(index, old);
            inverseAdded(index, target);
        }
        return true;
    }
    QList<ManagedObjectPtr> members;
    if (!isNilOrNull(value)) {
        // Other list types are refused, even those that could be converted.
        if (value.metaType().id() != QMetaType::QVariantList)
            return false;
        const QVariantList list = value.toList();
        members.reserve(list.size());
        // Whole lists of tens of thousands of songs are set this way: membership by hash, not by scanning.
        std::unordered_set<const ManagedObject*> seen;
        seen.reserve(size_t(list.size()));
        for (const QVariant& e : list) {
            auto member = std::dynamic_pointer_cast<ManagedObject>(e.value<ObjectPtr>());
            if (!checkMember(r, member))
                return false;
            // A repeated record keeps its first place: A, B, A becomes A, B.
            if (seen.insert(member.get()).second)
                members.append(member);
        }
    }
    ensureLoaded(index);
    const QList<ManagedObjectID> before = m_relations.at(index).ids;
    QList<ManagedObjectID> after;
    after.reserve(members.size());
    for (const auto& m : members)
        after.append(m->m_id);
    // Order counts: B, A instead of A, B is a change that is notified and saved, though no inverse
    // needs touching.
    if (before == after)
        return true;
    if (notify)
        willChangeValueForKey(r.name());
    m_relations[index].ids = after;
    noteRelationsChanged();
    markUpdated();
    if (notify)
        didChangeValueForKey(r.name());
    if (inverses && ctx) {
        // Example: from A, B, C to B, D, the records A and C lose their link back, D gains one and
        // B is left alone. The loops run over copies, because upkeep may alter this record's own
        // list when a relationship leads back to its own entity.
        const QSet<ManagedObjectID> afterSet(after.cbegin(), after.cend());
        const QSet<ManagedObjectID> beforeSet(before.cbegin(), before.cend());
        for (const ManagedObjectID& id : before)
            if (!afterSet.contains(id))
                inverseRemoved(index, ctx->objectWithID(id));
        for (const auto& m : members)
            if (!beforeSet.contains(m->m_id))
                inverseAdded(index, m);
    }
    return true;
}

bool ManagedObject::insertObject(const QString& key, const ManagedObjectPtr& object, qsizetype index) {
    const int i = m_entity->relationshipIndex(key);
    if (i < 0 || !m_entity->relationships()[size_t(i)]->isToMany() || !checkMember(*m_entity->relationships()[size_t(i)], object))
        return false;
    ensureLoaded(i);
    // Refused rather than clamped as in rawInsert; an index equal to the size appends.
    if (index < 0 || index > m_relations.at(i).ids.size())
        return false;
    // rawInsert looks for the record once: a library's list is long.
    if (rawInsert(i, object->m_id, index, notifies(key)))
        inverseAdded(i, object);
    return true;
}

bool ManagedObject::addObject(const QString& key, const ManagedObjectPtr& object) {
    const int i = m_entity->relationshipIndex(key);
    if (i < 0)
        return false;
    // Loaded first, because the size passed on is the append position. A to-one key is turned down
    // by insertObject.
    ensureLoaded(i);
    return insertObject(key, object, m_relations.at(i).ids.size());
}

bool ManagedObject::removeObject(const QString& key, const ManagedObjectPtr& object) {
    const int i = m_entity->relationshipIndex(key);
    if (i < 0 || !object || !m_entity->relationships()[size_t(i)]->isToMany())
        return false;
    // Stops here for a record that is not a member, so that its link to another owner is not
    // examined.
    if (!rawRemove(i, object->m_id, notifies(key)))
        return false;
    inverseRemoved(i, object);
    return true;
}

bool ManagedObject::removeObjectAtIndex(const QString& key, qsizetype index) {
    const int i = m_entity->relationshipIndex(key);
    if (i < 0 || !m_entity->relationships()[size_t(i)]->isToMany())
        return false;
    ensureLoaded(i);
    if (index < 0 || index >= m_relations.at(i).ids.size())
        return false;
    auto ctx = managedObjectContext();
    // Going by record keeps the inverse in step. An identifier without a record has no other side
    // to update and is just taken out.
    ManagedObjectPtr member = ctx ? ctx->objectWithID(m_relations.at(i).ids[index]) : nullptr;
    if (!member)
        return rawRemove(i, m_relations.at(i).ids[index], notifies(key));
    return removeObject(key, member);
}

bool ManagedObject::replaceObjectAtIndex(const QString& key, qsizetype index, const ManagedObjectPtr& object) {
    const int i = m_entity->relationshipIndex(key);
    if (i < 0 || !m_entity->relationships()[size_t(i)]->isToMany() || !checkMember(*m_entity->relationships()[size_t(i)], object))
        return false;
    ensureLoaded(i);
    QList<ManagedObjectID>& ids = m_relations[i].ids;
    if (index < 0 || index >= ids.size())
        return false;
    if (ids[index] == object->m_id)
        return true;
    // A record is held once, so replacing A in A, B, C with C is refused.
    if (ids.contains(object->m_id))
        return false;
    auto ctx = managedObjectContext();
    // Looked up before the slot is overwritten, as afterwards it names the new record.
    ManagedObjectPtr old = ctx ? ctx->objectWithID(ids[index]) : nullptr;
    const bool notify = notifies(key);
    if (notify)
        willChange(KeyValueChangeKind::Replacement, {index}, key);
    ids[index] = object->m_id;
    noteRelationsChanged();
    markUpdated();
    if (notify)
        didChange(KeyValueChangeKind::Replacement, {index}, key);
    inverseRemoved(i, old);
    inverseAdded(i, object);
    return true;
}

// Membership ends up the same, so no inverse is touched. Observers see a removal followed by an
// insertion. Example: A, B, C, D, E with indexes 3 and 1 and toIndex 0 leaves A, C, E and ends as
// B, D, A, C, E.
bool ManagedObject::moveObjects(const QString& key, const QList<qsizetype>& indexes, qsizetype toIndex) {
    const int i = m_entity->relationshipIndex(key);
    if (i < 0 || !m_entity->relationships()[size_t(i)]->isToMany() || indexes.isEmpty())
        return false;
    ensureLoaded(i);
    QList<ManagedObjectID>& ids = m_relations[i].ids;
    QList<qsizetype> sorted = indexes;
    // Sorting brings duplicates side by side for the test below and makes the moved records keep
    // their list order, whatever order the indexes came in.
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || sorted.front() < 0 ||
        sorted.back() >= ids.size() || toIndex < 0 || toIndex > ids.size() - sorted.size())
        return false;
    QList<ManagedObjectID> moving;
    for (qsizetype at : sorted)
        moving.append(ids[at]);
    const bool notify = notifies(key);
    if (notify)
        willChange(KeyValueChangeKind::Removal, sorted, key);
    // From the back, so that a removal does not shift the positions still to come.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        ids.removeAt(*it);
    noteRelationsChanged();
    markUpdated();
    if (notify)
        didChange(KeyValueChangeKind::Removal, sorted, key);
    QList<qsizetype> inserted;
    for (qsizetype k = 0; k < moving.size(); ++k)
        inserted.append(toIndex + k);
    if (notify)
        willChange(KeyValueChangeKind::Insertion, inserted, key);
    for (qsizetype k = 0; k < moving.size(); ++k)
        ids.insert(toIndex + k, moving[k]);
    // Stamped a second time, since an observer of the removal may have worked something out from
    // the shortened list.
    noteRelationsChanged();
    if (notify)
        didChange(KeyValueChangeKind::Insertion, inserted, key);
    return true;
}

QVariantMap ManagedObject::changedValues() const {
    QVariantMap out;
    // A fault holds no pending changes, and asking does not fill it.
    if (m_fault)
        return out;
    for (size_t i = 0; i < m_entity->attributes().size(); ++i)
        if (!m_values.equals(qsizetype(i), m_committedValues))
            out.insert(m_entity->attributes()[i]->name(), m_values.at(qsizetype(i)));
    for (size_t i = 0; i < m_entity->relationships().size(); ++i) {
        const Relation& now = m_relations.at(qsizetype(i));
        // A relationship not loaded yet has not been changed, because the setters and mutators
        // load it first.
        if (now.loaded && !now.sameMembers(m_committedRelations.at(qsizetype(i))))
            out.insert(m_entity->relationships()[i]->name(), relationshipValue(int(i)));
    }
    return out;
}

QVariantMap ManagedObject::committedValuesForKeys(const QStringList& keys) const {
    fireFault();
    QVariantMap out;
    auto ctx = managedObjectContext();
    for (const QString& key : keys) {
        if (const int a = m_entity->attributeIndex(key); a >= 0) {
            out.insert(key, m_committedValues.at(a));
        } else if (const int r = m_entity->relationshipIndex(key); r >= 0) {
            // Also fills the committed entry when the members had not been read.
            ensureLoaded(r);
            QVariantList list;
            // For a to-one this list has no more than one entry, which is unwrapped below. Keys
            // the entity does not know are left out of the result.
            for (const ManagedObjectID& id : m_committedRelations.at(r).members())
                if (ManagedObjectPtr o = ctx ? ctx->objectWithID(id) : nullptr)
                    list.append(QVariant::fromValue(ObjectPtr(o)));
            if (m_entity->relationships()[size_t(r)]->isToMany())
                out.insert(key, list);
            else
                out.insert(key, list.isEmpty() ? QVariant() : list.front());
        }
    }
    return out;
}

// ----- validation

bool ManagedObject::validateValue(QVariant&, const QString&, StoreError*) { return true; }

StoreError ManagedObject::validationError(int code, const QString& key, const QString& text, const QVariant& value) const {
    QVariantMap info;
    info.insert(StoreValidationKeyErrorKey, key);
    info.insert(StoreValidationObjectErrorKey, description());
    if (value.isValid())
        info.insert(StoreValidationValueErrorKey, value);
    return StoreError::make(code, text, info);
}

// Gathers the errors of all properties instead of stopping at the first, and may store values that
// validateValue replaced.
void ManagedObject::validateProperties(QList<StoreError>& errors) {
    fireFault();
    for (size_t i = 0; i < m_entity->attributes().size(); ++i) {
        const AttributeDescription& a = *m_entity->attributes()[i];
        if (a.isTransient())
            continue;
        const QVariant v = m_values.at(qsizetype(i));
        const QString& key = a.name();
        if (!v.isValid()) {
            if (!a.isOptional())
                errors.append(validationError(StoreValidationMissingMandatoryPropertyError, key,
                                              QStringLiteral("%1 is a required value.").arg(key)));
            // With no value there is nothing to measure, so the range, rule and validateValue
            // checks are skipped.
            continue;
        }
        if (a.attributeType() == AttributeType::Integer16 || a.attributeType() == AttributeType::Integer32) {
            const qlonglong n = v.toLongLong();
            const qlonglong limit = a.attributeType() == AttributeType::Integer16 ? 32767 : 2147483647;
            // The lower bound is one further from zero: for Integer16, -32768 passes and -32769 is
            // too small, while 32768 is too large.
            if (n > limit || n < -limit - 1)
                errors.append(validationError(n > 0 ? StoreValidationNumberTooLargeError : StoreValidationNumberTooSmallError,
                                              key, QStringLiteral("%1 is out of range.").arg(key), v));
        }
        if (a.minValue().isValid() || a.maxValue().isValid()) {
            const bool text = a.attributeType() == AttributeType::String;
            // For strings the bounds apply to the length in UTF-16 units: with a maximum of 5, a
            // text of 6 is too long.
            const double n = text ? double(v.toString().size()) : v.toDouble();
            if (a.minValue().isValid() && n < a.minValue().toDouble())
                errors.append(validationError(text ? StoreValidationStringTooShortError : StoreValidationNumberTooSmallError,
                                              key, QStringLiteral("%1 is too small.").arg(key), v));
            else if (a.maxValue().isValid() && n > a.maxValue().toDouble())
                errors.append(validationError(text ? StoreValidationStringTooLongError : StoreValidationNumberTooLargeError,
                                              key, QStringLiteral("%1 is too large.").arg(key), v));
        }
        if (a.validationRule()) {
            QString reason;
            if (!a.validationRule()(v, &reason))
                errors.append(validationError(StoreValidationError, key,
                                              reason.isEmpty() ? QStringLiteral("%1 is not valid.").arg(key) : reason, v));
        }
        QVariant checked = v;
        StoreError error;
        // The hook works on a copy. If it refuses without filling the error, a general one is
        // made.
        if (!validateValue(checked, key, &error))
            errors.append(error.isNull() ? validationError(StoreValidationError, key,
                                                           QStringLiteral("%1 is not valid.").arg(key), v)
                                         : error);
        else if (checked != v) {
            bool ok = false;
            const QVariant coerced = a.coerce(checked, &ok);
            if (ok) {
                // Written straight into the values, without notifications or markUpdated.
                ensureValues();
                m_values.set(qsizetype(i), coerced);
            }
        }
    }
    for (size_t i = 0; i < m_entity->relationships().size(); ++i) {
        const RelationshipDescription& r = *m_entity->relationships()[i];
        if (!r.isToMany()) {
            if (!r.isOptional() && !m_relations.at(qsizetype(i)).one.isValid())
                errors.append(validationError(StoreValidationMissingMandatoryPropertyError, r.name(),
                                              QStringLiteral("%1 is a required value.").arg(r.name())));
            continue;
        }
        // A required relationship needs at least one member even if its minimum is 0; an optional
        // one with a minimum of 2 still needs 2. A maximum of 0 means no limit.
        const int min = std::max(r.minCount(), r.isOptional() ? 0 : 1);
        // Nothing to check, so the members are not read from the store for it.
        if (min == 0 && r.maxCount() == 0)
            continue;
        ensureLoaded(int(i));
        const qsizetype count = m_relations.at(qsizetype(i)).ids.size();
        if (count < min)
            errors.append(validationError(StoreValidationRelationshipLacksMinimumCountError, r.name(),
                                          QStringLiteral("%1 has too few members.").arg(r.name())));
        else if (r.maxCount() > 0 && count > r.maxCount())
            errors.append(validationError(StoreValidationRelationshipExceedsMaximumCountError, r.name(),
                                          QStringLiteral("%1 has too many members.").arg(r.name())));
    }
}

// An override has to call the base to keep the model checks.
void ManagedObject::validateForInsert(QList<StoreError>& errors) { validateProperties(errors); }
void ManagedObject::validateForUpdate(QList<StoreError>& errors) { validateProperties(errors); }

void ManagedObject::validateForDelete(QList<StoreError>& errors) {
    auto ctx = managedObjectContext();
    for (size_t i = 0; i < m_entity->relationships().size(); ++i) {
        const RelationshipDescription& r = *m_entity->relationships()[i];
        if (r.deleteRule() != DeleteRule::Deny)
            continue;
        ensureLoaded(int(i));
        for (const ManagedObjectID& id : m_relations.at(qsizetype(i)).members()) {
            ManagedObjectPtr member = ctx ? ctx->objectWithID(id) : nullptr;
            // Members that are being deleted too do not stand in the way. One remaining member is
            // enough, so a relationship adds at most one error.
            if (member && !member->isDeleted()) {
                errors.append(validationError(StoreValidationRelationshipDeniedDeleteError, r.name(),
                                              QStringLiteral("%1 cannot be deleted while %2 holds records.")
                                                  .arg(entityName(), r.name())));
                break;
            }
        }
    }
}

QString ManagedObject::description() const {
    const QString id = m_id.isTemporaryID() ? QStringLiteral("temporary/%1").arg(m_id.primaryKey()) : m_id.uriRepresentation();
    // Does not fill a fault, so describing a record leaves its state alone. The last two texts are
    // put in by one arg call, so a percent sign in the identifier is not taken for a placeholder.
    return QStringLiteral("<%1: 0x%2> (id: %3%4)")
        .arg(m_entity ? m_entity->name() : className())
        .arg(quintptr(this), 0, 16)
        .arg(id, m_fault ? QStringLiteral("; fault") : QString());
}

} // namespace platform

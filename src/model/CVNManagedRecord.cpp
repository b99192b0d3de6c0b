/*
 * Reads stored attributes with a fallback for absent values, writes them with change
 * notifications, and edits ordered to-many relationships. Writes first convert the value to the
 * attribute's type, and one that cannot be converted leaves the record untouched. Relationship
 * edits work out which members really change, then store the new list and the other side of the
 * relationship between a single pair of notifications.
 */
#include "model/CVNManagedRecord.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/objectstore/RelationshipDescription.h"

#include <QHash>
#include <QSet>

const platform::ClassInfo& CVNManagedRecord::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<CVNManagedRecord>(QStringLiteral("CVNManagedRecord"),
                                                     platform::ManagedObject::staticClassInfo())
            .build();
    return info;
}

// Returns null without a context. The insertion runs inside the context's block and is waited for,
// so record is set before the return.
platform::ManagedObjectPtr CVNManagedRecord::insertRecord(const platform::ManagedObjectContextPtr& context,
                                                          const QString& entityName) {
    if (!context)
        return nullptr;
    platform::ManagedObjectPtr record;
    context->performBlockAndWait([&] { record = context->insertNewObject(entityName); });
    return record;
}

double CVNManagedRecord::doubleValue(const QString& key, double absent) const {
    const QVariant v = stored(key);
    return platform::isNilOrNull(v) ? absent : v.toDouble();
}

// A stored double is cut toward zero, so 2.9 gives 2, where QVariant's own conversion would round
// it to 3.
qint64 CVNManagedRecord::integerValue(const QString& key, qint64 absent) const {
    const QVariant v = stored(key);
    if (platform::isNilOrNull(v))
        return absent;
    if (v.metaType().id() == QMetaType::Double)
        return qint64(v.toDouble());
    return v.toLongLong();
}

bool CVNManagedRecord::boolValue(const QString& key, bool absent) const {
    const QVariant v = stored(key);
    if (platform::isNilOrNull(v))
        return absent;
    return v.metaType().id() == QMetaType::Bool ? v.toBool() : v.toDouble() != 0.0;
}

QVariant CVNManagedRecord::coerced(const QString& key, const QVariant& value, bool* ok) const {
    const platform::AttributeDescription* a = entity().attribute(key);
    if (!a) {
        *ok = false;
        return {};
    }
    return a->coerce(value, ok);
}

// The conversion comes before willChangeValueForKey, so a refused value triggers no notification.
bool CVNManagedRecord::storeNotifying(const QString& key, const QVariant& value) {
    bool ok = false;
    const QVariant v = coerced(key, value, &ok);
    if (!ok)
        return false;
    willChangeValueForKey(key);
    setPrimitiveValueForKey(v, key);
    didChangeValueForKey(key);
    return true;
}

// Compares after conversion, so that a value differing only in its number type is not taken for a
// change. False means either no change or a refused value.
bool CVNManagedRecord::storeIfChanged(const QString& key, const QVariant& value) {
    bool ok = false;
    const QVariant v = coerced(key, value, &ok);
    if (!ok || v == stored(key))
        return false;
    return storeNotifying(key, v);
}

void CVNManagedRecord::changeMembersAnnounced(const QString& key, const QList<platform::ManagedObjectPtr>& members,
                                              bool adding, bool inverses, const std::function<void()>& inside) {
    const platform::RelationshipDescription* relationship = entity().relationship(key);
    const auto context = managedObjectContext();
    QList<platform::ManagedObjectPtr> list;
    QList<platform::ManagedObjectPtr> changing;
    // Positions in the current list and the members that change, by identity: lists of songs and marks run to
    // tens of thousands, so nothing here scans them once per member.
    QHash<const platform::ManagedObject*, qsizetype> position;
    QSet<const platform::ManagedObject*> changingSet;
    if (relationship && relationship->isToMany()) {
        list = objectsForKey(key);
        position.reserve(list.size());
        for (qsizetype i = 0; i < list.size(); ++i)
            position.insert(list[i].get(), i);
        for (const auto& m : members) {
            // Skips null members, repeats within the input, members already present when adding,
            // and absent ones when removing.
            const bool member = m && position.contains(m.get());
            if (!m || changingSet.contains(m.get()) || (adding ? member : !member))
                continue;
            // A new member must be of exactly the relationship's destination entity and live in
            // the same context as this record.
            if (adding && (m->entity().name() != relationship->destinationEntityName() || !context ||
                           m->managedObjectContext() != context))
                continue;
            changingSet.insert(m.get());
            changing.append(m);
        }
    }
    // With nothing to change there is no notification, but the caller's extra work still runs.
    if (changing.isEmpty()) {
        if (inside)
            inside();
        return;
    }
    const platform::RelationshipDescription* inverse = inverses ? relationship->inverseRelationship() : nullptr;
    const QString inverseKey = inverse ? inverse->name() : QString();
    const auto self = std::static_pointer_cast<platform::ManagedObject>(shared_from_this());
    const auto asRecord = [](const platform::ManagedObjectPtr& o) {
        return std::dynamic_pointer_cast<CVNManagedRecord>(o);
    };
    // A member with a to-one inverse can have only one owner, so it first leaves its former
    // owner's list. That call passes false for inverses because the member's own reference is
    // overwritten further down.
    if (adding && inverse && !inverse->isToMany())
        for (const auto& m : changing) {
            const auto owner = std::dynamic_pointer_cast<platform::ManagedObject>(
                m->primitiveValueForKey(inverseKey).value<platform::ObjectPtr>());
            if (const auto record = asRecord(owner); record && owner != self)
                record->changeMembersAnnounced(key, {m}, false, false);
            else if (owner && owner != self)
                owner->removeObject(key, m);
        }

    // Added members go to the end: two joining a list of five get 5 and 6. Removed ones are given
    // by their places in the old list, sorted because the input may come in any order.
    QList<qsizetype> indexes;
    for (const auto& m : changing)
        indexes.append(adding ? list.size() + indexes.size() : position.value(m.get()));
    std::sort(indexes.begin(), indexes.end());
    const auto kind = adding ? platform::KeyValueChangeKind::Insertion : platform::KeyValueChangeKind::Removal;
    willChange(kind, indexes, key);
    if (adding)
        list.append(changing);
    else
        list.removeIf([&](const platform::ManagedObjectPtr& m) { return changingSet.contains(m.get()); });
    QVariantList values;
    for (const auto& m : list)
        values.append(recordValue(m));
    setPrimitiveValueForKey(values, key);
    for (const auto& m : inverse ? changing : QList<platform::ManagedObjectPtr>{}) {
        if (inverse->isToMany()) {
            // Passing false for inverses keeps the two sides from updating each other without end.
            if (const auto record = asRecord(m))
                record->changeMembersAnnounced(inverseKey, {self}, adding, false);
            continue;
        }
        // The primitive store below announces nothing itself, so the member's change is announced
        // by hand where its class asks for it.
        const bool announce = m->classInfo().notifiesAutomatically(inverseKey);
        if (announce)
            m->willChangeValueForKey(inverseKey);
        m->setPrimitiveValueForKey(adding ? recordValue(self) : QVariant(), inverseKey);
        if (announce)
            m->didChangeValueForKey(inverseKey);
    }
    // Runs after both sides are stored but before didChange, so observers told of the change also
    // find this work done.
    if (inside)
        inside();
    didChange(kind, indexes, key);
}

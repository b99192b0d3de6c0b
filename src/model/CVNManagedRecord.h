#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QVariant>
#include <cmath>
#include <functional>
#include <memory>

// The base of the store's record classes: typed reads of stored numbers with the value an absent one reads
// as, and the store-and-announce steps that the setters with rules are built from.
class CVNManagedRecord : public platform::ManagedObject {
    VELLORA_OBJECT(CVNManagedRecord)

public:
    // A new record of the entity inserted into the context on the context's queue; null without a context,
    // for an unknown entity, or when the entity's class is not T.
    template <class T>
    static std::shared_ptr<T> insertInContext(const platform::ManagedObjectContextPtr& context,
                                              const QString& entityName) {
        return std::dynamic_pointer_cast<T>(insertRecord(context, entityName));
    }
    static platform::ManagedObjectPtr insertRecord(const platform::ManagedObjectContextPtr& context,
                                                   const QString& entityName);

    // round(value / step) × step in double precision, halves away from zero.
    static double roundToStep(double value, double step) { return std::round(value / step) * step; }

    // Typed reads of the stored state, with the value an absent number reads as.
    QVariant stored(const QString& key) const { return primitiveValueForKey(key); }
    bool has(const QString& key) const { return stored(key).isValid(); }
    double doubleValue(const QString& key, double absent = 0) const;
    float floatValue(const QString& key, float absent = 0) const { return float(doubleValue(key, absent)); }
    qint64 integerValue(const QString& key, qint64 absent = 0) const;
    // The stored number read as unsigned 32 bits.
    uint32_t bitsValue(const QString& key) const { return uint32_t(integerValue(key)); }
    bool boolValue(const QString& key, bool absent = false) const;

protected:
    // The value in the attribute's stored form; *ok false when the attribute cannot hold it.
    QVariant coerced(const QString& key, const QVariant& value, bool* ok) const;
    // Will-change, store (without further rules), did-change. False when the attribute refuses the value.
    bool storeNotifying(const QString& key, const QVariant& value);
    // Stores without announcing (repairs while loading).
    bool storeSilently(const QString& key, const QVariant& value) { return setPrimitiveValueForKey(value, key); }
    // Announces and stores only when the value differs from the stored one.
    bool storeIfChanged(const QString& key, const QVariant& value);
    // The record in a to-one relationship, as T.
    template <class T> std::shared_ptr<T> related(const QString& key) const {
        return std::dynamic_pointer_cast<T>(primitiveValueForKey(key).value<platform::ObjectPtr>());
    }
    // Ordered to-many changes made member by member, so observers see each insertion or removal.
    template <class T> void appendMembers(const QString& key, const QList<std::shared_ptr<T>>& members) {
        for (const auto& m : members)
            addObject(key, m);
    }
    template <class T>
    void insertMembers(const QString& key, const QList<std::shared_ptr<T>>& members, const QList<qsizetype>& indexes) {
        for (qsizetype i = 0; i < members.size() && i < indexes.size(); ++i)
            insertObject(key, members[i], indexes[i]);
    }
    template <class T> void removeMembers(const QString& key, const QList<std::shared_ptr<T>>& members) {
        for (const auto& m : members)
            removeObject(key, m);
    }
    // A to-many change announced by this record as one insertion or removal of `members` (those not already
    // in or out), with `inside` run before the change ends so that observers see what it sets up. With
    // `inverses` each member's to-one inverse follows under the member's own announcement (an added member
    // leaves its previous owner first). Members of another entity or context are left out.
    void changeMembersAnnounced(const QString& key, const QList<platform::ManagedObjectPtr>& members, bool adding,
                                bool inverses, const std::function<void()>& inside = {});
    template <class T> static QList<platform::ManagedObjectPtr> asRecords(const QList<std::shared_ptr<T>>& members) {
        return QList<platform::ManagedObjectPtr>(members.cbegin(), members.cend());
    }
    static QVariant recordValue(const platform::ManagedObjectPtr& record) {
        return record ? QVariant::fromValue(platform::ObjectPtr(record)) : QVariant();
    }
};

// Typed lists of the members of a to-many relationship.
template <class T>
QList<std::shared_ptr<T>> cvnRecordsForKey(const platform::ManagedObject& owner, const QString& key) {
    QList<std::shared_ptr<T>> out;
    for (const auto& member : owner.objectsForKey(key))
        if (auto typed = std::dynamic_pointer_cast<T>(member))
            out.append(typed);
    return out;
}

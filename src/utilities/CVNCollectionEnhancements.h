#pragma once

#include "platform/foundation/KeyValueChange.h"

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Collection helpers that make a missing value, an index out of range or the null object harmless.
namespace CVNCollection {

// None for a missing key and for a key that holds the null object.
inline QVariant objectForKeyNULLToNil(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    return platform::isNullValue(v) ? QVariant() : v;
}

inline void enqueue(QVariantList& queue, const QVariant& object) { queue.append(object); }
inline QVariant dequeue(QVariantList& queue) { return queue.isEmpty() ? QVariant() : queue.takeFirst(); }
inline void safeAddObject(QVariantList& list, const QVariant& object) {
    if (object.isValid())
        list.append(object);
}
inline bool safeRemoveObjectAtIndex(QVariantList& list, quint64 index) {
    if (index >= quint64(list.size()))
        return false;
    list.removeAt(qsizetype(index));
    return true;
}
inline void safeRemoveObjectForKey(QVariantMap& map, const QString& key) {
    if (!key.isNull())
        map.remove(key);
}
inline QVariant safeObjectAtIndex(const QVariantList& list, quint64 index) {
    return index < quint64(list.size()) ? list.at(qsizetype(index)) : QVariant();
}
// Missing arrays are null pointers; two missing arrays count as different.
inline bool arrayIsEqualToArray(const QVariantList* a, const QVariantList* b) { return a && b && *a == *b; }

// Brings `set` (an ordered set: no element twice) into the order of `other`: elements that `other` lacks are
// removed, the others inserted or moved to their index there. Answers whether anything changed.
template <class List> bool updateFromOrderedSet(List& set, const List& other) {
    bool changed = false;
    for (qsizetype i = set.size() - 1; i >= 0; --i) {
        if (!other.contains(set.at(i))) {
            set.removeAt(i);
            changed = true;
        }
    }
    for (qsizetype i = 0; i < other.size(); ++i) {
        const qsizetype at = set.indexOf(other.at(i));
        if (at == i)
            continue;
        if (at < 0)
            set.insert(i, other.at(i));
        else
            set.move(at, i);
        changed = true;
    }
    return changed;
}

// An ordered set from an array: later repeats of an element are dropped.
template <class List> List orderedSetFromArray(const List& array) {
    List set;
    for (const auto& v : array)
        if (!set.contains(v))
            set.append(v);
    return set;
}

} // namespace CVNCollection

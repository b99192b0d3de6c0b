/*
 * Edits the ordered filter records that a managed object holds under one relationship key. Edits
 * to the list end in updateIndexes(), so that each filter's stored number equals its position.
 * Loading empties the list first and then appends new records through the same insertion path, and
 * the property-list form lists the filters in that order.
 */
#include "equalizer/CVNEqualizerFilterList.h"

#include "equalizer/CVNEqualizerFilterData.h"
#include "model/CVNManagedRecord.h"

namespace {
const QString kFilters = QStringLiteral("equalizerFilters");
const QString kIndex = QStringLiteral("indexAsNumber");
} // namespace

namespace CVNEqualizerFilterList {

QList<std::shared_ptr<CVNEqualizerFilterData>> filters(const platform::ManagedObject& owner) {
    return cvnRecordsForKey<CVNEqualizerFilterData>(owner, kFilters);
}

void insert(platform::ManagedObject& owner, const std::shared_ptr<CVNEqualizerFilterData>& filter, qsizetype index) {
    if (!filter)
        return;
    filter->setValueForKey(qlonglong(index), kIndex);
    owner.insertObject(kFilters, filter, index);
    updateIndexes(owner);
}

void remove(platform::ManagedObject& owner, const std::shared_ptr<CVNEqualizerFilterData>& filter) {
    owner.removeObject(kFilters, filter);
    updateIndexes(owner);
}

void move(platform::ManagedObject& owner, const QList<qsizetype>& indexes, qsizetype toIndex) {
    owner.moveObjects(kFilters, indexes, toIndex);
    updateIndexes(owner);
}

void updateIndexes(const platform::ManagedObject& owner) {
    const auto list = filters(owner);
    // An unset index reads as 0, so the first filter would pass the comparison without having a
    // stored number; the second test makes sure it gets one. Numbers that already fit are not
    // written again.
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i]->index() != i || !list[i]->stored(kIndex).isValid())
            list[i]->setValueForKey(qlonglong(i), kIndex);
}

bool equal(const QList<std::shared_ptr<CVNEqualizerFilterData>>& mine,
           const QList<std::shared_ptr<CVNEqualizerFilterData>>& theirs) {
    if (mine.size() != theirs.size())
        return false;
    for (qsizetype i = 0; i < mine.size(); ++i)
        if (!mine[i]->isEqualToFilterData(*theirs[i]))
            return false;
    return true;
}

QVariantList asPList(const platform::ManagedObject& owner) {
    QVariantList list;
    for (const auto& filter : filters(owner))
        list.append(filter->asDictionary());
    return list;
}

void deleteAll(platform::ManagedObject& owner) {
    // filters() returns a list of its own, so removing from the owner does not disturb the loop.
    for (const auto& filter : filters(owner)) {
        remove(owner, filter);
        CVNEqualizerFilterData::deleteFilterData(filter);
    }
}

void loadFromPList(platform::ManagedObject& owner, const QVariantList& array) {
    deleteAll(owner);
    const auto context = owner.managedObjectContext();
    for (const QVariant& element : array) {
        // With twelve elements the loop stops after the ninth and the rest are ignored.
        if (owner.objectsForKey(kFilters).size() >= kMaximumCount)
            return;
        auto filter = CVNEqualizerFilterData::createInContext(context);
        if (!filter)
            return;
        // Runs before insert(), which writes the list position last, over an index the dictionary
        // may have set.
        filter->updateWithDictionary(element);
        insert(owner, filter, owner.objectsForKey(kFilters).size());
    }
}

} // namespace CVNEqualizerFilterList

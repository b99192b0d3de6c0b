#include "equalizer/CVNEqualizerData.h"

#include "equalizer/CVNEqualizerFilterData.h"
#include "utilities/CVNRecordDictionary.h"

namespace {
const QString kFilters = QStringLiteral("equalizerFilters");
const QString kIndex = QStringLiteral("indexAsNumber");
} // namespace

const platform::ClassInfo& CVNEqualizerData::staticClassInfo() {
    static const platform::ClassInfo info = platform::ClassInfoBuilder<CVNEqualizerData>(
                                                QStringLiteral("CVNEqualizerData"), CVNManagedRecord::staticClassInfo())
                                                .build();
    return info;
}

std::shared_ptr<CVNEqualizerData> CVNEqualizerData::createInContext(const platform::ManagedObjectContextPtr& context) {
    auto data = insertInContext<CVNEqualizerData>(context, kEntityName);
    if (data)
        context->performBlockAndWait([&] { data->setBypassAsBool(true); });
    return data;
}

QList<std::shared_ptr<CVNEqualizerFilterData>> CVNEqualizerData::equalizerFilters() const {
    return cvnRecordsForKey<CVNEqualizerFilterData>(*this, kFilters);
}

void CVNEqualizerData::insertObjectInEqualizerFiltersAtIndex(const std::shared_ptr<CVNEqualizerFilterData>& filter,
                                                             qsizetype index) {
    if (!filter)
        return;
    filter->setValueForKey(qlonglong(index), kIndex);
    insertObject(kFilters, filter, index);
    updateFilterIndexes();
}

void CVNEqualizerData::removeEqualizerFiltersObject(const std::shared_ptr<CVNEqualizerFilterData>& filter) {
    removeObject(kFilters, filter);
    updateFilterIndexes();
}

void CVNEqualizerData::moveEqualizerFitlersObjectsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex) {
    moveObjects(kFilters, indexes, toIndex);
    updateFilterIndexes();
}

void CVNEqualizerData::updateFilterIndexes() {
    const auto filters = equalizerFilters();
    for (qsizetype i = 0; i < filters.size(); ++i)
        if (filters[i]->index() != i || !filters[i]->stored(kIndex).isValid())
            filters[i]->setValueForKey(qlonglong(i), kIndex);
}

bool CVNEqualizerData::matchesEqualizerPreset(const platform::ManagedObjectPtr& preset) const {
    if (!preset)
        return false;
    const auto theirs = cvnRecordsForKey<CVNEqualizerFilterData>(*preset, kFilters);
    const auto mine = equalizerFilters();
    if (theirs.size() != mine.size())
        return false;
    for (qsizetype i = 0; i < mine.size(); ++i)
        if (!theirs[i]->isEqualToFilterData(*mine[i]))
            return false;
    return true;
}

QVariantList CVNEqualizerData::equalizerFiltersAsPList() const {
    QVariantList list;
    for (const auto& filter : equalizerFilters())
        list.append(filter->asDictionary());
    return list;
}

void CVNEqualizerData::equalizerFiltersLoadFromPList(const QVariant& array) {
    if (array.metaType().id() != QMetaType::QVariantList)
        return;
    for (const auto& filter : equalizerFilters()) {
        removeEqualizerFiltersObject(filter);
        CVNEqualizerFilterData::deleteFilterData(filter);
    }
    const auto context = managedObjectContext();
    for (const QVariant& element : array.toList()) {
        auto filter = CVNEqualizerFilterData::createInContext(context);
        if (!filter)
            return;
        filter->updateWithDictionary(element);
        insertObjectInEqualizerFiltersAtIndex(filter, objectsForKey(kFilters).size());
        if (objectsForKey(kFilters).size() >= kMaximumFilterCount)
            return;
    }
}

QVariantMap CVNEqualizerData::asMutableDictionary() const {
    QVariantMap dictionary = attributesAsMutableDictionary(*this);
    dictionary.insert(kFilters, equalizerFiltersAsPList());
    return dictionary;
}

void CVNEqualizerData::updateFromDictionary(const QVariant& dictionary) {
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return;
    updateAttributesFromDictionary(*this, dictionary, true);
    QVariant filters = dictionary.toMap().value(kFilters);
    if (filters.metaType().id() != QMetaType::QVariantList)
        filters = QVariantList(); // no list: the setting ends without filters
    equalizerFiltersLoadFromPList(filters);
}

/*
 * Stores one equalizer setting as a managed record and converts it to and from a dictionary. Work
 * on the ordered filters is passed to CVNEqualizerFilterList, while the plain attributes go
 * through the dictionary helpers. Loading a dictionary updates the attributes first and then
 * replaces the filters.
 */
#include "equalizer/CVNEqualizerData.h"

#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/CVNEqualizerFilterList.h"
#include "utilities/CVNRecordDictionary.h"

namespace {
const QString kFilters = QStringLiteral("equalizerFilters");
} // namespace

const platform::ClassInfo& CVNEqualizerData::staticClassInfo() {
    static const platform::ClassInfo info = platform::ClassInfoBuilder<CVNEqualizerData>(
                                                QStringLiteral("CVNEqualizerData"), CVNManagedRecord::staticClassInfo())
                                                .build();
    return info;
}

// The bypass flag is set inside the context's block, and the wait ensures that the caller gets the
// record with the flag already on. If the insert fails, the null pointer is returned as it is.
std::shared_ptr<CVNEqualizerData> CVNEqualizerData::createInContext(const platform::ManagedObjectContextPtr& context) {
    auto data = insertInContext<CVNEqualizerData>(context, kEntityName);
    if (data)
        context->performBlockAndWait([&] { data->setBypassAsBool(true); });
    return data;
}

QList<std::shared_ptr<CVNEqualizerFilterData>> CVNEqualizerData::equalizerFilters() const {
    return CVNEqualizerFilterList::filters(*this);
}

void CVNEqualizerData::insertObjectInEqualizerFiltersAtIndex(const std::shared_ptr<CVNEqualizerFilterData>& filter,
                                                             qsizetype index) {
    CVNEqualizerFilterList::insert(*this, filter, index);
}

void CVNEqualizerData::removeEqualizerFiltersObject(const std::shared_ptr<CVNEqualizerFilterData>& filter) {
    CVNEqualizerFilterList::remove(*this, filter);
}

void CVNEqualizerData::moveEqualizerFitlersObjectsAtIndexes(const QList<qsizetype>& indexes, qsizetype toIndex) {
    CVNEqualizerFilterList::move(*this, indexes, toIndex);
}

void CVNEqualizerData::updateFilterIndexes() {
    CVNEqualizerFilterList::updateIndexes(*this);
}

bool CVNEqualizerData::matchesEqualizerPreset(const platform::ManagedObjectPtr& preset) const {
    // The preset's filters are asked, as the preset compares its filters with these.
    return preset && CVNEqualizerFilterList::equal(CVNEqualizerFilterList::filters(*preset), equalizerFilters());
}

QVariantList CVNEqualizerData::equalizerFiltersAsPList() const {
    return CVNEqualizerFilterList::asPList(*this);
}

void CVNEqualizerData::equalizerFiltersLoadFromPList(const QVariant& array) {
    if (array.metaType().id() != QMetaType::QVariantList)
        return;
    CVNEqualizerFilterList::loadFromPList(*this, array.toList());
}

// The filters are not among the attributes the helper collects, so they are added under the same
// key that updateFromDictionary reads.
QVariantMap CVNEqualizerData::asMutableDictionary() const {
    QVariantMap dictionary = attributesAsMutableDictionary(*this);
    dictionary.insert(kFilters, equalizerFiltersAsPList());
    return dictionary;
}

void CVNEqualizerData::updateFromDictionary(const QVariant& dictionary) {
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return;
    updateAttributesFromDictionary(*this, dictionary, true);
    // equalizerFiltersLoadFromPList ignores anything but a list, so a missing or mistyped entry is
    // turned into an empty list here. Without that, the filters of the previous setting would stay
    // beside the new attributes.
    QVariant filters = dictionary.toMap().value(kFilters);
    if (filters.metaType().id() != QMetaType::QVariantList)
        filters = QVariantList(); // no list: the setting ends without filters
    equalizerFiltersLoadFromPList(filters);
}

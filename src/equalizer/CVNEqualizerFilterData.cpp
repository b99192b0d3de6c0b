/*
 * Backs one equalizer filter's stored record: it is created and deleted in a managed object
 * context, read with range checks, compared, turned into a dictionary and loaded from one. Both
 * comparisons run through one attribute walk driven by the entity description, differing only in
 * how the other side's value is fetched. Loading a dictionary ends in a posted notification
 * carrying a change mask, which is how observers learn that values moved. The classes are
 * registered during static initialization, before main can ask the model for a record.
 */
#include "equalizer/CVNEqualizerFilterData.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "equalizer/CVNEqualizerRecordForms.h"
#include "model/CVNTessalineModel.h"
#include "platform/foundation/NotificationCenter.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNRecordDictionary.h"
#include "utilities/CVNStringEnhancements.h"

#include <cmath>

using platform::isNilOrNull;

// Runs when this file is linked, so a program that uses the records gets them made with their classes and the
// song dictionary gets their forms. The library's link options name this symbol, so every program that links
// the library links this file, whether or not it calls into it.
extern "C" const bool cvnEqualizerRecordsRegistered = (CVNEqualizerFilterData::registerRecordClasses(), true);

// The local static is built on the first call, and building it calls the base class's function
// first, so the order in which source files initialize doesn't matter.
const platform::ClassInfo& CVNEqualizerFilterData::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<CVNEqualizerFilterData>(QStringLiteral("CVNEqualizerFilterData"),
                                                           CVNManagedRecord::staticClassInfo())
            .build();
    return info;
}

void CVNEqualizerFilterData::registerRecordClasses() {
    CVNTessalineModel::registerRecordClass(kEntityName, [] { return std::make_shared<CVNEqualizerFilterData>(); });
    CVNTessalineModel::registerRecordClass(CVNEqualizerData::kEntityName,
                                           [] { return std::make_shared<CVNEqualizerData>(); });
    CVNTessalineModel::registerRecordClass(CVNEqualizerPreset::kEntityName,
                                           [] { return std::make_shared<CVNEqualizerPreset>(); });
    CVNEqualizerDataForms::setShared(std::make_shared<CVNEqualizerRecordForms>());
    CVNEqualizerPresetLists::setShared(std::make_shared<CVNEqualizerRecordPresetLists>());
}

std::shared_ptr<CVNEqualizerFilterData>
CVNEqualizerFilterData::createInContext(const platform::ManagedObjectContextPtr& context) {
    return insertInContext<CVNEqualizerFilterData>(context, kEntityName);
}

// A null filter is ignored. The block holds its own shared pointer, so the record outlives the
// deletion steps.
void CVNEqualizerFilterData::deleteFilterData(const std::shared_ptr<CVNEqualizerFilterData>& filter) {
    if (!filter)
        return;
    cvnPerformBlockAndWait(filter, [filter] {
        // Both owner links are cleared while the record still exists, before the context deletes
        // it. Without a context, clearing them is all that happens.
        filter->setValueForKey({}, QStringLiteral("equalizer"));
        filter->setValueForKey({}, QStringLiteral("preset"));
        if (auto context = filter->managedObjectContext()) {
            context->deleteObject(filter);
            cvnSaveContextAsync(context);
        }
    });
}

// Null counts as 0, so an explicit 0 matches a missing value, while 3 against null is a difference
// of 3. A difference of exactly the tolerance still matches.
bool CVNEqualizerFilterData::numberMatchesNumber(const QVariant& a, const QVariant& b) {
    const double x = isNilOrNull(a) ? 0.0 : a.toDouble();
    const double y = isNilOrNull(b) ? 0.0 : b.toDouble();
    return std::fabs(x - y) <= kTolerance;
}

int CVNEqualizerFilterData::typeAsEnum() const {
    // The range is tested on the 64-bit value before narrowing: 4294967296 would become 0 if it
    // were cast to int first.
    const qint64 type = integerValue(QStringLiteral("type"));
    return type < CVNEqualizerFilterTypeParametric || type > CVNEqualizerFilterTypeResonantHighShelf
               ? CVNEqualizerFilterTypeNone
               : int(type);
}

int CVNEqualizerFilterData::bandwidthUnitsAsEnum() const {
    const qint64 units = integerValue(QStringLiteral("bandwidthUnits"));
    return units < CVNEqualizerBandwidthUnitsHz || units > CVNEqualizerBandwidthUnitsQ ? CVNEqualizerBandwidthUnitsHz
                                                                                       : int(units);
}

// The match is one-sided, so swapping the two records can change the answer: an unset gain here
// accepts 3 there, but 3 here is compared with 0 there. A record with every attribute unset
// matches anything.
bool CVNEqualizerFilterData::attributesMatch(
    const std::function<QVariant(const platform::AttributeDescription&, bool* ok)>& otherValue) const {
    for (const auto& a : entity().attributes()) {
        if (a->isTransient())
            continue;
        // A value this record leaves unset matches whatever the other side holds: a preset that does not
        // fix a value still matches the filter that has written one back.
        const QVariant mine = stored(a->name());
        if (isNilOrNull(mine))
            continue;
        bool ok = true;
        const QVariant theirs = otherValue(*a, &ok);
        if (!ok)
            return false; // a value the attribute cannot hold is never equal
        // Text needs its own branch because the numeric comparison would read two different
        // non-numeric names as 0 and call them equal.
        if (a->attributeType() == platform::AttributeType::String) {
            if (!CVNString::stringIsEqualToString(mine.toString(), isNilOrNull(theirs) ? QString() : theirs.toString()))
                return false;
        } else if (!numberMatchesNumber(mine, theirs)) {
            return false;
        }
    }
    return true;
}

bool CVNEqualizerFilterData::isEqualToFilterData(const CVNEqualizerFilterData& other) const {
    return attributesMatch([&other](const platform::AttributeDescription& a, bool* ok) {
        *ok = true;
        return other.primitiveValueForKey(a.name());
    });
}

bool CVNEqualizerFilterData::isEqualToPList(const QVariant& dictionary) const {
    // Without this check, a value that isn't a map would convert to an empty one, and a record
    // with nothing set would match it.
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = dictionary.toMap();
    return attributesMatch(
        [&map](const platform::AttributeDescription& a, bool* ok) { return a.coerce(map.value(a.name()), ok); });
}

QVariantMap CVNEqualizerFilterData::asDictionary() const {
    return attributesAsMutableDictionary(*this);
}

void CVNEqualizerFilterData::updateWithDictionary(const QVariant& dictionary) {
    // Observers hear nothing when the update returns false. Otherwise the full mask is sent, not
    // just the attributes that differ, and no notifier is named.
    if (updateAttributesFromDictionary(*this, dictionary, true))
        notifyOfChanges(CVNEqualizerFilterChangeAll, nullptr);
}

// The record must already be owned by a shared pointer, since it posts itself as the sender; this
// rules out calls from a constructor. The notifier key is left out when null, so receivers must
// allow for its absence. The mask travels as a uint.
void CVNEqualizerFilterData::notifyOfChanges(CVNEqualizerFilterChanges changes, const platform::ObjectPtr& notifier) {
    QVariantMap info{{kCVNEqualizerFilterDataChangesKey, QVariant::fromValue<uint>(changes)}};
    if (notifier)
        info.insert(kCVNEqualizerFilterDataNotifierKey, QVariant::fromValue(notifier));
    platform::NotificationCenter::defaultCenter().post(CVNEqualizerFilterDataChangeNotification, shared_from_this(),
                                                       info);
}

/*
 * Record attributes are turned into plain dictionary values and written back. On the way out
 * encoded converts each value; on the way in updateAttributes hands each entry to safeSetValue,
 * which decodes, coerces and compares before it writes, and the results are combined into one
 * changed flag. The two copy functions bypass this path and move raw values between records.
 */
#include "utilities/CVNRecordDictionary.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "utilities/CVNDataConversion.h"
#include "utilities/CVNPerformBlock.h"

#include <QDateTime>
#include <cmath>

using platform::ManagedObject;

namespace {

constexpr qint64 kReferenceDateMSecs = 978307200000LL; // 2001-01-01T00:00:00Z

// An invalid result means absent, and an empty text counts as absent too. Dates become seconds
// from the reference date: 2001-01-01T00:00:01.500Z gives 1.5.
QVariant encoded(const QVariant& value) {
    if (platform::isNilOrNull(value))
        return {};
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString().isEmpty() ? QVariant() : value;
    case QMetaType::QDateTime:
        return double(value.toDateTime().toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
    case QMetaType::QByteArray:
        return CVNDataConversion::hexadecimalString(value.toByteArray());
    default:
        return value;
    }
}

// The dictionary forms of dates and data back in the attribute's own type, so that a record survives a round
// trip through its dictionary. Anything else, and numbers too far out to be a date, is handed on as it stands
// (and refused there when the attribute cannot hold it).
QVariant decoded(const platform::AttributeDescription& attribute, const QVariant& value) {
    const int type = value.metaType().id();
    if (attribute.attributeType() == platform::AttributeType::Date && type != QMetaType::Bool &&
        platform::AttributeDescription::isNumericValue(value)) {
        const double seconds = value.toDouble();
        // Written as a negation so that NaN, which fails every comparison, is turned away too. The
        // bound also keeps the millisecond product within 64 bits.
        if (!(std::fabs(seconds) < 1e15))
            return value;
        // Rounding rather than truncating restores the millisecond that a double may hold slightly
        // low: 1.5 gives 978307200000 + 1500.
        const QDateTime date =
            QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + std::llround(seconds * 1000.0), Qt::UTC);
        return date.isValid() ? QVariant(date) : value;
    }
    if (attribute.attributeType() == platform::AttributeType::Binary && type == QMetaType::QString) {
        bool ok = false;
        const QByteArray data = CVNDataConversion::dataFromHexidecimalString(value.toString(), &ok);
        return ok ? QVariant(data) : value;
    }
    return value;
}

bool hasKey(const ManagedObject& record, const QString& key) {
    // The class property lookup admits keys that the entity does not list as an attribute or
    // relationship.
    return record.entity().attribute(key) || record.entity().relationship(key) || record.classInfo().property(key);
}

} // namespace

QVariantMap mutableDictionaryFromAttributes(const ManagedObject& record, const QStringList& names, bool encodeNull) {
    QVariantMap out;
    for (const QString& name : names) {
        const platform::AttributeDescription* a = record.entity().attribute(name);
        // Names that are not attributes, relationships among them, are skipped even when nulls are
        // encoded.
        if (!a || a->isTransient())
            continue;
        const QVariant value = encoded(record.valueForKey(name));
        if (value.isValid())
            out.insert(name, value);
        else if (encodeNull)
            out.insert(name, platform::nullValue());
    }
    return out;
}

QVariantMap mutableDictionaryFromAttributes(const ManagedObject& record, const QStringList& names) {
    return mutableDictionaryFromAttributes(record, names, false);
}

QVariantMap attributesAsMutableDictionaryEncodeNull(const ManagedObject& record, bool encodeNull) {
    return mutableDictionaryFromAttributes(record, record.entity().attributeNames(), encodeNull);
}

QVariantMap attributesAsMutableDictionary(const ManagedObject& record) {
    return attributesAsMutableDictionaryEncodeNull(record, false);
}

// True only when a write was made and setValueForKey reported success; false covers an unknown
// key, a refused value and an unchanged one alike.
bool safeSetValue(ManagedObject& record, const QVariant& value, const QString& key) {
    if (!hasKey(record, key))
        return false;
    const platform::AttributeDescription* a = record.entity().attribute(key);
    const QVariant current = record.valueForKey(key);
    QVariant next = platform::isNilOrNull(value) ? QVariant() : value;
    const bool currentAbsent = platform::isNilOrNull(current);
    // A damaged file may carry NaN or infinities: no stored attribute takes them.
    if (next.isValid() && next.metaType().id() != QMetaType::Bool &&
        platform::AttributeDescription::isNumericValue(next) && !std::isfinite(next.toDouble()))
        return false;
    if (a && next.isValid()) {
        bool ok = false;
        // Coercion comes before the comparison below, so that 1.5 for a date attribute is compared
        // as a date and an equal value causes no write.
        const QVariant coerced = a->coerce(decoded(*a, next), &ok);
        if (!ok)
            return false; // a value the attribute cannot hold is refused
        next = coerced;
    }
    // Both absent means no change, so the default value is not filled in here.
    if (currentAbsent && !next.isValid())
        return false;
    if (!currentAbsent && next.isValid() && current == next)
        return false;
    if (a && a->isTransient())
        return false;
    // Clearing an attribute writes its default value; a key that is not an attribute receives the
    // invalid value itself.
    if (!next.isValid() && a)
        next = a->defaultValue();
    return record.setValueForKey(next, key);
}

bool updateAttributes(ManagedObject& record, const QStringList& names, const QVariant& dictionary,
                      bool setMissingToNil) {
    // Only a QVariantMap is accepted. Anything else changes nothing, even with setMissingToNil, so
    // a malformed entry cannot clear the record.
    if (dictionary.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = dictionary.toMap();
    bool changed = false;
    for (const QString& name : names) {
        auto it = map.constFind(name);
        // The call stands before "|| changed" because the other order would skip the remaining
        // writes after the first change.
        if (it != map.constEnd())
            changed = safeSetValue(record, it.value(), name) || changed;
        else if (setMissingToNil)
            changed = safeSetValue(record, QVariant(), name) || changed;
    }
    return changed;
}

bool updateAttributesFromDictionary(ManagedObject& record, const QVariant& dictionary, bool setMissingToNil) {
    return updateAttributes(record, record.entity().attributeNames(), dictionary, setMissingToNil);
}

void copyAttributesFromObject(ManagedObject& record, const ManagedObject& other) {
    // Values go across without coercion or comparison, nulls included. A name the other record
    // does not know keeps its present value here.
    for (const QString& name : record.entity().attributeNames()) {
        if (!hasKey(other, name))
            continue;
        record.setValueForKey(other.valueForKey(name), name);
    }
}

platform::ManagedObjectPtr createCopy(const platform::ManagedObjectPtr& record) {
    if (!record)
        return nullptr;
    auto context = record->managedObjectContext();
    if (!context)
        return nullptr;
    platform::ManagedObjectPtr copy;
    // The insertion and the reads run on the context's queue. If the record is deleted or loses
    // its context first, the block is skipped and copy stays null.
    cvnPerformBlockAndWait(record, [&] {
        copy = context->insertNewObject(record->entityName());
        if (!copy)
            return;
        // Only attributes are copied, so the new record starts without the original's
        // relationships.
        for (const QString& name : record->entity().attributeNames())
            copy->setValueForKey(record->valueForKey(name), name);
    });
    return copy;
}

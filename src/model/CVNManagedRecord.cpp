#include "model/CVNManagedRecord.h"

#include "platform/foundation/KeyValueChange.h"

const platform::ClassInfo& CVNManagedRecord::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<CVNManagedRecord>(QStringLiteral("CVNManagedRecord"),
                                                     platform::ManagedObject::staticClassInfo())
            .build();
    return info;
}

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

bool CVNManagedRecord::storeIfChanged(const QString& key, const QVariant& value) {
    bool ok = false;
    const QVariant v = coerced(key, value, &ok);
    if (!ok || v == stored(key))
        return false;
    return storeNotifying(key, v);
}

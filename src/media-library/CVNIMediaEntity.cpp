/*
 * Looks a property up by key in the object's runtime class information, so a subclass's registered
 * getters are reached through this base.
 */
#include "media-library/CVNIMediaEntity.h"

const platform::ClassInfo& CVNIMediaEntity::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNIMediaEntity"), &Object::staticClassInfo());
    return info;
}

QVariant CVNIMediaEntity::valueForProperty(const QString& key) const {
    // Unregistered keys end here, before valueForKey() is asked.
    if (!classInfo().property(key))
        return {};
    const QVariant v = valueForKey(key);
    if (platform::isNilOrNull(v))
        return {};
    return v;
}

void CVNIMediaEntity::enumerateValuesForProperties(
    const QStringList&, const std::function<void(const QString&, const QVariant&, bool*)>&) const {}

/*
 * Builds the ready-made property mappings as closures, each paired with a text form for reading.
 * Nothing is evaluated here: a closure runs when it is called with a migration context, and takes
 * its records and manager from there. Names and values are captured by copy, so they outlive the
 * factory call.
 */
#include "platform/objectstore/MappingModel.h"

#include "platform/objectstore/MigrationManager.h"

namespace platform {

PropertyMapping PropertyMapping::fromSourceKey(const QString& name, const QString& sourceKey) {
    return PropertyMapping(
        name, [sourceKey](const MigrationExpressionContext& c) { return c.source ? c.source->valueForKey(sourceKey) : QVariant(); },
        QStringLiteral("FUNCTION($source, \"valueForKey:\", \"%1\")").arg(sourceKey));
}

PropertyMapping PropertyMapping::settingValue(const QString& name, const QVariant& value) {
    return PropertyMapping(
        name,
        [name, value](const MigrationExpressionContext& c) {
            // Evaluating this mapping has a side effect: the value is written at once. Without a
            // destination record it is merely returned.
            if (c.destination)
                c.destination->setValueForKey(value, name);
            return value;
        },
        QStringLiteral("FUNCTION($destination, \"setValue:forKey:\", %1, \"%2\")").arg(value.toString(), name));
}

PropertyMapping PropertyMapping::relationship(const QString& name, const QString& entityMappingName,
                                              const QString& sourceRelationship) {
    // Finds records through the manager's associations, so it gives results once the named mapping
    // has created its destinations.
    return PropertyMapping(
        name,
        [entityMappingName, sourceRelationship](const MigrationExpressionContext& c) {
            // Stays empty when there is no source record, which yields an empty list rather than
            // an invalid value.
            QList<ManagedObjectPtr> sources;
            if (sourceRelationship.isEmpty()) {
                if (c.source)
                    sources.append(c.source);
            } else if (c.source) {
                sources = c.source->objectsForKey(sourceRelationship);
            }
            QVariantList out;
            // Wrapped as ObjectPtr, so a reader of the list has to extract that type. The result
            // is a list even for a single record.
            for (const ManagedObjectPtr& d : c.manager.destinationInstancesForEntityMappingNamed(entityMappingName, sources))
                out.append(QVariant::fromValue(ObjectPtr(d)));
            return QVariant(out);
        },
        QStringLiteral("FUNCTION($manager, \"destinationInstancesForEntityMappingNamed:sourceInstances:\", \"%1\", %2)")
            .arg(entityMappingName, sourceRelationship.isEmpty()
                                        ? QStringLiteral("$source")
                                        : QStringLiteral("FUNCTION($source, \"valueForKey:\", \"%1\")").arg(sourceRelationship)));
}

} // namespace platform

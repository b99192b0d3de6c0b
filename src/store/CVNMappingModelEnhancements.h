#pragma once

#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/MappingModel.h"

// Mapping models made at run time by matching entities and properties by name, so that no mapping has to be
// prepared per pair of model versions. Each operation returns a new mapping object.
namespace CVNMappingModelEnhancements {

// ----- mapping model

// One entity mapping per source entity (copy by name, or remove), then one add mapping per destination entity
// that no source entity names.
platform::MappingModel matchingEntitiesPropertiesMappingForSourceModel(const platform::ManagedObjectModel& source,
                                                                       const platform::ManagedObjectModel& destination);

// ----- entity mapping

// "<source>To<destination>".
QString entityMappingNameFromEntity(const platform::EntityDescription& source,
                                    const platform::EntityDescription& destination);
QString entityMappingNameForEntityCopyByName(const QString& entityName);
QString entityMappingNameForEntityCopy(const platform::EntityDescription& entity);
// Integers, decimal, double, float and boolean (the attribute type numbers 100-600 and 800).
bool attributeTypeIsNumber(int attributeType);
// Remove (source only), add (destination only) or transform (both) with the attributes and relationships that
// match by name.
platform::EntityMapping matchingPropertiesMappingForSourceEntity(const platform::EntityDescription* source,
                                                                 const platform::EntityDescription* destination);

// ----- property mapping

// The destination property gets the source record's value for sourcePropertyName.
platform::PropertyMapping propertyMappingForProperty(const QString& name, const QString& sourcePropertyName);
// Writes the value into the destination record's property.
platform::PropertyMapping propertyMappingToSetProperty(const QString& name, const QVariant& defaultValue);
// The records that the named entity mapping made from the source record's related records, or from the source
// record itself when sourceRelationshipName is empty.
platform::PropertyMapping propertyMappingForRelationship(const QString& name, const QString& entityMappingName,
                                                         const QString& sourceRelationshipName);

} // namespace CVNMappingModelEnhancements

/*
 * Derives a mapping between two object models by comparing names. The model-level function pairs
 * the entities and calls matchingPropertiesMappingForSourceEntity for each pair, which picks
 * remove, add or transform by which side is null and then matches attributes and relationships.
 * Relationship mappings refer to other entity mappings by name only, so the naming functions here
 * must keep producing the same strings.
 */
#include "store/CVNMappingModelEnhancements.h"

using platform::AttributeType;
using platform::EntityDescription;
using platform::EntityMapping;
using platform::EntityMappingType;
using platform::ManagedObjectModel;
using platform::MappingModel;
using platform::PropertyMapping;

namespace CVNMappingModelEnhancements {

MappingModel matchingEntitiesPropertiesMappingForSourceModel(const ManagedObjectModel& source,
                                                             const ManagedObjectModel& destination) {
    MappingModel mapping;
    QList<EntityMapping> mappings;
    mappings.reserve(qsizetype(source.entities().size()) + 2);
    // With A and B in the source and B and C in the destination, this loop makes "A" (remove) and
    // "BToB" (transform), and the next one adds "C".
    for (const auto& from : source.entities())
        mappings.append(matchingPropertiesMappingForSourceEntity(from.get(), destination.entity(from->name())));
    // Entities known to the source were handled above; without this test they would be mapped
    // twice.
    for (const auto& to : destination.entities())
        if (!source.entity(to->name()))
            mappings.append(matchingPropertiesMappingForSourceEntity(nullptr, to.get()));
    mapping.setEntityMappings(std::move(mappings));
    return mapping;
}

QString entityMappingNameFromEntity(const EntityDescription& source, const EntityDescription& destination) {
    return QStringLiteral("%1To%2").arg(source.name(), destination.name());
}

// Must give the same text as entityMappingNameFromEntity for two entities of one name, such as
// "TrackToTrack", because relationships look for their target mapping under it.
QString entityMappingNameForEntityCopyByName(const QString& entityName) {
    return QStringLiteral("%1To%1").arg(entityName);
}

QString entityMappingNameForEntityCopy(const EntityDescription& entity) {
    return entityMappingNameForEntityCopyByName(entity.name());
}

bool attributeTypeIsNumber(int attributeType) {
    return platform::AttributeDescription::isNumberType(AttributeType(attributeType));
}

// Either side may be null; with both null an unnamed default mapping comes back.
EntityMapping matchingPropertiesMappingForSourceEntity(const EntityDescription* source,
                                                       const EntityDescription* destination) {
    EntityMapping mapping;
    if (source) {
        mapping.setSourceEntityName(source->name());
        mapping.setSourceEntityVersionHash(source->versionHash());
        // Set before the remove case returns, so removed entities carry a fetch as well. The
        // predicate is true for every record, so none is filtered out.
        mapping.setSourceFetch(source->name(), QStringLiteral("TRUEPREDICATE"));
        if (!destination) {
            mapping.setMappingType(EntityMappingType::Remove);
            mapping.setName(source->name());
            return mapping;
        }
    }
    if (!destination)
        return mapping;
    mapping.setDestinationEntityName(destination->name());
    mapping.setDestinationEntityVersionHash(destination->versionHash());
    // There is no source record to take values from, so an added entity gets no property mappings.
    if (!source) {
        mapping.setMappingType(EntityMappingType::Add);
        mapping.setName(destination->name());
        return mapping;
    }
    mapping.setName(entityMappingNameFromEntity(*source, *destination));
    mapping.setMappingType(EntityMappingType::Transform);

    QList<PropertyMapping> attributes;
    for (const auto& to : destination->attributes()) {
        const auto* from = source->attribute(to->name());
        // Equal types are copied, and so is any number type to another, for example an integer to
        // a double. A string whose namesake is now a number is not copied.
        const bool copies = from && (from->attributeType() == to->attributeType() ||
                                     (attributeTypeIsNumber(int(from->attributeType())) &&
                                      attributeTypeIsNumber(int(to->attributeType()))));
        // An attribute that can't be copied gets its default only if it is required and has one;
        // otherwise it is left without a mapping.
        if (copies)
            attributes.append(propertyMappingForProperty(to->name(), to->name()));
        else if (!to->isOptional() && to->defaultValue().isValid())
            attributes.append(propertyMappingToSetProperty(to->name(), to->defaultValue()));
    }
    if (!attributes.isEmpty())
        mapping.setAttributeMappings(std::move(attributes));

    QList<PropertyMapping> relationships;
    for (const auto& to : destination->relationships()) {
        const auto* from = source->relationship(to->name());
        // The name alone isn't enough: both relationships must lead to an entity of the same name.
        // One to "Album" then refers to the mapping "AlbumToAlbum", which the transform case
        // creates under that name.
        if (from && from->destinationEntityName() == to->destinationEntityName())
            relationships.append(propertyMappingForRelationship(
                to->name(), entityMappingNameForEntityCopyByName(to->destinationEntityName()), to->name()));
    }
    if (!relationships.isEmpty())
        mapping.setRelationshipMappings(std::move(relationships));
    return mapping;
}

PropertyMapping propertyMappingForProperty(const QString& name, const QString& sourcePropertyName) {
    return PropertyMapping::fromSourceKey(name, sourcePropertyName);
}

// The value is fixed when the mapping is built and isn't read from a source record.
PropertyMapping propertyMappingToSetProperty(const QString& name, const QVariant& defaultValue) {
    return PropertyMapping::settingValue(name, defaultValue);
}

// The entity mapping's name is passed on unchecked, so it has to match the name given to that
// mapping exactly.
PropertyMapping propertyMappingForRelationship(const QString& name, const QString& entityMappingName,
                                               const QString& sourceRelationshipName) {
    return PropertyMapping::relationship(name, entityMappingName, sourceRelationshipName);
}

} // namespace CVNMappingModelEnhancements

/*
 * Builds the mapping from an old store's model to the new one and completes the records made with
 * it. The mapping starts as a match by name and is then amended by which entities the source model
 * has, not by a version number. Added mappings take the song as their source, and the song's copy
 * refers to them by name. During the migration, associateSourceInstance() fills in defaults as
 * records are paired.
 */
#include "store/CVNMigrationManager.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "store/CVNMappingModelEnhancements.h"

using namespace CVNMappingModelEnhancements;
using platform::EntityMapping;
using platform::ManagedObjectModel;
using platform::MappingModel;

namespace {

const QString kSong = QStringLiteral("CVNMediaItemLocalData");
const QString kMark = QStringLiteral("CVNAudioMark");
const QString kConfig = QStringLiteral("CVNConfigData");
const QString kEqualizer = QStringLiteral("CVNEqualizerData");
const QString kFilter = QStringLiteral("CVNEqualizerFilterData");
const QString kParams = QStringLiteral("CVNPlaybackParams");
const QString kLabel = QStringLiteral("CVNAudioMarkLabel");

// The pointer leads into the mapping's own list, so edits through it take effect there, but an
// append to that list can invalidate it. Null when no mapping has the name.
EntityMapping* mappingNamed(MappingModel& mapping, const QString& name) {
    for (EntityMapping& m : mapping.entityMappings())
        if (m.name() == name)
            return &m;
    return nullptr;
}

} // namespace

// A default is written only where the attribute is stored, has a valid default and still holds
// nothing, so a value that is already there stays.
void CVNMigrationManager::associateSourceInstance(const platform::ManagedObjectPtr& source,
                                                  const platform::ManagedObjectPtr& destination,
                                                  const EntityMapping& mapping) {
    platform::MigrationManager::associateSourceInstance(source, destination, mapping);
    if (!destination)
        return;
    // The model marks no attribute required, so "required and still empty" would never apply: a value that the
    // old store did not have reads as it would on a new record.
    for (const auto& attribute : destination->entity().attributes())
        if (!attribute->isTransient() && attribute->defaultValue().isValid() &&
            platform::isNilOrNull(destination->primitiveValueForKey(attribute->name())))
            destination->setPrimitiveValueForKey(attribute->defaultValue(), attribute->name());
}

const platform::EntityDescription* CVNMigrationManager::sourceEntityForEntityMapping(const EntityMapping& mapping) const {
    return platform::MigrationManager::sourceEntityForEntityMapping(mapping);
}

std::optional<MappingModel> CVNMigrationManager::mappingModelForSourceModel(const ManagedObjectModel& source,
                                                                            const ManagedObjectModel& destination) {
    const bool hasFilters = source.entity(kFilter) != nullptr;
    const bool hasEqualizers = source.entity(kEqualizer) != nullptr;
    const bool hasParams = source.entity(kParams) != nullptr;
    const bool hasLabels = source.entity(kLabel) != nullptr;

    MappingModel mapping = matchingEntitiesPropertiesMappingForSourceModel(source, destination);
    const auto* song = source.entity(kSong);
    const QString songCopy = entityMappingNameForEntityCopyByName(kSong);

    // The source has filters but no equalizer entity, so the settings are read from the song: one
    // song entity then feeds both its copy and a new equalizer mapping.
    if (hasFilters && !hasEqualizers) {
        const auto* equalizer = destination.entity(kEqualizer);
        if (!song || !equalizer)
            return std::nullopt;
        const QString name = entityMappingNameFromEntity(*song, *equalizer);
        // Comes before the append below, which could move the list's elements and leave the
        // pointer dangling. The name is built from the same two entities as the mapping that is
        // appended.
        if (EntityMapping* copy = mappingNamed(mapping, songCopy))
            copy->relationshipMappings().append(
                propertyMappingForRelationship(QStringLiteral("playbackEQ"), name, {}));
        EntityMapping fromSong = matchingPropertiesMappingForSourceEntity(song, equalizer);
        // Replaces the attribute mappings matched by name, so just these three remain. The first
        // name of each pair is the equalizer's, the second the song's.
        fromSong.setAttributeMappings(
            {propertyMappingForProperty(QStringLiteral("bypass"), QStringLiteral("equalizerBypassed")),
             propertyMappingForProperty(QStringLiteral("presetMatches"), QStringLiteral("equalizerPresetMatches")),
             propertyMappingForProperty(QStringLiteral("presetBasis"), QStringLiteral("equalizerPresetBasis"))});
        mapping.entityMappings().append(std::move(fromSong));
    }

    // Either entity missing calls for the policies, but only missing parameters call for a new
    // mapping. A source with parameters and no labels gets the policy classes alone.
    if (!hasParams || !hasLabels) {
        const auto* params = destination.entity(kParams);
        if (!song || !params)
            return std::nullopt;
        const QString name = entityMappingNameFromEntity(*song, *params);
        // Edits the mappings in place. The new one is appended after the loop, since growing the
        // list during it would invalidate the iteration.
        for (EntityMapping& m : mapping.entityMappings()) {
            if (m.name() == songCopy) {
                if (!hasParams)
                    m.relationshipMappings().append(
                        propertyMappingForRelationship(QStringLiteral("playbackParams"), name, {}));
                m.setEntityMigrationPolicyClassName(QStringLiteral("CVNMediaItemLocalData16MigrationPolicy"));
            } else if (m.name() == entityMappingNameForEntityCopyByName(kMark)) {
                m.setEntityMigrationPolicyClassName(QStringLiteral("CVNAudioMark16MigrationPolicy"));
            } else if (m.name() == entityMappingNameForEntityCopyByName(kConfig)) {
                m.setEntityMigrationPolicyClassName(QStringLiteral("CVNConfigData16MigrationPolicy"));
            }
        }
        if (!hasParams) {
            EntityMapping fromSong = matchingPropertiesMappingForSourceEntity(song, params);
            // Appended rather than set, so attributes matched by name keep their mappings beside
            // these two, whose names differ on the song.
            fromSong.attributeMappings().append(
                propertyMappingForProperty(QStringLiteral("fileGain"), QStringLiteral("audioFileGain")));
            fromSong.attributeMappings().append(
                propertyMappingForProperty(QStringLiteral("filePan"), QStringLiteral("audioFilePan")));
            fromSong.setRelationshipMappings({});
            mapping.entityMappings().append(std::move(fromSong));
        }
    }
    return mapping;
}

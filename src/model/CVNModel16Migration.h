#pragma once

#include "platform/objectstore/EntityMigrationPolicy.h"
#include "platform/objectstore/MigrationManager.h"

// Migration of a store written with model version 15 to version 16. Version 16 gives every mark a type and a
// parameter set of its changes, every song a Morphcue parameter set and two equalizer records (the music
// equalizer's switch and preset moved off the song into its record), and lists every song in the
// configuration record.

class CVNAudioMark16MigrationPolicy : public platform::EntityMigrationPolicy {
public:
    bool createDestinationInstancesForSourceInstance(const platform::ManagedObjectPtr& source,
                                                     const platform::EntityMapping& mapping,
                                                     platform::MigrationManager& manager,
                                                     platform::StoreError* error) override;
    bool createRelationshipsForDestinationInstance(const platform::ManagedObjectPtr& destination,
                                                   const platform::EntityMapping& mapping,
                                                   platform::MigrationManager& manager,
                                                   platform::StoreError* error) override;
};

class CVNMediaItemLocalData16MigrationPolicy : public platform::EntityMigrationPolicy {
public:
    bool createRelationshipsForDestinationInstance(const platform::ManagedObjectPtr& destination,
                                                   const platform::EntityMapping& mapping,
                                                   platform::MigrationManager& manager,
                                                   platform::StoreError* error) override;
};

class CVNConfigData16MigrationPolicy : public platform::EntityMigrationPolicy {
public:
    bool createRelationshipsForDestinationInstance(const platform::ManagedObjectPtr& destination,
                                                   const platform::EntityMapping& mapping,
                                                   platform::MigrationManager& manager,
                                                   platform::StoreError* error) override;
};

namespace CVNModel16Migration {

inline const QString kModel15VersionIdentifier = QStringLiteral("Tessaline 15");
inline const QString kEqualizerFromSongMapping = QStringLiteral("CVNEqualizerDataFromSong");

// Version 15 as the stores of that version hold it; its records are plain.
platform::ManagedObjectModelPtr createModel15();
// Version 16 for the migration's destination: songs, marks and the configuration record as plain records, so that
// restored values are stored as they were instead of running through the setters' rules (the repair on load
// checks them afterwards).
platform::ManagedObjectModelPtr createMigrationDestinationModel();
// Matching entities and properties of the two models, the equalizer moved off the song and the three
// policies.
platform::MappingModel createMappingModel(const platform::ManagedObjectModel& source,
                                          const platform::ManagedObjectModel& destination);
void registerPolicies();
// Migrates the store at sourcePath into a new store at destinationPath.
bool migrateStore(const QString& sourcePath, const QString& destinationPath, platform::StoreError* error);

} // namespace CVNModel16Migration

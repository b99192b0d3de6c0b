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
inline const QString kModel9VersionIdentifier = QStringLiteral("Tessaline 9");

// Version 15 as the stores of that version hold it; its records are plain. The music equalizer's switch, preset
// and preset match were kept on the song (only presets had filter records), marks had no change sets and there
// were no mark-label presets.
platform::ManagedObjectModelPtr createModel15();
// Version 9: version 15 before parameter sets; the song kept its own gain and pan (and tempo and pitch) and
// counted its numbers in 32 bits.
platform::ManagedObjectModelPtr createModel9();
// Every earlier version a store can be migrated from, newest first.
std::vector<platform::ManagedObjectModelPtr> earlierModels();
// Version 16 for the migration's destination: songs, marks and the configuration record as plain records, so that
// restored values are stored as they were instead of running through the setters' rules (the repair on load
// checks them afterwards).
platform::ManagedObjectModelPtr createMigrationDestinationModel();
// The policies under their class names, for the mappings that name them.
void registerPolicies();

} // namespace CVNModel16Migration

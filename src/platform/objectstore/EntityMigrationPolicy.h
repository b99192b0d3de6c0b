#pragma once

#include "platform/objectstore/MappingModel.h"

#include <memory>

namespace platform {

// The steps of one entity mapping. A subclass overrides steps and normally runs the base step first; a step
// that returns false (filling *error) fails the migration.
class EntityMigrationPolicy {
public:
    using Factory = std::function<std::unique_ptr<EntityMigrationPolicy>()>;

    virtual ~EntityMigrationPolicy() = default;

    virtual bool beginEntityMapping(const EntityMapping&, MigrationManager&, StoreError*) { return true; }
    // Default: one destination record with the attribute mappings' values, associated with the source.
    virtual bool createDestinationInstancesForSourceInstance(const ManagedObjectPtr& source, const EntityMapping& mapping,
                                                            MigrationManager& manager, StoreError* error);
    virtual bool endInstanceCreationForEntityMapping(const EntityMapping&, MigrationManager&, StoreError*) { return true; }
    // Default: the relationship mappings' values, evaluated with the destination's source record.
    virtual bool createRelationshipsForDestinationInstance(const ManagedObjectPtr& destination, const EntityMapping& mapping,
                                                          MigrationManager& manager, StoreError* error);
    virtual bool endRelationshipCreationForEntityMapping(const EntityMapping&, MigrationManager&, StoreError*) { return true; }
    virtual bool performCustomValidationForEntityMapping(const EntityMapping&, MigrationManager&, StoreError*) { return true; }
    virtual bool endEntityMapping(const EntityMapping&, MigrationManager&, StoreError*) { return true; }

    // Policies are named in mappings by class name.
    static void registerPolicyClass(const QString& className, Factory factory);
    // The default policy for an empty name; null for a name nobody registered.
    static std::unique_ptr<EntityMigrationPolicy> create(const QString& className);
};

} // namespace platform

#pragma once

#include "platform/objectstore/MigrationManager.h"

#include <optional>

// The store's migration manager: a migrated record reads like a newly inserted one, so every attribute that the
// mapping left without a value takes the model's default for it.
class CVNMigrationManager : public platform::MigrationManager {
public:
    using platform::MigrationManager::MigrationManager;

    void associateSourceInstance(const platform::ManagedObjectPtr& source,
                                 const platform::ManagedObjectPtr& destination,
                                 const platform::EntityMapping& mapping) override;
    const platform::EntityDescription* sourceEntityForEntityMapping(const platform::EntityMapping& mapping) const override;

    // The mapping of a store of the source model to the destination model: entities and properties matched by
    // name, the equalizer settings moved off the song into a record of their own when the source model has
    // none, the song's gain and pan moved into a parameter set when it has none, and the model-16 policies.
    // None when one of the extra mappings cannot be made.
    static std::optional<platform::MappingModel> mappingModelForSourceModel(const platform::ManagedObjectModel& source,
                                                                            const platform::ManagedObjectModel& destination);
};

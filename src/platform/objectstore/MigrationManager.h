#pragma once

#include "platform/objectstore/EntityMigrationPolicy.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"

#include <QHash>
#include <unordered_map>

namespace platform {

class ManagedObjectContext;
class PersistentStoreCoordinator;

// Runs a mapping model from a store of the source model into a new store of the destination model: first every
// mapping creates its destination records, then every mapping creates their relationships, then the
// destination is validated and saved in one transaction. The source file is opened read-only and never
// changed; on any failure the destination file is removed.
class MigrationManager {
public:
    MigrationManager(std::shared_ptr<ManagedObjectModel> sourceModel, std::shared_ptr<ManagedObjectModel> destinationModel);
    virtual ~MigrationManager();

    // `destinationPath` must not exist yet.
    bool migrateStore(const QString& sourcePath, const QVariantMap& sourceOptions, const MappingModel& mapping,
                      const QString& destinationPath, const QVariantMap& destinationOptions, StoreError* error);

    // Puts the file at `newPath` in place of `storePath` (an atomic rename), first removing the journal files of
    // the old store so they cannot be applied to the new one.
    static bool replacePersistentStore(const QString& storePath, const QString& newPath, StoreError* error);

    const std::shared_ptr<ManagedObjectModel>& sourceModel() const { return m_sourceModel; }
    const std::shared_ptr<ManagedObjectModel>& destinationModel() const { return m_destinationModel; }
    const MappingModel* mappingModel() const { return m_mapping; }
    const std::shared_ptr<ManagedObjectContext>& sourceContext() const { return m_sourceContext; }
    const std::shared_ptr<ManagedObjectContext>& destinationContext() const { return m_destinationContext; }
    const EntityMapping* currentEntityMapping() const { return m_current; }
    QVariantMap& userInfo() { return m_userInfo; }

    virtual void associateSourceInstance(const ManagedObjectPtr& source, const ManagedObjectPtr& destination,
                                         const EntityMapping& mapping);
    QList<ManagedObjectPtr> destinationInstancesForEntityMappingNamed(const QString& name,
                                                                      const QList<ManagedObjectPtr>& sources) const;
    QList<ManagedObjectPtr> sourceInstancesForEntityMappingNamed(const QString& name,
                                                                 const QList<ManagedObjectPtr>& destinations) const;
    virtual const EntityDescription* sourceEntityForEntityMapping(const EntityMapping& mapping) const;
    const EntityDescription* destinationEntityForEntityMapping(const EntityMapping& mapping) const;
    FetchRequest fetchRequestForSourceEntityNamed(const QString& entityName, const QString& predicateFormat) const;

private:
    struct Associations {
        std::vector<ManagedObjectPtr> destinations; // in creation order
        std::unordered_map<const ManagedObject*, QList<ManagedObjectPtr>> bySource;
        std::unordered_map<const ManagedObject*, QList<ManagedObjectPtr>> byDestination;
    };
    bool run(const MappingModel& mapping, StoreError* error);
    QList<ManagedObjectPtr> associated(const QString& name, const QList<ManagedObjectPtr>& records, bool fromSources) const;
    void tearDown();

    std::shared_ptr<ManagedObjectModel> m_sourceModel;
    std::shared_ptr<ManagedObjectModel> m_destinationModel;
    const MappingModel* m_mapping = nullptr;
    const EntityMapping* m_current = nullptr;
    std::shared_ptr<PersistentStoreCoordinator> m_sourceCoordinator;
    std::shared_ptr<PersistentStoreCoordinator> m_destinationCoordinator;
    std::shared_ptr<ManagedObjectContext> m_sourceContext;
    std::shared_ptr<ManagedObjectContext> m_destinationContext;
    QHash<QString, Associations> m_associations;
    QVariantMap m_userInfo;
};

} // namespace platform

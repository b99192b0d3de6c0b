/*
 * Supplies the default steps for migrating one record, and a registry from which other policies
 * are created by class name. One step inserts the destination record, fills its attributes and
 * associates it with its source; the other looks that source up through the manager and fills the
 * relationships. The instance step therefore has to run before the relationship step for a record.
 * Both take their values from the mapping's expressions and skip properties that have none.
 */
#include "platform/objectstore/EntityMigrationPolicy.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/MigrationManager.h"

#include <QHash>
#include <mutex>

namespace platform {

namespace {
struct PolicyRegistry {
    std::mutex mutex;
    QHash<QString, EntityMigrationPolicy::Factory> factories;
};
PolicyRegistry& registry() {
    // Built on first use, so a registration made during static initialization finds it ready.
    static PolicyRegistry r;
    return r;
}
} // namespace

void EntityMigrationPolicy::registerPolicyClass(const QString& className, Factory factory) {
    std::lock_guard lock(registry().mutex);
    // Registering a class name again replaces its earlier factory.
    registry().factories.insert(className, std::move(factory));
}

// An empty name gives the default policy, an unregistered one gives null, which the caller must
// check.
std::unique_ptr<EntityMigrationPolicy> EntityMigrationPolicy::create(const QString& className) {
    if (className.isEmpty())
        return std::make_unique<EntityMigrationPolicy>();
    Factory factory;
    {
        std::lock_guard lock(registry().mutex);
        // The factory is copied out and called after the lock is released, so it may use the
        // registry itself without deadlocking.
        factory = registry().factories.value(className);
    }
    return factory ? factory() : nullptr;
}

bool EntityMigrationPolicy::createDestinationInstancesForSourceInstance(const ManagedObjectPtr& source,
                                                                        const EntityMapping& mapping,
                                                                        MigrationManager& manager, StoreError* error) {
    ManagedObjectPtr destination = manager.destinationContext()->insertNewObject(mapping.destinationEntityName());
    if (!destination) {
        setError(error, StoreError::make(StoreMigrationError, QStringLiteral("No destination entity '%1' for mapping %2.")
                                                                  .arg(mapping.destinationEntityName(), mapping.name())));
        return false;
    }
    const MigrationExpressionContext context{manager, source, destination};
    for (const PropertyMapping& p : mapping.attributeMappings()) {
        if (!p.valueExpression())
            continue;
        const QVariant value = p.valueExpression()(context);
        destination->setValueForKey(value, p.name());
    }
    // Reached only when a destination record was inserted and its attribute expressions have run.
    manager.associateSourceInstance(source, destination, mapping);
    return true;
}

bool EntityMigrationPolicy::createRelationshipsForDestinationInstance(const ManagedObjectPtr& destination,
                                                                      const EntityMapping& mapping,
                                                                      MigrationManager& manager, StoreError* error) {
    if (!destination) {
        setError(error, StoreError::make(StoreMigrationError, QStringLiteral("No destination record.")));
        return false;
    }
    const QList<ManagedObjectPtr> sources = manager.sourceInstancesForEntityMappingNamed(mapping.name(), {destination});
    // With no source found, value(0) yields a default-constructed pointer, so expressions can meet
    // a null source.
    const MigrationExpressionContext context{manager, sources.value(0), destination};
    for (const PropertyMapping& p : mapping.relationshipMappings()) {
        if (!p.valueExpression())
            continue;
        QVariant value = p.valueExpression()(context);
        const RelationshipDescription* r = destination->entity().relationship(p.name());
        // A to-one relationship takes a single record, so a list is cut to its first element: [A,
        // B] gives A, and an empty list gives no value.
        if (r && !r->isToMany() && value.metaType().id() == QMetaType::QVariantList)
            value = value.toList().value(0);
        destination->setValueForKey(value, p.name());
    }
    return true;
}

} // namespace platform

/*
 * Copies records from one store into a new one by driving a policy object for each entity mapping.
 * migrateStore() opens both stores and their contexts, run() takes the mappings through creation,
 * relationships and validation, then saves, and tearDown() lets everything go. The passes are
 * joined by the associations, which record what each mapping made from which source and let later
 * relationship expressions find those records. replacePersistentStore() is a separate step for the
 * caller once a migration has succeeded.
 */
#include "platform/objectstore/MigrationManager.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace platform {

namespace {
// The underlying error is attached only when there is one, so a plain migration error carries no
// null entry.
StoreError migrationError(const QString& text, const StoreError& underlying = {}) {
    QVariantMap info;
    if (!underlying.isNull())
        info.insert(StoreUnderlyingErrorKey, QVariant::fromValue(underlying));
    return StoreError::make(StoreMigrationError, text, info);
}

// The empty suffix stands for the store file itself; the others are the SQLite side files. Files
// that do not exist are simply passed over.
void removeStoreFiles(const QString& path) {
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}
} // namespace

MigrationManager::MigrationManager(std::shared_ptr<ManagedObjectModel> sourceModel,
                                   std::shared_ptr<ManagedObjectModel> destinationModel)
    : m_sourceModel(std::move(sourceModel)), m_destinationModel(std::move(destinationModel)) {}

MigrationManager::~MigrationManager() { tearDown(); }

// Works at any stage and can be repeated, since the contexts are tested before use. Associations
// go first because they hold records of both contexts, and the contexts go before the coordinators
// they use. The mapping pointers are borrowed from the caller of migrateStore(), so they are
// cleared too. The user info is kept.
void MigrationManager::tearDown() {
    m_associations.clear();
    if (m_sourceContext)
        m_sourceContext->reset();
    if (m_destinationContext)
        m_destinationContext->reset();
    m_sourceContext.reset();
    m_destinationContext.reset();
    m_sourceCoordinator.reset();
    m_destinationCoordinator.reset();
    m_current = nullptr;
    m_mapping = nullptr;
}

bool MigrationManager::migrateStore(const QString& sourcePath, const QVariantMap& sourceOptions, const MappingModel& mapping,
                                    const QString& destinationPath, const QVariantMap& destinationOptions, StoreError* error) {
    // Drops whatever an earlier use left behind, so old associations cannot mix with the new ones.
    tearDown();
    if (!m_sourceModel || !m_destinationModel || !m_sourceModel->finalize() || !m_destinationModel->finalize()) {
        setError(error, migrationError(QStringLiteral("The migration needs two valid models.")));
        return false;
    }
    // The path comparison also catches equal paths when no file exists there yet. This exit must
    // not remove files as the later ones do: what is at the destination here was not made by this
    // migration.
    if (QFileInfo::exists(destinationPath) ||
        QFileInfo(destinationPath).absoluteFilePath() == QFileInfo(sourcePath).absoluteFilePath()) {
        setError(error, migrationError(QStringLiteral("The destination store '%1' already exists.").arg(destinationPath)));
        return false;
    }
    m_mapping = &mapping;
    StoreError storeError;
    QVariantMap readOnly = sourceOptions;
    // Inserted after the caller's options are copied, so it overrides a read-only setting among
    // them.
    readOnly.insert(ReadOnlyPersistentStoreOption, true);
    m_sourceCoordinator = std::make_shared<PersistentStoreCoordinator>(m_sourceModel);
    if (!m_sourceCoordinator->addPersistentStore(sourcePath, readOnly, &storeError)) {
        setError(error, migrationError(QStringLiteral("The source store could not be opened."), storeError));
        tearDown();
        return false;
    }
    m_destinationCoordinator = std::make_shared<PersistentStoreCoordinator>(m_destinationModel);
    if (!m_destinationCoordinator->addPersistentStore(destinationPath, destinationOptions, &storeError)) {
        setError(error, migrationError(QStringLiteral("The destination store could not be created."), storeError));
        // The coordinator is released before its files are deleted. The same order is used after
        // run().
        tearDown();
        removeStoreFiles(destinationPath);
        return false;
    }
    m_sourceContext = ManagedObjectContext::create(ConcurrencyType::Confinement);
    m_sourceContext->setPersistentStoreCoordinator(m_sourceCoordinator);
    // Associations are looked up by object address. A source record reached again through a
    // relationship is therefore found only if it is the same object that was fetched in the
    // creation pass.
    m_sourceContext->setRetainsRegisteredObjects(true);
    m_destinationContext = ManagedObjectContext::create(ConcurrencyType::Confinement);
    m_destinationContext->setPersistentStoreCoordinator(m_destinationCoordinator);

    const bool ok = run(mapping, error);
    tearDown();
    if (!ok)
        removeStoreFiles(destinationPath);
    return ok;
}

bool MigrationManager::run(const MappingModel& mapping, StoreError* error) {
    // Policies are made up front, so an unknown class name fails before any record is created.
    // Entry i belongs to mapping i, and the same object serves all passes, so a policy can keep
    // state between them.
    std::vector<std::unique_ptr<EntityMigrationPolicy>> policies;
    for (const EntityMapping& m : mapping.entityMappings()) {
        auto policy = EntityMigrationPolicy::create(m.entityMigrationPolicyClassName());
        if (!policy) {
            setError(error, migrationError(QStringLiteral("No migration policy class '%1'.").arg(m.entityMigrationPolicyClassName())));
            return false;
        }
        policies.push_back(std::move(policy));
    }
    const auto& mappings = mapping.entityMappings();
    // Destination records.
    for (qsizetype i = 0; i < mappings.size(); ++i) {
        const EntityMapping& m = mappings[i];
        m_current = &m;
        EntityMigrationPolicy& policy = *policies[size_t(i)];
        if (!policy.beginEntityMapping(m, *this, error))
            return false;
        // Undefined is the default type, so a mapping whose type was not set creates nothing here.
        // Such a mapping skips the end-of-creation call as well, but still takes part in the
        // passes below.
        if (m.mappingType() == EntityMappingType::Remove || m.mappingType() == EntityMappingType::Undefined)
            continue;
        if (m.hasSourceFetch()) {
            StoreError fetchError;
            auto sources = m_sourceContext->executeFetchRequest(
                fetchRequestForSourceEntityNamed(m.sourceFetchEntityName(), m.sourceFetchPredicateFormat()), &fetchError);
            // Null means the fetch failed. An empty result is fine: no instances are created and
            // the end-of-creation call follows.
            if (!sources) {
                setError(error, migrationError(QStringLiteral("Could not read the source records of %1.").arg(m.name()), fetchError));
                return false;
            }
            for (const ManagedObjectPtr& source : *sources)
                if (!policy.createDestinationInstancesForSourceInstance(source, m, *this, error))
                    return false;
        }
        // Also reached by a mapping without a source fetch, which makes this, with
        // beginEntityMapping(), the policy's chance to create records that have no source.
        if (!policy.endInstanceCreationForEntityMapping(m, *this, error))
            return false;
    }
    // Relationships.
    for (qsizetype i = 0; i < mappings.size(); ++i) {
        const EntityMapping& m = mappings[i];
        m_current = &m;
        EntityMigrationPolicy& policy = *policies[size_t(i)];
        // A copy, because a policy may associate more records during this pass and so move the
        // stored list. Records added that way are not visited by this loop. A mapping without
        // associations gives an empty list.
        const std::vector<ManagedObjectPtr> destinations = m_associations.value(m.name()).destinations;
        for (const ManagedObjectPtr& d : destinations)
            if (!policy.createRelationshipsForDestinationInstance(d, m, *this, error))
                return false;
        if (!policy.endRelationshipCreationForEntityMapping(m, *this, error))
            return false;
    }
    // Starts after every mapping has built its relationships, so validation sees the complete
    // result. Each mapping is validated and ended before the next is validated.
    for (qsizetype i = 0; i < mappings.size(); ++i) {
        m_current = &mappings[i];
        if (!policies[size_t(i)]->performCustomValidationForEntityMapping(mappings[i], *this, error) ||
            !policies[size_t(i)]->endEntityMapping(mappings[i], *this, error))
            return false;
    }
    m_current = nullptr;
    StoreError saveError;
    // The present metadata is read, extended and set again, so its other entries are kept.
    QVariantMap metadata = m_destinationCoordinator->persistentStore()->metadata();
    metadata.insert(StoreModelVersionIdentifierKey, m_destinationModel->versionIdentifier());
    m_destinationCoordinator->setMetadata(metadata, m_destinationCoordinator->persistentStore());
    // Metadata still marked as changed after the save is written on its own. A failed save skips
    // that write, and either failure ends up in saveError.
    if (!m_destinationContext->save(&saveError) ||
        (m_destinationCoordinator->persistentStore()->metadataChanged() &&
         !m_destinationCoordinator->persistentStore()->writeMetadata(&saveError))) {
        setError(error, migrationError(QStringLiteral("The migrated records could not be saved."), saveError));
        return false;
    }
    return true;
}

void MigrationManager::associateSourceInstance(const ManagedObjectPtr& source, const ManagedObjectPtr& destination,
                                               const EntityMapping& mapping) {
    // A source that yields no destination leaves no trace. A destination without a source is still
    // listed, so it gets its relationship pass, but neither lookup can find it.
    if (!destination)
        return;
    Associations& a = m_associations[mapping.name()];
    a.destinations.push_back(destination);
    if (source) {
        a.bySource[source.get()].append(destination);
        a.byDestination[destination.get()].append(source);
    }
}

QList<ManagedObjectPtr> MigrationManager::associated(const QString& name, const QList<ManagedObjectPtr>& records,
                                                     bool fromSources) const {
    QList<ManagedObjectPtr> out;
    auto it = m_associations.constFind(name);
    if (it == m_associations.constEnd())
        return out;
    const auto& index = fromSources ? it->bySource : it->byDestination;
    // Results follow the order of the given records, and those without a match are skipped. If s1
    // made d1 and d2, s2 made nothing and s3 made d3, then s1, s2, s3 gives d1, d2, d3.
    for (const ManagedObjectPtr& r : records) {
        auto found = index.find(r.get());
        if (found != index.end())
            out += found->second;
    }
    return out;
}

QList<ManagedObjectPtr> MigrationManager::destinationInstancesForEntityMappingNamed(const QString& name,
                                                                                   const QList<ManagedObjectPtr>& sources) const {
    return associated(name, sources, true);
}

QList<ManagedObjectPtr> MigrationManager::sourceInstancesForEntityMappingNamed(const QString& name,
                                                                              const QList<ManagedObjectPtr>& destinations) const {
    return associated(name, destinations, false);
}

const EntityDescription* MigrationManager::sourceEntityForEntityMapping(const EntityMapping& mapping) const {
    // Null when the model has no entity of that name, as can happen for a mapping that names no
    // source entity.
    return m_sourceModel ? m_sourceModel->entity(mapping.sourceEntityName()) : nullptr;
}

const EntityDescription* MigrationManager::destinationEntityForEntityMapping(const EntityMapping& mapping) const {
    return m_destinationModel ? m_destinationModel->entity(mapping.destinationEntityName()) : nullptr;
}

FetchRequest MigrationManager::fetchRequestForSourceEntityNamed(const QString& entityName, const QString& predicateFormat) const {
    FetchRequest request(entityName);
    // With no format the request has no predicate and so covers every record of the entity.
    if (!predicateFormat.isEmpty())
        request.setPredicate(Predicate::fromFormat(predicateFormat));
    return request;
}

bool MigrationManager::replacePersistentStore(const QString& storePath, const QString& newPath, StoreError* error) {
    // Checked before anything is deleted, so a wrong path leaves the old store and its journals as
    // they were.
    if (!QFileInfo(newPath).isFile()) {
        setError(error, StoreError::make(StoreFileReadNoSuchFileError, QStringLiteral("No migrated store at '%1'.").arg(newPath)));
        return false;
    }
    for (const QString& suffix : {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(storePath + suffix);
    // QFile::rename() refuses to overwrite an existing file, while the POSIX rename replaces it in
    // one step. That requires both paths to be on the same file system; otherwise the call fails
    // and the error is reported.
    if (std::rename(QFile::encodeName(newPath).constData(), QFile::encodeName(storePath).constData()) != 0) {
        setError(error, StoreError::make(StoreFileWriteUnknownError,
                                         QStringLiteral("Could not rename '%1' over '%2'.").arg(newPath, storePath)));
        return false;
    }
    return true;
}

} // namespace platform

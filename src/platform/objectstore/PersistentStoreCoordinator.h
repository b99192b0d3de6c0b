#pragma once

#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStore.h"

#include <mutex>

namespace platform {

// Connects a model to one SQLite store file. A file that cannot be read is reported, never removed or
// rewritten here.
class PersistentStoreCoordinator {
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<ManagedObjectModel> model);
    ~PersistentStoreCoordinator();

    const std::shared_ptr<ManagedObjectModel>& managedObjectModel() const { return m_model; }

    // Opens (creating when missing) the store at `path`. Options: SQLitePragmasOption (journal_mode, synchronous),
    // ReadOnlyPersistentStoreOption, IgnorePersistentStoreVersioningOption. Fails when a store is already added,
    // when the file is not a store, and when the store's metadata does not fit the model (unless versioning
    // is ignored).
    PersistentStore* addPersistentStore(const QString& path, const QVariantMap& options, StoreError* error = nullptr);
    bool removePersistentStore(PersistentStore* store, StoreError* error = nullptr);
    // At most one store.
    std::vector<PersistentStore*> persistentStores() const;
    PersistentStore* persistentStore() const { return m_store.get(); }
    PersistentStore* persistentStoreForPath(const QString& path) const;

    static std::optional<QVariantMap> metadataForPersistentStore(const QString& path, StoreError* error = nullptr);
    QVariantMap metadataForPersistentStore(const PersistentStore* store) const;
    // The new metadata is written with the next save of a context on this coordinator.
    void setMetadata(const QVariantMap& metadata, PersistentStore* store);

    // Serialises use of the store's connection by callers that share a coordinator across threads.
    std::recursive_mutex& lock() { return m_mutex; }

private:
    std::shared_ptr<ManagedObjectModel> m_model;
    std::unique_ptr<PersistentStore> m_store;
    std::recursive_mutex m_mutex;
};

using PersistentStoreCoordinatorPtr = std::shared_ptr<PersistentStoreCoordinator>;

} // namespace platform

/*
 * Owns the one store that serves a model and hands out raw pointers to it. Adding opens the store,
 * removing destroys it, and the lookups work on whichever store is held at that moment. The model
 * is finalised on construction, before a store can be opened with it.
 */
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QFileInfo>

namespace platform {

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<ManagedObjectModel> model) : m_model(std::move(model)) {
    if (m_model)
        m_model->finalize();
}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

PersistentStore* PersistentStoreCoordinator::addPersistentStore(const QString& path, const QVariantMap& options,
                                                                StoreError* error) {
    if (m_store) {
        setError(error, StoreError::make(StoreOperationError, QStringLiteral("The coordinator already has a store.")));
        return nullptr;
    }
    // When opening gives no store, m_store stays null: the caller gets null and may add again.
    m_store = PersistentStore::open(path, m_model, options, error);
    return m_store.get();
}

bool PersistentStoreCoordinator::removePersistentStore(PersistentStore* store, StoreError* error) {
    if (!store || store != m_store.get()) {
        setError(error, StoreError::make(StoreOperationError, QStringLiteral("The store is not part of this coordinator.")));
        return false;
    }
    // Destroys the store, so pointers handed out earlier must not be used after this.
    m_store.reset();
    return true;
}

std::vector<PersistentStore*> PersistentStoreCoordinator::persistentStores() const {
    if (m_store)
        return {m_store.get()};
    return {};
}

PersistentStore* PersistentStoreCoordinator::persistentStoreForPath(const QString& path) const {
    // Relative paths are resolved against the current directory; symbolic links are not followed,
    // so two names for one file differ here.
    if (m_store && QFileInfo(m_store->path()).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
        return m_store.get();
    return nullptr;
}

std::optional<QVariantMap> PersistentStoreCoordinator::metadataForPersistentStore(const QString& path, StoreError* error) {
    return PersistentStore::metadataForStore(path, error);
}

QVariantMap PersistentStoreCoordinator::metadataForPersistentStore(const PersistentStore* store) const {
    return store ? store->metadata() : QVariantMap();
}

void PersistentStoreCoordinator::setMetadata(const QVariantMap& metadata, PersistentStore* store) {
    if (store)
        store->setMetadata(metadata);
}

} // namespace platform

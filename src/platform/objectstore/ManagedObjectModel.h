#pragma once

#include "platform/objectstore/EntityDescription.h"

#include <QVariantMap>
#include <memory>

namespace platform {

// Metadata keys of a store written with a model.
inline const QString StoreModelVersionIdentifierKey = QStringLiteral("ModelVersionIdentifier");
inline const QString StoreEntityVersionHashesKey = QStringLiteral("EntityVersionHashes");
inline const QString StoreUUIDKey = QStringLiteral("StoreUUID");

// A data model built in code. Names must be plain identifiers (letters, digits, underscore, not starting with a
// digit): they become table and column names. finalize() resolves destinations and inverses and computes the
// version hashes; a store is opened only with a finalized model.
class ManagedObjectModel : public std::enable_shared_from_this<ManagedObjectModel> {
public:
    static std::shared_ptr<ManagedObjectModel> create(const QString& versionIdentifier = {});

    EntityDescription& addEntity(const QString& name);
    const EntityDescription* entity(const QString& name) const;
    // The entity, keeping the model alive as long as it is held.
    std::shared_ptr<const EntityDescription> entityPtr(const QString& name) const;
    const std::vector<std::unique_ptr<EntityDescription>>& entities() const { return m_entities; }
    QStringList entityNames() const;

    const QString& versionIdentifier() const { return m_versionIdentifier; }
    void setVersionIdentifier(const QString& id) { m_versionIdentifier = id; }

    // Idempotent. False (with a reason) for bad names, unknown destinations or inverses that do not point back.
    bool finalize(QString* error = nullptr);
    bool isFinalized() const { return m_finalized; }

    // Entity name -> version hash (hex text), as written into store metadata.
    QVariantMap entityVersionHashes() const;
    // True when every entity of the model has the same hash in the metadata and the metadata names no others.
    bool isConfigurationCompatibleWithStoreMetadata(const QVariantMap& metadata) const;
    // The first model of the list that is compatible with the metadata, or null.
    static std::shared_ptr<ManagedObjectModel>
    modelMatchingMetadata(const std::vector<std::shared_ptr<ManagedObjectModel>>& models, const QVariantMap& metadata);

    static bool isValidName(const QString& name);

private:
    ManagedObjectModel() = default;
    std::vector<std::unique_ptr<EntityDescription>> m_entities;
    QHash<QString, int> m_entityIndex;
    QString m_versionIdentifier;
    bool m_finalized = false;
};

using ManagedObjectModelPtr = std::shared_ptr<ManagedObjectModel>;

} // namespace platform

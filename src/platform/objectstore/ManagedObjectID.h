#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace platform {

// Identity of one record: its entity, its row number in the store and the store's identifier. A record made
// while no store is attached has a temporary identifier (no store identifier, negative number) until it is
// first saved; after that it never changes.
class ManagedObjectID {
public:
    ManagedObjectID() = default;
    ManagedObjectID(QString entityName, qint64 primaryKey, QString storeIdentifier)
        : m_entity(std::move(entityName)), m_pk(primaryKey), m_store(std::move(storeIdentifier)) {}

    bool isValid() const { return !m_entity.isEmpty(); }
    bool isTemporaryID() const { return isValid() && m_store.isEmpty(); }
    const QString& entityName() const { return m_entity; }
    qint64 primaryKey() const { return m_pk; }
    const QString& storeIdentifier() const { return m_store; }

    // "x-objectstore://<store>/<Entity>/p<number>"; empty for a temporary identifier.
    QString uriRepresentation() const;
    // Invalid for text that is not such a URI.
    static ManagedObjectID fromURIRepresentation(const QString& uri);

    bool operator==(const ManagedObjectID& o) const {
        return m_pk == o.m_pk && m_entity == o.m_entity && m_store == o.m_store;
    }
    bool operator!=(const ManagedObjectID& o) const { return !(*this == o); }

private:
    QString m_entity;
    qint64 m_pk = 0;
    QString m_store;
};

// By the row number and the entity name's length: hashing the name itself was most of a look-up among the
// records of a large library, and records of one entity differ by their numbers.
inline size_t qHash(const ManagedObjectID& id, size_t seed = 0) {
    return qHashMulti(seed, id.primaryKey(), id.entityName().size());
}

} // namespace platform

Q_DECLARE_METATYPE(platform::ManagedObjectID)

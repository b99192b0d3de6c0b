#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace platform {

// Identity of one record: its entity, its row number in the store and the store's identifier. A record made
// while no store is attached has a temporary identifier (no store identifier, negative number) until it is
// first saved; after that it never changes.
//
// Sixteen bytes: the entity and store names are held once per process for each pair met (never freed; a process
// meets a handful of stores), and an identifier points at its pair. Two identifiers with equal names share the pair,
// so comparing and hashing never read the names.
class ManagedObjectID {
public:
    ManagedObjectID() = default;
    ManagedObjectID(const QString& entityName, qint64 primaryKey, const QString& storeIdentifier)
        : m_origin(origin(entityName, storeIdentifier)), m_pk(primaryKey) {}

    bool isValid() const { return m_origin && !m_origin->entity.isEmpty(); }
    bool isTemporaryID() const { return isValid() && m_origin->store.isEmpty(); }
    const QString& entityName() const { return m_origin ? m_origin->entity : noName(); }
    qint64 primaryKey() const { return m_pk; }
    const QString& storeIdentifier() const { return m_origin ? m_origin->store : noName(); }
    // Row `primaryKey` of the same entity and store: what a fetch makes for each of its rows, without finding
    // the names again.
    ManagedObjectID withPrimaryKey(qint64 primaryKey) const {
        ManagedObjectID id;
        id.m_origin = m_origin;
        id.m_pk = primaryKey;
        return id;
    }

    // The same for identifiers of one entity and store, and only for them.
    quintptr originKey() const { return quintptr(m_origin); }

    // "x-objectstore://<store>/<Entity>/p<number>"; empty for a temporary identifier.
    QString uriRepresentation() const;
    // Invalid for text that is not such a URI.
    static ManagedObjectID fromURIRepresentation(const QString& uri);

    bool operator==(const ManagedObjectID& o) const { return m_pk == o.m_pk && m_origin == o.m_origin; }
    bool operator!=(const ManagedObjectID& o) const { return !(*this == o); }

    friend size_t qHash(const ManagedObjectID& id, size_t seed) noexcept;

private:
    struct Origin {
        QString entity;
        QString store;
    };
    // The one pair for these names (null for two empty names); safe from any thread.
    static const Origin* origin(const QString& entityName, const QString& storeIdentifier);
    static const QString& noName();

    const Origin* m_origin = nullptr;
    qint64 m_pk = 0;
};

// By the row number and the pair: records of one entity differ by their numbers, and one number of two entities
// by the pair.
inline size_t qHash(const ManagedObjectID& id, size_t seed = 0) noexcept {
    return qHashMulti(seed, id.m_pk, quintptr(id.m_origin));
}

} // namespace platform

Q_DECLARE_METATYPE(platform::ManagedObjectID)

/*
 * Holds a data model as a list of entities with an index by name, then checks and seals it.
 * Entities are added first; finalize() then checks the names, turns relationship names into
 * pointers between entities and computes a hash for each entity. Those hashes are what a store's
 * metadata is compared with, for one model or when picking from a list. Adding an entity unseals
 * the model, so finalize() has to run again before a comparison can succeed.
 */
#include "platform/objectstore/ManagedObjectModel.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace platform {

std::shared_ptr<ManagedObjectModel> ManagedObjectModel::create(const QString& versionIdentifier) {
    // std::make_shared could not reach the private constructor. The shared_ptr made here is what
    // lets entityPtr() call shared_from_this().
    auto model = std::shared_ptr<ManagedObjectModel>(new ManagedObjectModel);
    model->m_versionIdentifier = versionIdentifier;
    return model;
}

EntityDescription& ManagedObjectModel::addEntity(const QString& name) {
    m_finalized = false;
    // The size before the push is the new entity's position: 0 for the first, 1 for the second.
    // Entities live on the heap, so references to them stay valid when the vector grows.
    m_entityIndex.insert(name, int(m_entities.size()));
    m_entities.push_back(std::make_unique<EntityDescription>(this, name));
    return *m_entities.back();
}

const EntityDescription* ManagedObjectModel::entity(const QString& name) const {
    const int i = m_entityIndex.value(name, -1);
    return i < 0 ? nullptr : m_entities[size_t(i)].get();
}

std::shared_ptr<const EntityDescription> ManagedObjectModel::entityPtr(const QString& name) const {
    const EntityDescription* e = entity(name);
    if (!e)
        return {};
    // The aliasing constructor points at the entity but shares ownership of the model, which owns
    // the entity.
    return std::shared_ptr<const EntityDescription>(shared_from_this(), e);
}

QStringList ManagedObjectModel::entityNames() const {
    QStringList names;
    for (const auto& e : m_entities)
        names.append(e->name());
    return names;
}

bool ManagedObjectModel::isValidName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,99}$"));
    return re.match(name).hasMatch();
}

static bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

bool ManagedObjectModel::finalize(QString* error) {
    if (m_finalized)
        return true;
    for (auto& e : m_entities) {
        if (!isValidName(e->name()))
            return fail(error, QStringLiteral("bad entity name '%1'").arg(e->name()));
        // Attributes and relationships share this list, so a relationship cannot repeat an
        // attribute's name either.
        QStringList seen;
        for (const auto& a : e->m_attributes) {
            if (!isValidName(a->name()) || seen.contains(a->name()))
                return fail(error, QStringLiteral("bad or repeated property name '%1.%2'").arg(e->name(), a->name()));
            seen.append(a->name());
        }
        for (auto& r : e->m_relationships) {
            if (!isValidName(r->name()) || seen.contains(r->name()))
                return fail(error, QStringLiteral("bad or repeated property name '%1.%2'").arg(e->name(), r->name()));
            seen.append(r->name());
            // Looked up after the entities are in place, so they may refer to one another in any
            // order, or to themselves.
            r->m_destination = entity(r->destinationEntityName());
            if (!r->m_destination)
                return fail(error, QStringLiteral("%1.%2: no entity '%3'").arg(e->name(), r->name(),
                                                                              r->destinationEntityName()));
            r->m_inverse = nullptr;
            if (!r->inverseName().isEmpty()) {
                const RelationshipDescription* inv = r->m_destination->relationship(r->inverseName());
                // If Note.tags names the inverse "notes", then Tag.notes must exist, lead to Note,
                // and name either "tags" or no inverse. Names are compared because the other
                // side's pointers may not be resolved yet.
                if (!inv || inv->destinationEntityName() != e->name() ||
                    (!inv->inverseName().isEmpty() && inv->inverseName() != r->name()))
                    return fail(error, QStringLiteral("%1.%2: inverse '%3' does not point back")
                                           .arg(e->name(), r->name(), r->inverseName()));
                r->m_inverse = inv;
            }
        }
    }
    // Hashes are computed after the whole model has passed the checks. An ordered to-many
    // relationship "tags" to Tag without a join table adds "|r:tags:Tag:mo". Transient attributes
    // are left out, so adding one keeps stores compatible, while reordering the hashed properties
    // changes the hash.
    for (auto& e : m_entities) {
        QByteArray text = e->name().toUtf8();
        for (const auto& a : e->m_attributes)
            if (!a->isTransient())
                text += "|a:" + a->name().toUtf8() + ':' + QByteArray::number(int(a->attributeType()));
        for (const auto& r : e->m_relationships)
            text += "|r:" + r->name().toUtf8() + ':' + r->destinationEntityName().toUtf8() + ':' +
                    (r->isToMany() ? "m" : "1") + (r->isOrdered() ? "o" : "") + (r->usesJoinTable() ? "j" : "");
        e->m_versionHash = QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex();
    }
    m_finalized = true;
    return true;
}

QVariantMap ManagedObjectModel::entityVersionHashes() const {
    QVariantMap map;
    for (const auto& e : m_entities)
        map.insert(e->name(), QString::fromLatin1(e->versionHash()));
    return map;
}

bool ManagedObjectModel::isConfigurationCompatibleWithStoreMetadata(const QVariantMap& metadata) const {
    if (!m_finalized)
        return false;
    const QVariantMap stored = metadata.value(StoreEntityVersionHashesKey).toMap();
    // Without the empty test, a model with no entities would match metadata that has no hashes at
    // all.
    return !stored.isEmpty() && stored == entityVersionHashes();
}

std::shared_ptr<ManagedObjectModel>
ManagedObjectModel::modelMatchingMetadata(const std::vector<std::shared_ptr<ManagedObjectModel>>& models,
                                          const QVariantMap& metadata) {
    for (const auto& m : models) {
        // Candidates are finalized on demand; one that fails is passed over and its reason is
        // dropped.
        if (m && (m->isFinalized() || m->finalize()) && m->isConfigurationCompatibleWithStoreMetadata(metadata))
            return m;
    }
    return {};
}

} // namespace platform

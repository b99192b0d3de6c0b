#pragma once

#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/RecordValues.h"
#include "platform/objectstore/RelationshipDescription.h"

#include <QHash>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ManagedObject;
class ManagedObjectModel;

// One entity of a model: its attributes and relationships in declaration order, and the factory that makes
// its records (a ManagedObject subclass with typed accessors, or a plain ManagedObject).
class EntityDescription {
public:
    using Factory = std::function<std::shared_ptr<ManagedObject>()>;

    EntityDescription(const ManagedObjectModel* model, QString name) : m_model(model), m_name(std::move(name)) {}
    EntityDescription(const EntityDescription&) = delete;
    EntityDescription& operator=(const EntityDescription&) = delete;

    const QString& name() const { return m_name; }
    const ManagedObjectModel* model() const { return m_model; }

    AttributeDescription& addAttribute(const QString& name, AttributeType type);
    RelationshipDescription& addRelationship(const QString& name, const QString& destinationEntity, bool toMany);

    const std::vector<std::unique_ptr<AttributeDescription>>& attributes() const { return m_attributes; }
    const std::vector<std::unique_ptr<RelationshipDescription>>& relationships() const { return m_relationships; }
    const AttributeDescription* attribute(const QString& name) const;
    const RelationshipDescription* relationship(const QString& name) const;
    int attributeIndex(const QString& name) const { return m_attributeIndex.value(name, -1); }
    int relationshipIndex(const QString& name) const { return m_relationshipIndex.value(name, -1); }
    QStringList attributeNames() const;
    QStringList relationshipNames() const;

    void setFactory(Factory factory) { m_factory = std::move(factory); }
    const Factory& factory() const { return m_factory; }

    // Hash of what the stored form depends on; set when the model is finalized.
    const QByteArray& versionHash() const { return m_versionHash; }

    // Moves on whenever an attribute of a record of this entity takes another value, in any context: what was
    // worked out from such values (an order, folded texts) still holds while the stamp has not moved.
    quint64 attributeStamp() const { return m_attributeStamp.load(std::memory_order_acquire); }
    void noteAttributeChanged() const { m_attributeStamp.fetch_add(1, std::memory_order_acq_rel); }

    // Where the values of this entity's records are kept, made from the attributes as they are now.
    const RecordValues::Layout& valueLayout() const;

private:
    friend class ManagedObjectModel;
    const ManagedObjectModel* m_model;
    QString m_name;
    std::vector<std::unique_ptr<AttributeDescription>> m_attributes;
    std::vector<std::unique_ptr<RelationshipDescription>> m_relationships;
    QHash<QString, int> m_attributeIndex;
    QHash<QString, int> m_relationshipIndex;
    Factory m_factory;
    QByteArray m_versionHash;
    mutable std::atomic<quint64> m_attributeStamp{0};
    // Every layout made stays: values made with an earlier one (before an attribute was added) still read it.
    mutable std::mutex m_layoutLock;
    mutable std::vector<std::unique_ptr<const RecordValues::Layout>> m_layouts;
    mutable std::atomic<const RecordValues::Layout*> m_layout{nullptr};
};

} // namespace platform

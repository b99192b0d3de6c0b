#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace platform {

class MigrationManager;

// What a property mapping's expression can see: the manager, the source record and the destination record.
struct MigrationExpressionContext {
    MigrationManager& manager;
    ManagedObjectPtr source;
    ManagedObjectPtr destination;
};

// The value of one destination property, computed by an expression over the migration's variables.
class PropertyMapping {
public:
    using ValueExpression = std::function<QVariant(const MigrationExpressionContext&)>;

    PropertyMapping() = default;
    PropertyMapping(QString name, ValueExpression expression, QString expressionText = {})
        : m_name(std::move(name)), m_expression(std::move(expression)), m_text(std::move(expressionText)) {}

    // The destination property gets the source record's value for `sourceKey`.
    static PropertyMapping fromSourceKey(const QString& name, const QString& sourceKey);
    // Writes `value` into the destination record (and yields it).
    static PropertyMapping settingValue(const QString& name, const QVariant& value);
    // The destination instances that the entity mapping `entityMappingName` made from the source record's
    // `sourceRelationship` members, or from the source record itself when no relationship is named.
    static PropertyMapping relationship(const QString& name, const QString& entityMappingName,
                                        const QString& sourceRelationship);

    const QString& name() const { return m_name; }
    const ValueExpression& valueExpression() const { return m_expression; }
    void setValueExpression(ValueExpression e, const QString& text = {}) {
        m_expression = std::move(e);
        m_text = text;
    }
    // A readable form of the expression.
    const QString& expressionText() const { return m_text; }

private:
    QString m_name;
    ValueExpression m_expression;
    QString m_text;
};

enum class EntityMappingType : int { Undefined = 0, Custom = 1, Add = 2, Remove = 3, Copy = 4, Transform = 5 };

// How the records of one source entity become records of one destination entity.
class EntityMapping {
public:
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    EntityMappingType mappingType() const { return m_type; }
    void setMappingType(EntityMappingType type) { m_type = type; }
    const QString& sourceEntityName() const { return m_sourceEntity; }
    void setSourceEntityName(const QString& name) { m_sourceEntity = name; }
    const QByteArray& sourceEntityVersionHash() const { return m_sourceHash; }
    void setSourceEntityVersionHash(const QByteArray& hash) { m_sourceHash = hash; }
    const QString& destinationEntityName() const { return m_destinationEntity; }
    void setDestinationEntityName(const QString& name) { m_destinationEntity = name; }
    const QByteArray& destinationEntityVersionHash() const { return m_destinationHash; }
    void setDestinationEntityVersionHash(const QByteArray& hash) { m_destinationHash = hash; }

    // The source records: every record of `entityName` that matches the predicate format. Without a source
    // fetch the mapping has no source records.
    void setSourceFetch(const QString& entityName, const QString& predicateFormat) {
        m_sourceFetchEntity = entityName;
        m_sourceFetchPredicate = predicateFormat;
    }
    bool hasSourceFetch() const { return !m_sourceFetchEntity.isEmpty(); }
    const QString& sourceFetchEntityName() const { return m_sourceFetchEntity; }
    const QString& sourceFetchPredicateFormat() const { return m_sourceFetchPredicate; }

    QList<PropertyMapping>& attributeMappings() { return m_attributes; }
    const QList<PropertyMapping>& attributeMappings() const { return m_attributes; }
    void setAttributeMappings(QList<PropertyMapping> m) { m_attributes = std::move(m); }
    QList<PropertyMapping>& relationshipMappings() { return m_relationships; }
    const QList<PropertyMapping>& relationshipMappings() const { return m_relationships; }
    void setRelationshipMappings(QList<PropertyMapping> m) { m_relationships = std::move(m); }

    // Name of a policy class registered with EntityMigrationPolicy::registerPolicyClass; empty: the default.
    const QString& entityMigrationPolicyClassName() const { return m_policy; }
    void setEntityMigrationPolicyClassName(const QString& name) { m_policy = name; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    void setUserInfo(const QVariantMap& info) { m_userInfo = info; }

private:
    QString m_name;
    EntityMappingType m_type = EntityMappingType::Undefined;
    QString m_sourceEntity;
    QByteArray m_sourceHash;
    QString m_destinationEntity;
    QByteArray m_destinationHash;
    QString m_sourceFetchEntity;
    QString m_sourceFetchPredicate;
    QList<PropertyMapping> m_attributes;
    QList<PropertyMapping> m_relationships;
    QString m_policy;
    QVariantMap m_userInfo;
};

// The entity mappings of one migration, run in order.
class MappingModel {
public:
    QList<EntityMapping>& entityMappings() { return m_mappings; }
    const QList<EntityMapping>& entityMappings() const { return m_mappings; }
    void setEntityMappings(QList<EntityMapping> mappings) { m_mappings = std::move(mappings); }
    const EntityMapping* entityMapping(const QString& name) const {
        for (const EntityMapping& m : m_mappings)
            if (m.name() == name)
                return &m;
        return nullptr;
    }

private:
    QList<EntityMapping> m_mappings;
};

} // namespace platform

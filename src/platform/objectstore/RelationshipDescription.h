#pragma once

#include <QString>

namespace platform {

class EntityDescription;

enum class DeleteRule : int { NoAction = 0, Nullify = 1, Cascade = 2, Deny = 3 };

// One relationship of an entity. The destination and the inverse are named and resolved when the model is
// finalized; both sides are kept in step by the records.
class RelationshipDescription {
public:
    RelationshipDescription(const EntityDescription* entity, QString name, QString destination, bool toMany)
        : m_entity(entity), m_name(std::move(name)), m_destinationName(std::move(destination)), m_toMany(toMany) {}

    const QString& name() const { return m_name; }
    const EntityDescription* entity() const { return m_entity; }
    const QString& destinationEntityName() const { return m_destinationName; }
    const QString& inverseName() const { return m_inverseName; }
    bool isToMany() const { return m_toMany; }
    bool isOrdered() const { return m_ordered; }
    bool isOptional() const { return m_optional; }
    DeleteRule deleteRule() const { return m_deleteRule; }
    int minCount() const { return m_minCount; }
    int maxCount() const { return m_maxCount; } // 0: no limit

    RelationshipDescription& setInverse(const QString& name) {
        m_inverseName = name;
        return *this;
    }
    RelationshipDescription& setOrdered(bool on) {
        m_ordered = on;
        return *this;
    }
    RelationshipDescription& setOptional(bool on) {
        m_optional = on;
        return *this;
    }
    RelationshipDescription& setDeleteRule(DeleteRule rule) {
        m_deleteRule = rule;
        return *this;
    }
    RelationshipDescription& setCount(int min, int max) {
        m_minCount = min;
        m_maxCount = max;
        return *this;
    }

    // Resolved by ManagedObjectModel::finalize().
    const EntityDescription* destinationEntity() const { return m_destination; }
    const RelationshipDescription* inverseRelationship() const { return m_inverse; }
    // A to-many whose inverse is an unordered to-one reads its members from the inverse's column; every other
    // to-many keeps a join table with the members' order.
    bool usesJoinTable() const { return m_toMany && !(m_inverse && !m_inverse->isToMany() && !m_ordered); }

private:
    friend class ManagedObjectModel;
    const EntityDescription* m_entity;
    QString m_name;
    QString m_destinationName;
    QString m_inverseName;
    bool m_toMany;
    bool m_ordered = false;
    bool m_optional = true;
    DeleteRule m_deleteRule = DeleteRule::Nullify;
    int m_minCount = 0;
    int m_maxCount = 0;
    const EntityDescription* m_destination = nullptr;
    const RelationshipDescription* m_inverse = nullptr;
};

} // namespace platform

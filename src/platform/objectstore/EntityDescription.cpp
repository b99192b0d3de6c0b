/*
 * Builds an entity's property lists and answers lookups by name through hashes that hold positions
 * in those lists. It also makes the value layout on demand and keeps it until the number of
 * attributes changes.
 */
#include "platform/objectstore/EntityDescription.h"

namespace platform {

AttributeDescription& EntityDescription::addAttribute(const QString& name, AttributeType type) {
    // The size before the push is the new attribute's position. Adding a name twice points the
    // lookup at the later attribute, while the earlier one stays in the list.
    m_attributeIndex.insert(name, int(m_attributes.size()));
    m_attributes.push_back(std::make_unique<AttributeDescription>(name, type));
    // The reference survives later additions, because growing the vector moves the pointers and
    // not the objects.
    return *m_attributes.back();
}

RelationshipDescription& EntityDescription::addRelationship(const QString& name, const QString& destinationEntity,
                                                            bool toMany) {
    m_relationshipIndex.insert(name, int(m_relationships.size()));
    m_relationships.push_back(std::make_unique<RelationshipDescription>(this, name, destinationEntity, toMany));
    return *m_relationships.back();
}

const AttributeDescription* EntityDescription::attribute(const QString& name) const {
    const int i = attributeIndex(name);
    return i < 0 ? nullptr : m_attributes[size_t(i)].get();
}

const RelationshipDescription* EntityDescription::relationship(const QString& name) const {
    const int i = relationshipIndex(name);
    return i < 0 ? nullptr : m_relationships[size_t(i)].get();
}

const RecordValues::Layout& EntityDescription::valueLayout() const {
    const RecordValues::Layout* layout = m_layout.load(std::memory_order_acquire);
    // The count shows whether the layout is current: one made for 3 attributes no longer matches
    // once a fourth is added. The list is read without the lock here, so attributes must not be
    // added while other threads call this.
    if (layout && layout->count() == qsizetype(m_attributes.size()))
        return *layout;
    std::lock_guard guard(m_layoutLock);
    // Another thread may have built the layout while this one waited for the lock.
    layout = m_layout.load(std::memory_order_acquire);
    if (layout && layout->count() == qsizetype(m_attributes.size()))
        return *layout;
    std::vector<AttributeType> types;
    types.reserve(m_attributes.size());
    for (const auto& a : m_attributes)
        types.push_back(a->attributeType());
    m_layouts.push_back(std::make_unique<const RecordValues::Layout>(types));
    // Release order lets a reader that skips the lock see the finished layout.
    m_layout.store(m_layouts.back().get(), std::memory_order_release);
    return *m_layouts.back();
}

QStringList EntityDescription::attributeNames() const {
    QStringList names;
    for (const auto& a : m_attributes)
        names.append(a->name());
    return names;
}

QStringList EntityDescription::relationshipNames() const {
    QStringList names;
    for (const auto& r : m_relationships)
        names.append(r->name());
    return names;
}

} // namespace platform

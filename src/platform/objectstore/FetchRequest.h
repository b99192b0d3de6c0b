#pragma once

#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SortDescriptor.h"

#include <QList>
#include <optional>

namespace platform {

// What to fetch: the records of one entity that match the predicate (all without one), in the order of the
// sort descriptors, at most `fetchLimit` of them (0: no limit). Unsaved changes of the context count.
class FetchRequest {
public:
    FetchRequest() = default;
    explicit FetchRequest(QString entityName) : m_entityName(std::move(entityName)) {}
    static FetchRequest fetchRequestWithEntityName(const QString& name) { return FetchRequest(name); }

    const QString& entityName() const { return m_entityName; }
    void setEntityName(const QString& name) { m_entityName = name; }
    const std::optional<Predicate>& predicate() const { return m_predicate; }
    void setPredicate(std::optional<Predicate> predicate) { m_predicate = std::move(predicate); }
    const QList<SortDescriptor>& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(QList<SortDescriptor> sorts) { m_sortDescriptors = std::move(sorts); }
    int fetchLimit() const { return m_fetchLimit; }
    void setFetchLimit(int limit) { m_fetchLimit = limit < 0 ? 0 : limit; }
    bool includesPendingChanges() const { return m_includesPendingChanges; }
    void setIncludesPendingChanges(bool on) { m_includesPendingChanges = on; }

private:
    QString m_entityName;
    std::optional<Predicate> m_predicate;
    QList<SortDescriptor> m_sortDescriptors;
    int m_fetchLimit = 0;
    bool m_includesPendingChanges = true;
};

} // namespace platform

#pragma once

#include <QString>
#include <QVariant>

namespace platform {

class Object;

// One sort key of a fetch or of an in-memory sort. No value sorts before every value.
class SortDescriptor {
public:
    // LocalizedStandardCompare is the natural order: ignoring case, runs of digits compared by their value
    // ("Track 2" before "Track 10").
    enum class Comparison {
        Compare,
        CaseInsensitiveCompare,
        LocalizedCompare,
        LocalizedCaseInsensitiveCompare,
        LocalizedStandardCompare
    };

    SortDescriptor(QString key, bool ascending = true, Comparison comparison = Comparison::Compare)
        : m_key(std::move(key)), m_ascending(ascending), m_comparison(comparison) {}

    const QString& key() const { return m_key; }
    bool ascending() const { return m_ascending; }
    Comparison comparison() const { return m_comparison; }
    SortDescriptor reversed() const { return SortDescriptor(m_key, !m_ascending, m_comparison); }

    // <0, 0, >0 as a sorts before, with, after b.
    int compareObjects(const Object& a, const Object& b) const;
    int compareValues(const QVariant& a, const QVariant& b) const;
    // <0, 0, >0 in the LocalizedStandardCompare order (used by the store's collation too).
    static int localizedStandardCompare(QStringView a, QStringView b);

private:
    QString m_key;
    bool m_ascending;
    Comparison m_comparison;
};

} // namespace platform

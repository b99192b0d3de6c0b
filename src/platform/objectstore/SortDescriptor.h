#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <vector>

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
    // The stable order of rows under `sorts`, each row's values read once beforehand (values[k][row] for sort k).
    // Each key's distinct values are ranked once with its own comparison, so the sort itself compares integers:
    // the same order as comparing the rows' values pairwise, at a fraction of the cost on long lists.
    static std::vector<qsizetype> stableOrder(const QList<SortDescriptor>& sorts,
                                              const std::vector<std::vector<QVariant>>& values);
    // The two halves of stableOrder, for a caller that keeps each key's ranks: the ranks of one key's values
    // (equal values share one, no value ranks first), and the stable order of rows by ranked keys, each ascending
    // or not.
    static std::vector<int> ranks(const std::vector<QVariant>& values, Comparison comparison);
    static std::vector<qsizetype> stableOrderOfRanks(const std::vector<const std::vector<int>*>& ranks,
                                                     const std::vector<bool>& ascending);

private:
    QString m_key;
    bool m_ascending;
    Comparison m_comparison;
};

} // namespace platform
